#pragma once
// The back-end's file-information record.
#include <cstdint>
#include <span>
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

// How one field is written in the back-end's JSON. Exactly one member
// pointer is set, matching `kind`.
struct FileInfoField {
    enum class Kind { Text, Int64, Uint16, Uint64 };
    std::string_view key;      // JSON key
    Kind kind;
    std::string_view typeName; // for error descriptions: "string", "uint16", ...
    std::string FileInfo::*text = nullptr;
    std::int64_t FileInfo::*int64 = nullptr;
    std::uint16_t FileInfo::*uint16 = nullptr;
    std::uint64_t FileInfo::*uint64 = nullptr;
};

// The eleven fields in declaration order.
std::span<const FileInfoField> fileInfoFields();

}  // namespace larkvault::larkapi
