#pragma once
// Media types of uploads and the icon that stands for each kind.
#include <string>
#include <string_view>

namespace backend {

// The media type for a file name's extension (letter case ignored), or
// "application/octet-stream" when the extension is unknown.
std::string type_by_extension(std::string_view file_name);

// "type/subtype" in lower case, without parameters, from a Content-Type
// value; empty when the value is not a media type.
std::string essence(std::string_view content_type);

// The type to store for an upload: the one the client sent, unless it sent
// none or a generic one, in which case the name's extension decides.
std::string upload_type(std::string_view sent, std::string_view file_name);

// The icon kind for a media type: "image", "video", "audio", "pdf",
// "archive", "text" or "file"; the icon is /res/img/mime/<kind>.png.
std::string icon_kind(std::string_view mime_type);

}  // namespace backend
