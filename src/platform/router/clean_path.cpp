/*
 * Both entry points rebuild the path from the segments that survive resolve(), which never leaves
 * a trailing slash except for the root, and then differ only in when they put one back.
 */
#include "platform/router/clean_path.h"

#include <vector>

namespace platform::router {

namespace {

// Resolves the segments of `p` and reports whether its last segment was ".".
std::string resolve(std::string_view p, bool& ended_in_dot) {
    std::vector<std::string_view> kept;
    ended_in_dot = false;
    size_t i = 0;
    while (i <= p.size()) {
        size_t end = p.find('/', i);
        if (end == std::string_view::npos) end = p.size();
        std::string_view seg = p.substr(i, end - i);
        bool last = end == p.size();
        if (seg == "..") {
            // At the root there is nothing to remove, so "/../a" becomes "/a".
            if (!kept.empty()) kept.pop_back();
        } else if (seg == ".") {
            if (last) ended_in_dot = true;
        } else if (!seg.empty()) {
            kept.push_back(seg);
        }
        i = end + 1;
    }
    std::string out;
    out.reserve(p.size() + 1);
    for (std::string_view seg : kept) {
        out += '/';
        out += seg;
    }
    if (out.empty()) out.push_back('/');
    return out;
}

}  // namespace

std::string clean_path(std::string_view p) {
    bool ended_in_dot = false;
    std::string out = resolve(p, ended_in_dot);
    // The dot counts as a trailing slash here: "/a/." gives "/a/". The length test makes "a/" come
    // out as "/a", where clean_location_path() gives "/a/".
    bool trailing = (p.size() > 2 && p.back() == '/') || ended_in_dot;
    if (trailing && out != "/") out += '/';
    return out;
}

std::string clean_location_path(std::string_view p) {
    bool ended_in_dot = false;
    std::string out = resolve(p, ended_in_dot);
    if (!p.empty() && p.back() == '/' && out != "/") out += '/';
    return out;
}

}  // namespace platform::router
