#pragma once
// Content sniffing by the WHATWG MIME Sniffing Standard, for a resource whose
// type is not declared: looks at no more than the first 512 bytes.
#include <string>
#include <string_view>

namespace platform::sniff {

inline constexpr std::size_t kSniffLen = 512;

// Returns a media type such as "text/html; charset=utf-8",
// "text/plain; charset=utf-8" or "application/octet-stream".
std::string detect_content_type(std::string_view data);

}  // namespace platform::sniff
