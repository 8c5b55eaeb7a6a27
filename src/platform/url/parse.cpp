/*
 * Splits a URL text by cutting pieces off in a fixed order: the fragment first, then the scheme,
 * the query and the authority; what is left is the path. The helpers work on views into the
 * caller's text and throw Failed at the first broken rule. parse() catches Failed and turns it
 * into a ParseError. Path and fragment are stored decoded, with the given spelling beside them
 * when escaping would not bring it back.
 */
#include <utility>

#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/url/chars.h"
#include "platform/url/url.h"

namespace platform::url {

using text::quote;

namespace {

struct Failed {
    std::string reason;
};

using text::is_digit;

bool has_control_byte(std::string_view s) {
    // As a signed char, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Splits off "scheme:" when the text begins with one. A text whose first ":"
// comes after a character no scheme may hold has no scheme.
std::pair<std::string_view, std::string_view> split_scheme(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        if (text::is_alpha(c)) continue;
        if (is_digit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) return {{}, s};
            continue;
        }
        if (c == ':') {
            if (i == 0) throw Failed{"missing protocol scheme"};
            return {s.substr(0, i), s.substr(i + 1)};
        }
        return {{}, s};
    }
    return {{}, s};
}

std::string take(Unescaped u) {
    if (!u) throw Failed{std::move(u.error)};
    return std::move(*u.text);
}

// "" or ":" followed by digits only.
bool valid_optional_port(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (unsigned char c : port.substr(1))
        if (!is_digit(c)) return false;
    return true;
}

std::string parse_host(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        size_t close = host.rfind(']');
        if (close == std::string_view::npos) throw Failed{"missing ']' in host"};
        std::string_view port = host.substr(close + 1);
        if (!valid_optional_port(port)) throw Failed{"invalid port " + quote(port) + " after host"};
        // An IPv6 zone ("%25en0") may hold what a host may not.
        size_t zone = host.substr(0, close).find("%25");
        // In "[fe80::1%25en0]:80" the zone starts at 8 and the bracket closes at 14, so the pieces
        // are "[fe80::1", "%25en0" and "]:80".
        if (zone != std::string_view::npos) {
            return take(unescape(host.substr(0, zone), Part::Host)) +
                   take(unescape(host.substr(zone, close - zone), Part::Zone)) +
                   take(unescape(host.substr(close), Part::Host));
        }
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = host.substr(colon);
        if (!valid_optional_port(port)) throw Failed{"invalid port " + quote(port) + " after host"};
    }
    return take(unescape(host, Part::Host));
}

bool valid_userinfo(std::string_view s) {
    for (unsigned char c : s) {
        if (text::is_alpha(c) || is_digit(c) || detail::is_sub_delim(c) || detail::is_one_of(c, "-._:~%@")) continue;
        return false;
    }
    return true;
}

void parse_authority(std::string_view authority, URL& u) {
    // The last "@" ends the user information: "a@b@host" gives user "a@b" and host "host".
    size_t at = authority.rfind('@');
    u.host = parse_host(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (at == std::string_view::npos) return;
    std::string_view info = authority.substr(0, at);
    if (!valid_userinfo(info)) throw Failed{"net/url: invalid userinfo"};
    Userinfo user;
    // Only the first colon separates: "u:p:q" is user "u" with password "p:q". The cut comes
    // before the decoding, so an escaped %3A stays inside its part.
    size_t colon = info.find(':');
    user.username = take(unescape(info.substr(0, colon), Part::UserPassword));
    if (colon != std::string_view::npos) {
        user.password = take(unescape(info.substr(colon + 1), Part::UserPassword));
        user.has_password = true;
    }
    u.user = std::move(user);
}

// "/a%2Fb" decodes to "/a/b", which escapes to "/a/b" again. The two spellings differ, so raw_path
// keeps the given one and the escaped slash is not lost.
void set_path(URL& u, std::string_view p) {
    u.path = take(unescape(p, Part::Path));
    // Keep the given spelling only where the default one would differ.
    if (escape(u.path, Part::Path) == p)
        u.raw_path.clear();
    else
        u.raw_path = p;
}

void set_fragment(URL& u, std::string_view f) {
    u.fragment = take(unescape(f, Part::Fragment));
    if (escape(u.fragment, Part::Fragment) == f)
        u.raw_fragment.clear();
    else
        u.raw_fragment = f;
}

URL parse_without_fragment(std::string_view text) {
    if (has_control_byte(text)) throw Failed{"net/url: invalid control character in URL"};
    URL u;
    if (text == "*") {
        u.path = "*";
        return u;
    }
    auto [scheme, rest] = split_scheme(text);
    u.scheme = platform::text::to_lower(scheme);

    size_t q = rest.find('?');
    if (q != std::string_view::npos && q + 1 == rest.size()) {
        u.force_query = true;
        rest = rest.substr(0, q);
    } else if (q != std::string_view::npos) {
        u.raw_query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }

    // With a scheme and no leading slash the rest is opaque: "mailto:a@b" stores "a@b" and gets
    // neither host nor path.
    if (rest.empty() || rest[0] != '/') {
        if (!u.scheme.empty()) {
            u.opaque = rest;
            return u;
        }
        // "a:b" would read as a scheme; a relative path must not start so.
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
            throw Failed{"first path segment in URL cannot contain colon"};
    }

    bool authority = rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///");
    if (authority) {
        std::string_view a = rest.substr(2);
        size_t slash = a.find('/');
        rest = slash == std::string_view::npos ? std::string_view{} : a.substr(slash);
        parse_authority(a.substr(0, slash), u);
    } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
        u.omit_host = true;
    }
    set_path(u, rest);
    return u;
}

}  // namespace

std::string ParseError::text() const { return op + " " + quote(url) + ": " + reason; }

ParseResult parse(std::string_view text) {
    size_t hash = text.find('#');
    std::string_view head = text.substr(0, hash);
    ParseResult result;
    try {
        result.url = parse_without_fragment(head);
    } catch (Failed& f) {
        // The fragment is already cut off here, so this error quotes only the text before "#"; the
        // one below quotes all of it.
        result.error = ParseError{"parse", std::string(head), std::move(f.reason)};
        return result;
    }
    if (hash == std::string_view::npos) return result;
    try {
        set_fragment(*result.url, text.substr(hash + 1));
    } catch (Failed& f) {
        // ParseResult counts as a success while url is set, so the half-filled URL has to go.
        result.url.reset();
        result.error = ParseError{"parse", std::string(text), std::move(f.reason)};
    }
    return result;
}

}  // namespace platform::url
