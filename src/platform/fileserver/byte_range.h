#pragma once
// The "Range" request header for byte ranges (RFC 7233, section 2.1).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fileserver {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;

    // "bytes 0-9/100"
    std::string content_range(std::uint64_t size) const;
};

enum class RangeError {
    none,
    invalid,     // the header cannot be read
    no_overlap,  // it asks only for bytes past the end
};

// More ranges than this in one request are not served one by one.
inline constexpr std::size_t kMaxRanges = 200;

struct RangeSet {
    RangeError error = RangeError::none;
    std::vector<ByteRange> ranges;  // in the order asked, clipped to the file
};

// Parses `header` against a representation of `size` bytes. An empty header
// gives no ranges and no error. Ranges that start past the end are dropped;
// only when nothing is left does the answer become `no_overlap`. A suffix of
// zero bytes asks for nothing and counts as past the end.
RangeSet parse_range(std::string_view header, std::uint64_t size);

// The sum of the lengths, stopping once it exceeds `limit`.
std::uint64_t total_length(const std::vector<ByteRange>& ranges, std::uint64_t limit);

// True when two of the ranges share a byte.
bool any_overlap(std::vector<ByteRange> ranges);

}  // namespace platform::fileserver
