#include "platform/router/redirect.h"

#include "platform/http/status_text.h"
#include "platform/router/clean_path.h"
#include "platform/text/html.h"
#include "platform/url/escape.h"
#include "platform/url/url.h"

namespace platform::router {

namespace {

std::string hex_escape_non_ascii(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x80)
            out += char(c);
        else
            url::append_escaped_byte(out, c, true);
    }
    return out;
}

// An absolute URL with its path replaced, written back as a URL is: the user
// information and host in their normal encoding, the path as found (a
// redirect does not clean a URL that names its host).
std::string absolute_location(const http::Request& r, std::string_view new_path) {
    url::ParseResult parsed = url::parse(r.url_prefix + "/");
    if (!parsed) return r.url_prefix + url::escape(new_path, url::Part::Path);
    url::URL& u = *parsed.url;
    u.path.assign(new_path);
    u.raw_path.clear();
    return u.string();
}

}  // namespace

std::string redirect_location(const http::Request& r, std::string_view new_path) {
    std::string location;
    if (r.url_opaque) {
        location = r.url_prefix;  // no path to replace
    } else if (!r.url_prefix.empty()) {
        location = absolute_location(r, new_path);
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
        body += platform::text::html_escape(location);
        body += "\">";
        body += http::status_text(code);
        body += "</a>.\n\n";
        w.write(body);
    }
}

}  // namespace platform::router
