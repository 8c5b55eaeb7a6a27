#include "platform/fileserver/fileserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "platform/fileserver/dir_listing.h"
#include "platform/fileserver/error_answer.h"
#include "platform/fileserver/file_answer.h"
#include "platform/fileserver/url_path.h"

namespace platform::fileserver {
namespace {

// An open file and its details.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { reset(); }

    // Opens and inspects `path`; gives 0 or the errno of the failing step.
    // Non-blocking, so that a FIFO in the tree cannot hang the request.
    int open(const std::string& path) {
        reset();
        if (path.find('\0') != std::string::npos) return EINVAL;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return errno;
        if (::fstat(fd, &st_) != 0) {
            int err = errno;
            ::close(fd);
            return err;
        }
        fd_ = fd;
        return 0;
    }

    void swap(OpenFile& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(st_, other.st_);
    }

    int fd() const { return fd_; }
    const struct stat& st() const { return st_; }
    bool is_dir() const { return S_ISDIR(st_.st_mode); }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    struct stat st_ {};
};

void redirect(http::ResponseWriter& w, const http::Request& req, std::string location) {
    if (!req.raw_query.empty()) {
        location += '?';
        location += req.raw_query;
    }
    w.header().set("Location", location);
    w.write_header(301);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

DirServer::DirServer(std::string root) : root_(root.empty() ? "." : std::move(root)) {}

void DirServer::serve(http::ResponseWriter& w, const http::Request& req, std::string_view file_path) const {
    std::string path(file_path);
    if (path.empty() || path[0] != '/') path.insert(0, "/");

    if (ends_with(path, "/index.html")) {
        redirect(w, req, "./");
        return;
    }

    // Cleaning is lexical and rooted, so no request path climbs out of the
    // tree; symbolic links inside it are followed wherever they lead.
    const std::string name = clean_path(path);
    OpenFile file;
    if (int err = file.open(root_ + name)) {
        send_open_error(w, err);
        return;
    }

    // Canonical slash form; the names are escaped so that "?", "#" and ":"
    // stay part of the path.
    const bool slash = path.back() == '/';
    if (file.is_dir() && !slash) {
        redirect(w, req, relative_ref(std::string(base_name(path)) + "/"));
        return;
    }
    if (!file.is_dir() && slash) {
        redirect(w, req, "../" + escape_path(base_name(path)));
        return;
    }

    std::string_view shown = base_name(name);
    if (file.is_dir()) {
        OpenFile index;
        if (index.open(root_ + (name == "/" ? "" : name) + "/index.html") == 0) {
            file.swap(index);
            shown = "index.html";
        }
    }
    if (file.is_dir()) {
        serve_listing(w, req, file.fd(), file.st());
        return;
    }
    serve_content(w, req, file.fd(), file.st(), shown);
}

void serve_file(http::ResponseWriter& w, const http::Request& req, const std::string& path) {
    OpenFile file;
    if (int err = file.open(path)) {
        send_open_error(w, err);
        return;
    }
    if (file.is_dir()) {
        send_open_error(w, ENOENT);
        return;
    }
    serve_content(w, req, file.fd(), file.st(), base_name(path));
}

}  // namespace platform::fileserver
