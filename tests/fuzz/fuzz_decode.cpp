// The back-end's file record decoder on any body: no crash, and the texts it
// fills are always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "larkvault/larkapi/decode.h"

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t r;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only begin overlong forms, so two-byte sequences need no range check
        // later.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            r = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            r = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            r = c & 0x07;
        } else
            return false;
        // A sequence cut off by the end of the text is invalid, and this check keeps the loop
        // below within bounds.
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 2, 130, 8364, which is U+20AC.
            r = r << 6 | (d & 0x3F);
        }
        // Rejects overlong forms (E0 80 80 gives 0), surrogates (ED A0 80 gives D800) and values
        // past the last code point (F4 90 80 80 gives 110000).
        if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) || (r >= 0xD800 && r <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    larkvault::larkapi::FileInfo info;
    const std::string err = larkvault::larkapi::decodeFileInfo(body, info);
    // The texts are checked only after a successful decode; a failed one may leave them partly
    // filled.
    if (err.empty()) {
        for (const std::string* s :
             {&info.ID, &info.FileName, &info.MimeType, &info.Description, &info.MimeImage, &info.Thumbnail})
            FUZZ_CHECK(valid_utf8(*s));
    }
    // The same body always gives the same answer.
    larkvault::larkapi::FileInfo again;
    // Decodes into a fresh record, so nothing carries over from the first; only the error text is
    // compared.
    FUZZ_CHECK(larkvault::larkapi::decodeFileInfo(body, again) == err);
    return 0;
}
