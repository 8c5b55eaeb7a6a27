/*
 * Cleans up and decodes text that arrives as raw bytes. The UTF-8 repair is done here by hand,
 * while escapes, lower case and trimming are passed on to the platform library. query_value()
 * splits the query before decoding, so an escaped "&" or "=" stays part of its key or value.
 */
#include "backend/text.h"

#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/url/escape.h"

namespace backend::text {

void append_utf8(std::string& out, std::uint32_t cp) { platform::text::append_utf8(out, static_cast<char32_t>(cp)); }

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0, min = 0;
        // The lead byte gives the length, the first payload bits and the smallest code point that
        // needs that length. C0, C1, F5 and above, and stray continuation bytes leave len at 0.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        }
        std::size_t k = 1;
        if (len) {
            for (; k < len && i + k < s.size(); ++k) {
                auto d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) break;
                cp = (cp << 6) | (d & 0x3F);
            }
        }
        // For example, E2 82 followed by "A" stops at k = 2 and gives one replacement, then "A".
        // E0 80 80 is complete but decodes to 0, below min, and gives three.
        if (len && k == len && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000)) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // A sequence cut short counts as one bad character; a complete but
            // overlong or surrogate one gives one per byte.
            out += "\xEF\xBF\xBD";
            i += (len && k > 1 && k < len) ? k : 1;
        }
    }
    return out;
}

bool percent_decode(std::string_view s, bool plus_is_space, std::string& out) {
    using platform::url::Part;
    auto decoded = platform::url::unescape(s, plus_is_space ? Part::QueryComponent : Part::PathSegment);
    // On a bad escape `out` is emptied, so no partly decoded text remains.
    out = decoded.text ? std::move(*decoded.text) : std::string();
    return static_cast<bool>(decoded);
}

// With "b=1&b=2" the key b gives "1". A bare "b" gives an empty string, not nothing.
std::optional<std::string> query_value(std::string_view raw_query, std::string_view key) {
    while (!raw_query.empty()) {
        std::size_t amp = raw_query.find('&');
        std::string_view pair = raw_query.substr(0, amp);
        raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        std::string k, v;
        // A pair whose key has a bad escape is skipped, whereas a bad value under the right key
        // ends the search.
        if (!percent_decode(pair.substr(0, eq), true, k) || k != key) continue;
        if (eq == std::string_view::npos) return std::string{};
        if (!percent_decode(pair.substr(eq + 1), true, v)) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::string to_lower(std::string_view s) { return platform::text::to_lower(s); }

std::string_view trim(std::string_view s) { return platform::text::trim_ows(s); }

}  // namespace backend::text
