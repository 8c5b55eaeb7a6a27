#include "platform/http/request_target.h"

#include <cstring>

#include "platform/text/ascii.h"
#include "platform/url/escape.h"

namespace platform::http {

namespace {

using platform::text::is_alpha;
using platform::text::is_digit;

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool valid_scheme(std::string_view s) noexcept {
    if (s.empty() || !is_alpha(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// User information: URL characters, and escapes that decode.
bool valid_userinfo(std::string_view u) {
    for (unsigned char c : u) {
        if (is_alpha(c) || is_digit(c)) continue;
        if (c == 0 || !std::strchr("-._:~!$&'()*+,;=@%", c)) return false;
    }
    return bool(url::unescape(u, url::Part::UserPassword));
}

// A host name or the inside of an IPv6 literal, as the URL layer reads a
// host: URL characters, bytes outside ASCII as they are or escaped, "%25".
bool valid_host_name(std::string_view h) { return bool(url::unescape(h, url::Part::Host)); }

bool valid_port(std::string_view p) noexcept {
    for (unsigned char c : p)
        if (!is_digit(c)) return false;
    return true;
}

// The authority of an absolute-form or CONNECT target:
// [userinfo "@"] host [":" port], the host a name or a bracketed literal.
bool valid_authority(std::string_view a) {
    size_t at = a.rfind('@');
    if (at != std::string_view::npos) {
        if (!valid_userinfo(a.substr(0, at))) return false;
        a.remove_prefix(at + 1);
    }
    if (!a.empty() && a.front() == '[') {
        size_t close = a.rfind(']');
        if (close == std::string_view::npos) return false;
        std::string_view after = a.substr(close + 1);
        if (!after.empty() && (after.front() != ':' || !valid_port(after.substr(1)))) return false;
        return valid_host_name(a.substr(1, close - 1));
    }
    size_t colon = a.rfind(':');
    if (colon != std::string_view::npos && !valid_port(a.substr(colon + 1))) return false;
    return valid_host_name(a.substr(0, colon));
}

// An absolute-form target: scheme ":" and then "//authority" with the path,
// a path of its own ("http:/api"), or an opaque rest ("mailto:x"). Sets the
// URL prefix and leaves the path and query in `rest`; false when malformed.
bool split_absolute_form(std::string_view target, Request& req, std::string_view& rest) {
    size_t colon = target.find(':');
    if (colon == std::string_view::npos || !valid_scheme(target.substr(0, colon))) return false;
    std::string scheme = platform::text::to_lower(target.substr(0, colon));
    rest = target.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, end);
        if (!valid_authority(authority)) return false;
        req.url_prefix = scheme + "://";
        req.url_prefix += authority;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (rest.empty() || rest.front() == '?') {
        req.url_prefix = scheme + "://";
    } else if (rest.front() == '/') {
        req.url_prefix = scheme + ":";  // a path, and no authority to write
    } else {
        // Opaque: no path; a redirect can only name the same URL again.
        size_t q = rest.find('?');
        req.url_prefix = scheme + ":";
        req.url_prefix += rest.substr(0, q);
        req.url_opaque = true;
        rest = q == std::string_view::npos ? std::string_view() : rest.substr(q);
    }
    return true;
}

}  // namespace

std::optional<Refusal> parse_target(std::string_view method, std::string_view target, Request& req) {
    req.raw_path.clear();
    req.path.clear();
    req.raw_query.clear();
    req.has_query = false;
    req.url_prefix.clear();
    req.url_opaque = false;
    if (target.empty()) {
        if (method == "CONNECT") return std::nullopt;  // an empty authority; nothing to reach
        return bad_request();
    }
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return bad_request();

    std::string_view rest = target;
    if (method == "CONNECT" && target.front() != '/') {
        // The host and port to tunnel to ("host:port", "*" too); whatever
        // follows a "/" or "?" is a path and a query.
        size_t end = target.find_first_of("/?");
        if (!valid_authority(target.substr(0, end))) return bad_request();
        rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
    } else if (target == "*") {
        req.raw_path = "*";
        req.path = "*";
        return std::nullopt;
    } else if (target.front() != '/') {
        if (!split_absolute_form(target, req, rest)) return bad_request();
    }

    size_t q = rest.find('?');
    std::string_view raw_path = rest.substr(0, q);
    if (q != std::string_view::npos) {
        req.has_query = true;
        req.raw_query.assign(rest.substr(q + 1));
    }
    req.raw_path.assign(raw_path);
    auto path = url::unescape(raw_path, url::Part::Path);
    if (!path) return bad_request();
    req.path = std::move(*path.text);
    return std::nullopt;
}

}  // namespace platform::http
