/*
 * Keeps a compile-time table that ties the JSON keys to members of FileInfo, and hands it out as a
 * read-only span. Small helpers, one for each member type, write the entries.
 */
#include "larkvault/larkapi/fileInfo.h"

#include <array>

namespace larkvault::larkapi {
namespace {

using K = FileInfoField::Kind;

// The member pointer's type is part of the signature, so naming a member of another type here does
// not compile.
constexpr FileInfoField text(std::string_view key, std::string FileInfo::*m) {
    return {key, K::Text, "string", m, nullptr, nullptr, nullptr};
}
constexpr FileInfoField int64(std::string_view key, std::int64_t FileInfo::*m) {
    return {key, K::Int64, "int64", nullptr, m, nullptr, nullptr};
}
constexpr FileInfoField uint16(std::string_view key, std::uint16_t FileInfo::*m) {
    return {key, K::Uint16, "uint16", nullptr, nullptr, m, nullptr};
}
constexpr FileInfoField uint64(std::string_view key, std::uint64_t FileInfo::*m) {
    return {key, K::Uint64, "uint64", nullptr, nullptr, nullptr, m};
}

// The size is fixed: a twelfth entry needs a larger count, while a count above the entries leaves
// blank ones with null member pointers.
constexpr std::array<FileInfoField, 11> kFields{{
    text("id", &FileInfo::ID),
    text("file_name", &FileInfo::FileName),
    int64("date_upload", &FileInfo::DateUpload),
    int64("date_last_view", &FileInfo::DateLastview),
    uint16("days_valid", &FileInfo::DaysValid),
    uint64("file_size", &FileInfo::FileSize),
    uint64("views", &FileInfo::Views),
    text("mime_type", &FileInfo::MimeType),
    text("description", &FileInfo::Description),
    text("mime_image", &FileInfo::MimeImage),
    text("thumbnail", &FileInfo::Thumbnail),
}};

}  // namespace

std::span<const FileInfoField> fileInfoFields() { return kFields; }

}  // namespace larkvault::larkapi
