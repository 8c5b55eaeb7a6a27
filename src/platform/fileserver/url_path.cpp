#include "platform/fileserver/url_path.h"

#include <vector>

namespace platform::fileserver {

std::string clean_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        const std::string_view seg = path.substr(start, i - start);
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(seg);
    }
    if (parts.empty()) return "/";
    std::string out;
    out.reserve(path.size() + 1);
    for (auto seg : parts) {
        out += '/';
        out += seg;
    }
    return out;
}

std::string_view base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return ".";
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string escape_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto keep = [](unsigned char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        switch (c) {
            case '-': case '_': case '.': case '~':
            case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
                return true;
            default:
                return false;
        }
    };
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string relative_ref(std::string_view path) {
    std::string escaped = escape_path(path);
    const auto first_segment = std::string_view(escaped).substr(0, escaped.find('/'));
    if (first_segment.find(':') != std::string_view::npos) escaped.insert(0, "./");
    return escaped;
}


}  // namespace platform::fileserver
