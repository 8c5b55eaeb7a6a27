/*
 * Gives the configuration code its path joining, its error texts and a whole-file read built on
 * plain POSIX calls.
 */
#include "larkvault/conf/file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text/errno.h"

namespace larkvault::conf {

std::string OsErrorText(std::string_view op, std::string_view path, int err) {
    std::string out(op);
    out += ' ';
    out += path;
    out += ": ";
    out += platform::text::errno_text(err);
    return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // An empty dir also gets the separator, so "" and "a" make "/a".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = OsErrorText("open", path, errno);
        return std::nullopt;
    }
    std::string content;
    char buf[16384];
    for (;;) {
        // A read may return fewer bytes than asked for, so only a result of 0 is taken as the end
        // of the file.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The text is built before the close, which could overwrite errno.
            error = OsErrorText("read", path, errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace larkvault::conf
