#pragma once
// The back-end's file-information record, and the one description of its
// fields that both the JSON decoder and the page templates read.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace larkvault::larkapi {

struct FileInfo {
    std::string ID, FileName;
    std::int64_t DateUpload = 0, DateLastview = 0;
    std::uint16_t DaysValid = 0;
    std::uint64_t FileSize = 0, Views = 0;
    std::string MimeType, Description, MimeImage, Thumbnail;
};

// The record's name in error descriptions and templates.
inline constexpr std::string_view kFileInfoTypeName = "larkapi.FileInfo";

// One field: its name (as templates see it), its key in the back-end's JSON,
// its type and the member. Exactly one member pointer is set, matching `kind`.
struct FileInfoField {
    enum class Kind { Text, Int64, Uint16, Uint64 };
    std::string_view name;  // "FileName"
    std::string_view key;   // "file_name"
    Kind kind;
    std::string_view typeName;  // for error descriptions: "string", "uint16", ...
    std::string FileInfo::*text = nullptr;
    std::int64_t FileInfo::*int64 = nullptr;
    std::uint16_t FileInfo::*uint16 = nullptr;
    std::uint64_t FileInfo::*uint64 = nullptr;

    static constexpr FileInfoField of(std::string_view name, std::string_view key, std::string FileInfo::*m) {
        return {name, key, Kind::Text, "string", m, nullptr, nullptr, nullptr};
    }
    static constexpr FileInfoField of(std::string_view name, std::string_view key, std::int64_t FileInfo::*m) {
        return {name, key, Kind::Int64, "int64", nullptr, m, nullptr, nullptr};
    }
    static constexpr FileInfoField of(std::string_view name, std::string_view key, std::uint16_t FileInfo::*m) {
        return {name, key, Kind::Uint16, "uint16", nullptr, nullptr, m, nullptr};
    }
    static constexpr FileInfoField of(std::string_view name, std::string_view key, std::uint64_t FileInfo::*m) {
        return {name, key, Kind::Uint64, "uint64", nullptr, nullptr, nullptr, m};
    }
};

// The eleven fields in declaration order.
inline constexpr std::array<FileInfoField, 11> kFileInfoFields{{
    FileInfoField::of("ID", "id", &FileInfo::ID),
    FileInfoField::of("FileName", "file_name", &FileInfo::FileName),
    FileInfoField::of("DateUpload", "date_upload", &FileInfo::DateUpload),
    FileInfoField::of("DateLastview", "date_last_view", &FileInfo::DateLastview),
    FileInfoField::of("DaysValid", "days_valid", &FileInfo::DaysValid),
    FileInfoField::of("FileSize", "file_size", &FileInfo::FileSize),
    FileInfoField::of("Views", "views", &FileInfo::Views),
    FileInfoField::of("MimeType", "mime_type", &FileInfo::MimeType),
    FileInfoField::of("Description", "description", &FileInfo::Description),
    FileInfoField::of("MimeImage", "mime_image", &FileInfo::MimeImage),
    FileInfoField::of("Thumbnail", "thumbnail", &FileInfo::Thumbnail),
}};

}  // namespace larkvault::larkapi
