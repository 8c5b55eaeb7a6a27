// URL parsing and the normal form on any text, and the percent-encoding of
// every part, which decodes back to what was encoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/text/quote.h"
#include "platform/url/escape.h"
#include "platform/url/url.h"

namespace url = platform::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const url::ParseResult parsed = url::parse(in);
    if (parsed) {
        const std::string normal = parsed.url->string();
        // Writing back is not a fixed point, as with the reference parser: a raw
        // non-ASCII byte in a host comes back as %XX, which a host may not hold,
        // a path "//x" without a host reads back as one, and an "@" in a path
        // reads back as user information. So the second round is only run.
        if (const url::ParseResult again = url::parse(normal)) (void)again.url->string();
    } else {
        FUZZ_CHECK(!parsed.error.text().empty());
    }

    for (url::Part part : {url::Part::Path, url::Part::PathSegment, url::Part::QueryComponent, url::Part::Fragment}) {
        const std::string enc = url::escape(in, part);
        const url::Unescaped dec = url::unescape(enc, part);
        FUZZ_CHECK(dec && *dec.text == in);
    }
    const url::Unescaped seg = url::path_unescape(url::path_escape_segment(in));
    FUZZ_CHECK(seg && *seg.text == in);
    FUZZ_CHECK(url::path_escape_segment(in).find('/') == std::string::npos);
    const url::Unescaped q = url::query_unescape(url::query_escape(in));
    FUZZ_CHECK(q && *q.text == in);

    (void)url::unescape(in, url::Part::Host);
    (void)url::path_unescape(in);
    (void)platform::text::quote(in);
    return 0;
}
