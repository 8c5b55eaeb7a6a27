#pragma once
// Decompression of gzip-encoded answer bodies.
#include <string>
#include <string_view>

namespace larkvault::larkapi::detail {

// Decompresses one or more concatenated gzip members into `out`. Returns
// empty text on success, else the read error ("unexpected EOF" for a stream
// that breaks off); `out` then holds what was decoded before it.
std::string gunzip(std::string_view in, std::string& out);

}  // namespace larkvault::larkapi::detail
