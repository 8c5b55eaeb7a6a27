/*
 * Writes the short plain-text error answers, either from a given status and text or from the errno
 * of a failed open.
 */
#include "platform/fileserver/error_answer.h"

#include <cerrno>
#include <string>

namespace platform::fileserver {

void send_error(http::ResponseWriter& w, int status, std::string_view text) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.write_header(status);
    std::string body(text);
    body += '\n';
    w.write(body);
}

void send_open_error(http::ResponseWriter& w, int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:  // a path element is a file: nothing by that name
            send_error(w, 404, "404 page not found");
            break;
        case EACCES:
        case EPERM: send_error(w, 403, "403 Forbidden"); break;
        // Also reached by the EINVAL that OpenFile::open gives for a path holding a NUL byte.
        default: send_error(w, 500, "500 Internal Server Error");
    }
}

}  // namespace platform::fileserver
