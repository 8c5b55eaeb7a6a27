#include "platform/router/redirect.h"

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

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string_view status_text(int code) {
    switch (code) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "";
    }
}

}  // namespace

std::string redirect_location(const http::Request& r, std::string_view new_path) {
    std::string location = clean_location_path(url::escape(new_path, url::Part::Path));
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
        body += html_escape(location);
        body += "\">";
        body += status_text(code);
        body += "</a>.\n\n";
        w.write(body);
    }
}

}  // namespace platform::router
