#include "platform/router/redirect.h"

#include "platform/http/html_escape.h"
#include "platform/http/status_text.h"
#include "platform/router/clean_path.h"
#include "platform/url/escape.h"

namespace platform::router {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

std::string hex_escape_non_ascii(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += '%';
            out += kLowerHex[c >> 4];
            out += kLowerHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string redirect_location(const http::Request& r, std::string_view new_path) {
    std::string location;
    if (r.url_opaque) {
        location = r.url_prefix;  // no path to replace
    } else if (!r.url_prefix.empty()) {
        // An absolute URL keeps its scheme and host, and its path as found.
        location = r.url_prefix;
        location += url::escape(new_path, url::Part::Path);
    } else {
        location = clean_location_path(url::escape(new_path, url::Part::Path));
    }
    if (r.has_query) {
        location += '?';
        location += r.raw_query;
    }
    return location;
}

void write_redirect(http::ResponseWriter& w, const http::Request& r, std::string_view new_path, int code) {
    std::string location = redirect_location(r, new_path);
    w.header().set("Location", hex_escape_non_ascii(location));
    bool get = r.method == "GET";
    if (get || r.method == "HEAD") w.header().set("Content-Type", "text/html; charset=utf-8");
    w.write_header(code);
    if (get) {
        std::string body = "<a href=\"";
        body += http::html_escape(location);
        body += "\">";
        body += http::status_text(code);
        body += "</a>.\n\n";
        w.write(body);
    }
}

}  // namespace platform::router
