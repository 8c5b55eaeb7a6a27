/*
 * Turns the text of a Range header into spans clipped to the file size, and measures such spans.
 * parse_range walks the comma-separated specs in the order given, reading numbers through a strict
 * 64-bit parser, and ends with spans, an error, or neither. any_overlap and total_length work on
 * the finished spans, and serve_content uses them to decide whether to send the whole file
 * instead.
 */
#include "platform/fileserver/byte_range.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/text/ascii.h"

namespace platform::fileserver {
namespace {

std::string_view trim(std::string_view s) { return text::trim(s, " \t\r\n"); }

// A decimal integer with an optional sign that fits 64 signed bits.
std::optional<std::int64_t> parse_int(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // A negative magnitude may be one larger than a positive one: 2^63 against 2^63 - 1.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = unsigned(c - '0');
        // Tested before multiplying, so v * 10 + d stays within limit. For positive numbers v =
        // 922337203685477580 still accepts the digit 7, but for 8 the quotient is ...579 and the
        // number is refused.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // Negating v - 1 and then subtracting 1 reaches the lowest 64-bit value without an overflow on
    // the way.
    if (negative) return v == 0 ? 0 : -static_cast<std::int64_t>(v - 1) - 1;
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::string ByteRange::content_range(std::uint64_t size) const {
    // Needs a length of at least 1, which holds for the spans parse_range stores.
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

RangeSet parse_range(std::string_view header, std::uint64_t size) {
    RangeSet out;
    if (header.empty()) return out;
    constexpr std::string_view kUnit = "bytes=";
    if (header.substr(0, kUnit.size()) != kUnit) {
        out.error = RangeError::invalid;
        return out;
    }
    header.remove_prefix(kUnit.size());

    bool past_end = false;
    // One unreadable spec voids the whole header, including spans already collected.
    auto invalid = [&out] {
        out.ranges.clear();
        out.error = RangeError::invalid;
        return out;
    };
    while (true) {
        const auto comma = header.find(',');
        const std::string_view spec = trim(header.substr(0, comma));
        // Empty specs are skipped, so "bytes=0-1,,5-6" gives two spans and "bytes=" gives none,
        // without an error.
        if (!spec.empty()) {
            const auto dash = spec.find('-');
            if (dash == std::string_view::npos) return invalid();
            const std::string_view first = trim(spec.substr(0, dash));
            const std::string_view last = trim(spec.substr(dash + 1));
            ByteRange r;
            if (first.empty()) {
                // "-N": the last N bytes.
                if (last.empty() || last[0] == '-') return invalid();
                const auto n = parse_int(last);
                if (!n || *n < 0) return invalid();
                // A suffix longer than the file means the whole file: "-500" of 200 bytes gives
                // start 0 and length 200, while "-50" gives start 150.
                const std::uint64_t want = std::min<std::uint64_t>(std::uint64_t(*n), size);
                if (want == 0) {
                    past_end = true;
                } else {
                    r.start = size - want;
                    r.length = want;
                    out.ranges.push_back(r);
                }
            } else {
                const auto a = parse_int(first);
                if (!a || *a < 0) return invalid();
                // Past this test size is at least 1, so size - 1 below cannot wrap.
                if (std::uint64_t(*a) >= size) {
                    past_end = true;
                } else {
                    r.start = std::uint64_t(*a);
                    std::uint64_t end = size - 1;
                    if (!last.empty()) {
                        const auto b = parse_int(last);
                        if (!b || *b < *a) return invalid();
                        // The last position is inclusive and clipped: "90-200" of 100 bytes ends
                        // at 99, a length of 10.
                        end = std::min<std::uint64_t>(std::uint64_t(*b), size - 1);
                    }
                    r.length = end - r.start + 1;
                    out.ranges.push_back(r);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    if (past_end && out.ranges.empty()) out.error = RangeError::no_overlap;
    return out;
}

bool any_overlap(std::vector<ByteRange> ranges) {
    // Once sorted by start, any overlap shows up between neighbours. The vector is a copy, so the
    // caller keeps the order asked for. Spans that only touch, such as 0-9 and 10-19, do not
    // count.
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].start < ranges[i - 1].start + ranges[i - 1].length) return true;
    return false;
}

std::uint64_t total_length(const std::vector<ByteRange>& ranges, std::uint64_t limit) {
    std::uint64_t sum = 0;
    for (const auto& r : ranges) {
        sum += r.length;  // each length is at most the file size, so this cannot wrap
        if (sum > limit) break;
    }
    return sum;
}

}  // namespace platform::fileserver
