// The Range header and HTTP dates. The first 8 bytes give the size of the
// representation the Range header is read against; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/fileserver/byte_range.h"
#include "platform/http/http_date.h"

namespace fs = platform::fileserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t file_size = 0;
    if (size >= 8) {
        std::memcpy(&file_size, data, 8);
        data += 8;
        size -= 8;
        // Mostly small sizes, so that ranges overlap the file; now and then one
        // as large as a file can be (off_t).
        if ((file_size >> 63) == 0)
            file_size %= 100000;
        else
            file_size &= INT64_MAX;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const fs::RangeSet set = fs::parse_range(text, file_size);
    if (set.error == fs::RangeError::none) {
        for (const fs::ByteRange& r : set.ranges) {
            FUZZ_CHECK(r.length > 0);
            FUZZ_CHECK(r.start < file_size);
            FUZZ_CHECK(r.length <= file_size - r.start);
            const std::string cr = r.content_range(file_size);
            FUZZ_CHECK(cr.rfind("bytes ", 0) == 0);
        }
        // The sum stops once past the limit, and never wraps before that.
        unsigned __int128 exact = 0;
        for (const fs::ByteRange& r : set.ranges) exact += r.length;
        const std::uint64_t sum = fs::total_length(set.ranges, file_size);
        if (exact <= file_size)
            FUZZ_CHECK(sum == exact);
        else
            FUZZ_CHECK(sum > file_size);
    } else {
        FUZZ_CHECK(set.ranges.empty());
    }

    // A date that parses writes back in the preferred form, which reads back as
    // the same second.
    if (const auto t = platform::http::parse_http_date(text)) {
        const std::string preferred = platform::http::format_http_date(*t);
        const auto again = platform::http::parse_http_date(preferred);
        FUZZ_CHECK(again && *again == *t);
    }
    return 0;
}
