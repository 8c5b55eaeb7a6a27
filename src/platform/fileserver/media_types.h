#pragma once
// Media types by file name extension: a built-in table with host mime.types
// files laid over it.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::fileserver {

class MediaTypes {
public:
    // The built-in table alone.
    MediaTypes();

    // Lays the entries of a mime.types file over the table; a missing file is
    // skipped. A "text/" type without a charset gets "; charset=utf-8".
    void load_file(const std::string& path);
    void add(std::string_view ext, std::string_view type);

    // `ext` with its dot (".css"): looked up as written, then in lower case.
    std::optional<std::string> by_extension(std::string_view ext) const;

private:
    std::unordered_map<std::string, std::string> exact_;
    std::unordered_map<std::string, std::string> lower_;
};

// The process-wide table: built-in, then "/etc/mime.types",
// "/etc/apache2/mime.types" and "/etc/apache/mime.types", read on first use.
const MediaTypes& host_media_types();

// The extension of the last path element, from its last dot: ".css", or
// empty when it has none.
std::string_view extension_of(std::string_view path);

}  // namespace platform::fileserver
