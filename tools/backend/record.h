#pragma once
// What the back-end keeps about one stored file, and its JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

struct Record {
    std::string id;
    std::string file_name;
    std::string mime_type;
    std::string description;
    std::int64_t date_upload = 0;     // seconds since 1970, UTC
    std::int64_t date_last_view = 0;  // 0 until the first view
    std::uint16_t days_valid = 0;
    std::uint64_t file_size = 0;
    std::uint64_t views = 0;
    // The secret that lets the uploader delete the file: kept in the
    // metadata and told only in the upload's answer.
    std::string delete_key;
};

// The metadata file's text, and reading it back (nothing when it is damaged).
std::string metadata_json(const Record& r);
std::optional<Record> parse_metadata(std::string_view text);

// The file information answer: every key of the web UI's FileInfo, plus
// "success" and "delete_key" when asked (upload answers carry them).
std::string file_info_json(const Record& r, std::string_view mime_image, std::string_view thumbnail,
                           bool upload_answer = false);

}  // namespace backend
