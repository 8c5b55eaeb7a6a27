#pragma once
// A parsed HTTP request as a handler sees it.
#include <cstdint>
#include <string>

#include "platform/http/body_reader.h"
#include "platform/http/headers.h"

namespace platform::http {

struct Request {
    std::string method;      // as sent, letter case significant: "GET"
    std::string target;      // the request-target exactly as sent: "/u/a%20b?x=1"
    std::string raw_path;    // path part of the target, still percent-encoded: "/u/a%20b"
    std::string path;        // path part, percent-decoded: "/u/a b"
    std::string raw_query;   // text after the first "?", without it: "x=1"
    bool has_query = false;  // true when the target had a "?" (even with an empty query)
    // For an absolute-form target, what comes before its path, as a redirect
    // must write it again: the scheme in lower case and the authority as sent
    // ("http://x:80"), or "http:" for a target with a path but no authority
    // ("http:/api"). For an opaque target ("mailto:x") the whole URL but its
    // query, and `url_opaque` is set. Empty for the other forms.
    std::string url_prefix;
    bool url_opaque = false;
    int version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1 (and the HTTP/2 preface "PRI * HTTP/2.0")
    Headers headers;
    // The body as it arrives; null when the request has none. Reading it is
    // the handler's choice: the server discards what is left afterwards.
    BodyReader* body_reader = nullptr;
    // The declared length, or -1 when the body is chunked or absent.
    std::int64_t content_length = -1;
    std::string remote_addr;  // "127.0.0.1:53422" or "[::1]:53422"

    // The target's path and query: the path, then "?" and the query when
    // there was one (for an absolute-form target, the path of its URL). For
    // "*" and authority-form targets, which have no path, the target itself.
    std::string request_uri() const {
        std::string s = raw_path.empty() ? target : raw_path;
        if (has_query) {
            s += '?';
            s += raw_query;
        }
        return s;
    }
};

}  // namespace platform::http
