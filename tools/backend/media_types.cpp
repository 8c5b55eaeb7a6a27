/*
 * Settles on a media type for an upload and sorts media types into icon kinds. upload_type()
 * reduces the sent Content-Type with essence() and falls back on type_by_extension() when that
 * says nothing useful. Types are compared in lower case throughout, which essence() and the table
 * both provide.
 */
#include "backend/media_types.h"

#include <utility>

#include "backend/text.h"
#include "platform/text/ascii.h"

namespace backend {

namespace {

// Keys are in lower case and without the dot, because the lookup compares them with a lowered
// extension. The table is scanned from the top, so it needs no particular order.
constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c++"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"log", "text/plain"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"sh", "text/x-shellscript"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"toml", "application/toml"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xml", "application/xml"},
    {"xz", "application/x-xz"},
    {"yaml", "application/yaml"},
    {"zip", "application/zip"},
};

// Capitals are left out because essence() lowers its text first. The slash is left out too, which
// makes a second slash in a type an error.
bool token_char(char c) {
    return platform::text::is_lower(c) || platform::text::is_digit(c) ||
           std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
}

// substr() stops at the end of `s`, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string type_by_extension(std::string_view file_name) {
    // Directories go first, with either kind of slash; otherwise the dot in "a.b/readme" would be
    // taken for the start of an extension.
    std::size_t slash = file_name.find_last_of("/\\");
    if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // Only the last extension counts: "x.tar.gz" looks up "gz". A name ending in a dot gives an
    // empty extension, which matches no row.
    std::string ext = text::to_lower(file_name.substr(dot + 1));
    for (const auto& [e, type] : kByExtension)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

std::string essence(std::string_view content_type) {
    // "Text/HTML; charset=utf-8" becomes "text/html". Without a semicolon find() gives npos and
    // the whole value is kept.
    std::string t = text::to_lower(text::trim(content_type.substr(0, content_type.find(';'))));
    std::size_t slash = t.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == t.size()) return {};
    for (std::size_t i = 0; i < t.size(); ++i)
        if (i != slash && !token_char(t[i])) return {};
    return t;
}

std::string upload_type(std::string_view sent, std::string_view file_name) {
    std::string t = essence(sent);
    // The form type is a default that some clients put on raw bodies, so it says as little about
    // the file as octet-stream does.
    if (t.empty() || t == "application/octet-stream" || t == "application/x-www-form-urlencoded")
        return type_by_extension(file_name);
    return t;
}

// Expects the form essence() returns: parameters would defeat the exact comparisons, and capitals
// all of them.
std::string icon_kind(std::string_view t) {
    if (starts_with(t, "image/")) return "image";
    if (starts_with(t, "video/") || t == "application/x-matroska") return "video";
    if (starts_with(t, "audio/") || t == "application/ogg") return "audio";
    if (t == "application/pdf" || t == "application/x-pdf") return "pdf";
    for (std::string_view a :
         {"application/zip", "application/gzip", "application/x-tar", "application/x-7z-compressed",
          "application/x-bzip2", "application/x-xz", "application/vnd.rar", "application/zstd", "application/x-gzip",
          "application/x-rar-compressed"})
        if (t == a) return "archive";
    if (starts_with(t, "text/")) return "text";
    // Readable formats registered outside text/ share its icon.
    for (std::string_view a :
         {"application/json", "application/xml", "application/toml", "application/yaml", "application/javascript"})
        if (t == a) return "text";
    return "file";
}

}  // namespace backend
