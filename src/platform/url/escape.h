#pragma once
// Percent-encoding for the parts of a URL.
#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

// Which part of a URL a text is for: each part may hold a different set of
// characters as they are.
enum class Part {
    Path,            // a whole path: "/" stays, "?" does not
    PathSegment,     // one segment: "/", ";", "," and "?" are escaped too
    Host,            // host names and bracketed addresses
    Zone,            // the zone of an IPv6 address ("%25en0")
    UserPassword,    // user name or password
    QueryComponent,  // a query key or value: a blank becomes "+"
    Fragment,
};

// Appends byte `c` as %XX, or as %xx with `lower` where a reader expects the
// lower-case form: every percent-encoder of the tree writes through this.
void append_escaped_byte(std::string& out, unsigned char c, bool lower = false);

// True when byte `c` must be written as %XX in `part`.
bool should_escape(unsigned char c, Part part) noexcept;

// `s` with every byte that `part` may not hold written as %XX (upper-case).
std::string escape(std::string_view s, Part part);

struct Unescaped {
    std::optional<std::string> text;  // empty on failure
    std::string error;                // `invalid URL escape "%zz"`, `invalid character " " in host name`
    explicit operator bool() const noexcept { return text.has_value(); }
};

// Decodes %XX escapes as they are allowed in `part` ("+" is a blank only in
// QueryComponent).
Unescaped unescape(std::string_view s, Part part);

// Every byte other than ALPHA, DIGIT, "-", ".", "_" and "~" as %XX, so the
// result is one path segment whatever the text holds.
std::string path_escape_segment(std::string_view s);

// A query key or value: a blank as "+", other reserved bytes as %XX.
std::string query_escape(std::string_view s);

// Decodes a path or path segment; fails on a malformed "%" escape.
Unescaped path_unescape(std::string_view s);

// Decodes a query key or value ("+" is a blank).
Unescaped query_unescape(std::string_view s);

}  // namespace platform::url
