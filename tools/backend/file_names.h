#pragma once
// File names from uploads, and the names offered when a file is saved.
#include <string>
#include <string_view>

namespace backend {

inline constexpr std::size_t kMaxNameBytes = 255;

// The name to keep for an upload: the part after the last "/" or "\", valid
// UTF-8, without control characters, at most kMaxNameBytes bytes, and
// "upload" when nothing is left (or only "." or "..").
std::string clean_upload_name(std::string_view raw);

// A Content-Disposition value ("attachment" or "inline") naming the file:
// an ASCII fallback in filename= and the exact name in filename*=, both
// without bidirectional controls, which can disguise an extension.
std::string content_disposition(std::string_view kind, std::string_view name);

}  // namespace backend
