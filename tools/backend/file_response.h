#pragma once
// Answers GET and HEAD for one open file: validators, conditional requests
// (RFC 9110 section 13) and a single byte range, which players need to seek.
// Several ranges in one request are answered with the whole file, as the
// RFC allows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace backend {

struct OpenFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
};

enum class Served {
    from_start,    // 200, or 206 from the first byte
    part,          // 206 starting later in the file
    not_modified,  // 304 or 412: no body
    unsatisfiable  // 416
};

// The range asked for, resolved against `size`. Nothing when the header is
// absent, unreadable or names several ranges (the whole file is sent then);
// an empty range (first > last) when no byte of the file is asked for.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool satisfiable() const { return first <= last; }
};
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

std::string http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

// Sets the validators and writes the answer. The caller has set
// Content-Type and any other headers. `unsatisfiable_body` is the JSON sent
// with a 416.
Served serve_file(platform::http::ResponseWriter& w, const platform::http::Request& r, const OpenFile& f,
                  std::string_view unsatisfiable_body);

}  // namespace backend
