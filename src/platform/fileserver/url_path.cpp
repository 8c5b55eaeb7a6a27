/*
 * String helpers for request paths; base_name returns a view that must not outlive its argument,
 * while the others build new strings.
 */
#include "platform/fileserver/url_path.h"

#include "platform/text/path.h"
#include "platform/url/escape.h"

namespace platform::fileserver {

std::string clean_path(std::string_view path) {
    if (!path.empty() && path.front() == '/') return text::clean_path(path);
    std::string rooted = "/";
    rooted += path;
    return text::clean_path(rooted);
}

std::string_view base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The loop stops at one character, so only an empty input is empty here; "///" has become "/".
    if (path.empty()) return ".";
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string escape_path(std::string_view path) { return url::escape(path, url::Part::Path); }

std::string relative_ref(std::string_view path) {
    std::string escaped = escape_path(path);
    // Without a "/" the whole text is the first segment: "a:b" becomes "./a:b", while "a/b:c"
    // stays as it is.
    const auto first_segment = std::string_view(escaped).substr(0, escaped.find('/'));
    if (first_segment.find(':') != std::string_view::npos) escaped.insert(0, "./");
    return escaped;
}

}  // namespace platform::fileserver
