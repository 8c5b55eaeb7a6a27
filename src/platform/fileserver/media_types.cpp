/*
 * Finds the media type for a file name extension. Every entry passes through add, which fills two
 * maps, one keyed as written and one in lower case, and a later entry replaces an earlier one. The
 * shared table starts with the built-in types, lays the host files over them in order, and is
 * constant afterwards.
 */
#include "platform/fileserver/media_types.h"

#include <fstream>

#include "platform/text/ascii.h"

namespace platform::fileserver {
namespace {

bool has_charset(std::string_view type) {
    const std::string t = text::to_lower(type);
    // Looks at the parameter after each semicolon, so a charset is also found behind others, as in
    // "text/html; a=b; Charset=x".
    for (auto pos = t.find(';'); pos != std::string::npos; pos = t.find(';', pos + 1)) {
        auto p = t.find_first_not_of(" \t", pos + 1);
        if (p != std::string::npos && t.compare(p, 8, "charset=") == 0) return true;
    }
    return false;
}

}  // namespace

MediaTypes::MediaTypes() {
    static constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
        {".css", "text/css; charset=utf-8"},   {".gif", "image/gif"},  {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"}, {".jpg", "image/jpeg"}, {".js", "application/x-javascript"},
        {".pdf", "application/pdf"},           {".png", "image/png"},  {".svg", "image/svg+xml"},
        {".xml", "text/xml; charset=utf-8"},
    };
    for (auto [ext, type] : kBuiltin) add(ext, type);
}

void MediaTypes::add(std::string_view ext, std::string_view type) {
    std::string t(type);
    if (text::to_lower(t.substr(0, 5)) == "text/" && !has_charset(t)) t += "; charset=utf-8";
    exact_[std::string(ext)] = t;
    // Extensions that differ only in case share this slot, and the last one added wins it.
    lower_[text::to_lower(ext)] = std::move(t);
}

void MediaTypes::load_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        // The fields are views into line, so they must be used before the next getline.
        std::vector<std::string_view> fields;
        std::string_view rest(line);
        while (true) {
            auto b = rest.find_first_not_of(" \t\r\v\f");
            if (b == std::string_view::npos) break;
            rest.remove_prefix(b);
            auto e = rest.find_first_of(" \t\r\v\f");
            auto field = rest.substr(0, e);
            // A "#" opens a comment only at the start of a field; the fields before it still
            // count.
            if (field[0] == '#') break;
            fields.push_back(field);
            if (e == std::string_view::npos) break;
            rest.remove_prefix(e);
        }
        // A type without extensions adds nothing. "image/jpeg jpeg jpg" adds ".jpeg" and ".jpg".
        if (fields.size() < 2) continue;
        for (std::size_t i = 1; i < fields.size(); ++i) add("." + std::string(fields[i]), fields[0]);
    }
}

std::optional<std::string> MediaTypes::by_extension(std::string_view ext) const {
    if (auto it = exact_.find(std::string(ext)); it != exact_.end()) return it->second;
    if (auto it = lower_.find(text::to_lower(ext)); it != lower_.end()) return it->second;
    return std::nullopt;
}

const MediaTypes& host_media_types() {
    // Built once, on the first call; C++ makes other threads wait until the initialisation is
    // done.
    static const MediaTypes table = [] {
        MediaTypes t;
        for (const char* f : {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types"}) t.load_file(f);
        return t;
    }();
    return table;
}

std::string_view extension_of(std::string_view path) {
    // Scans backwards and stops at a slash, so "x.tar.gz" gives ".gz" and "a.d/file" gives
    // nothing.
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') break;
        if (path[i] == '.') return path.substr(i);
    }
    return {};
}

}  // namespace platform::fileserver
