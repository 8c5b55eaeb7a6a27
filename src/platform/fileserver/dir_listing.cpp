/*
 * Answers a request for a directory with an HTML page of links. The conditional date is settled
 * first; then all entries are read into memory, sorted and written out in blocks. Reading is
 * complete before the first body byte goes out, so a read failure can still be answered with
 * status 500.
 */
#include "platform/fileserver/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/fileserver/error_answer.h"
#include "platform/fileserver/preconditions.h"
#include "platform/fileserver/url_path.h"
#include "platform/http/http_date.h"
#include "platform/text/html.h"

namespace platform::fileserver {
namespace {

struct Entry {
    std::string name;
    bool is_dir = false;
};

// All entries but "." and "..". Symbolic links are not followed, so a link
// to a directory is listed as a plain name. False when reading fails.
bool read_entries(int fd, std::vector<Entry>& out) {
    // closedir also closes the descriptor behind the stream, so it gets a duplicate and the
    // caller's fd stays open. Both share one read position, hence the rewind.
    int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return false;
    DIR* dir = ::fdopendir(dup_fd);
    if (!dir) {
        ::close(dup_fd);
        return false;
    }
    ::rewinddir(dir);
    bool ok = true;
    while (true) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            ok = errno == 0;
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems do not report the type, so it is looked up. If that fails, the entry
        // is listed as a plain name.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back({std::move(name), is_dir});
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

void serve_listing(http::ResponseWriter& w, const http::Request& req, int fd, const struct stat& st) {
    const ModTime modtime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (not_modified_since(req, modtime)) {
        w.header().del("Content-Type");
        w.header().del("Content-Length");
        w.write_header(304);
        return;
    }
    if (!modtime.unknown()) w.header().set("Last-Modified", http::format_http_date(modtime.seconds));

    std::vector<Entry> entries;
    if (!read_entries(fd, entries)) {
        send_error(w, 500, "Error reading directory");
        return;
    }
    // By the bare name, so that the file "a-b" comes after the directory "a/".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    w.header().set("Content-Type", "text/html; charset=utf-8");
    std::string out = "<pre>\n";
    for (const auto& e : entries) {
        // The slash makes the link point at the form DirServer serves directly, without a
        // redirect.
        const std::string name = e.is_dir ? e.name + '/' : e.name;
        out += "<a href=\"";
        out += relative_ref(name);
        out += "\">";
        out += text::html_escape(name);
        out += "</a>\n";
        // Sends the page in blocks of about 16 KiB, so a long listing is not held whole as HTML. A
        // failed write ends it.
        if (out.size() >= 16 * 1024) {
            if (!w.write(out)) return;
            out.clear();
        }
    }
    out += "</pre>\n";
    w.write(out);
}

}  // namespace platform::fileserver
