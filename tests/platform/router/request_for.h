#pragma once
// Builds a Request the way the server fills one from a request line.
#include <string>
#include <string_view>

#include "platform/http/request.h"

namespace routertest {

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// `target` as sent: "/u/a%20b?x=1", "*", or an authority ("example.com:443").
inline platform::http::Request request_for(std::string method, std::string target) {
    platform::http::Request r;
    r.method = std::move(method);
    r.target = target;
    if (target == "*") {
        r.path = "*";
        return r;
    }
    if (target.empty() || target[0] != '/') return r;  // authority form: no path
    size_t q = target.find('?');
    r.raw_path = target.substr(0, q);
    r.path = percent_decode(r.raw_path);
    if (q != std::string::npos) {
        r.has_query = true;
        r.raw_query = target.substr(q + 1);
    }
    return r;
}

}  // namespace routertest
