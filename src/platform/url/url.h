#pragma once
// URLs (RFC 3986): parsing into parts and writing back in normal form.
//
// The normal form keeps the text as given except that the scheme is lower
// case, the user information and the host are percent-encoded where they hold
// characters their part may not, the path is re-encoded only when its given
// encoding is not valid or does not decode to the path, the query stays byte
// for byte, and the fragment is treated like the path.
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/escape.h"

namespace platform::url {

struct Userinfo {
    std::string username;       // decoded
    std::string password;       // decoded
    bool has_password = false;  // "user:" has an empty password, "user" none

    // "user:pass" with both parts escaped as user information.
    std::string string() const;
};

struct URL {
    std::string scheme;  // lower case: "http"
    std::string opaque;  // the rest after "scheme:" when it does not begin with "/"
    std::optional<Userinfo> user;
    std::string host;          // decoded, with the port: "127.0.0.1:8080", "[::1]:80"
    bool omit_host = false;    // "scheme:/path" had no "//": write it back without one
    std::string path;          // decoded: "/a b"
    std::string raw_path;      // the given encoding when it differs from the default one
    bool force_query = false;  // the text ended in a "?" with nothing after it
    std::string raw_query;     // without "?", byte for byte
    std::string fragment;      // decoded, without "#"
    std::string raw_fragment;  // the given encoding when it differs from the default one

    // The path as written: raw_path when it is a valid encoding of path,
    // otherwise path escaped.
    std::string escaped_path() const;
    std::string escaped_fragment() const;

    // The URL in normal form.
    std::string string() const;
};

struct ParseError {
    std::string op;      // "parse"
    std::string url;     // the text given
    std::string reason;  // "missing ']' in host"

    // `parse "http://[::1": missing ']' in host`
    std::string text() const;
};

struct ParseResult {
    std::optional<URL> url;
    ParseError error;  // meaningful when url is empty
    explicit operator bool() const noexcept { return url.has_value(); }
};

// Parses an absolute URL or a relative reference.
ParseResult parse(std::string_view text);

}  // namespace platform::url
