/*
 * Turns arbitrary bytes into a double-quoted literal that can be read in an error text. quote()
 * walks the input once: ASCII bytes are handled by themselves, and for the others decode() looks
 * for a whole UTF-8 sequence. A valid visible one is copied unchanged, an invisible one is written
 * as its code point, and a byte that begins no valid sequence is escaped alone.
 */
#include "platform/url/quote.h"

namespace platform::url {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at `s[i]`; gives its length, or 0 when invalid.
size_t decode(std::string_view s, size_t i, char32_t& r) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (c >= 0xF5 || n == 0 || i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte. For n = 2 the mask is 0x1F, so 0xC3 gives 3, and a
    // following 0xA9 makes (3 << 6) | 0x29 = 0xE9.
    r = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        r = (r << 6) | (b(k) & 0x3F);
    }
    // The smallest code point for each length; without this check the overlong pair 0xC0 0xAF
    // would pass as "/".
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return n;
}

// Code points that would not show: separators other than the blank, format
// characters, private use and non-characters. Unassigned ones count as visible.
bool invisible(char32_t r) {
    return (r >= 0x80 && r <= 0xA0) || r == 0xAD || (r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD ||
           r == 0x70F || r == 0x1680 || r == 0x180E || (r >= 0x2000 && r <= 0x200F) ||
           (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 ||
           (r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFDD0 && r <= 0xFDEF) || r == 0xFEFF ||
           (r >= 0xFFF0 && r <= 0xFFFB) || (r & 0xFFFE) == 0xFFFE || (r >= 0xE0000 && r <= 0xE007F) ||
           r >= 0xF0000;
}

// Highest digit first, padded with zeros: 0xA0 with 4 digits gives "00a0".
void hex(std::string& out, char32_t v, int digits) {
    for (int d = digits - 1; d >= 0; --d) out += kHex[(v >> (4 * d)) & 15];
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    hex(out, c, 2);
                } else {
                    out += char(c);
                }
            }
            ++i;
            continue;
        }
        char32_t r = 0;
        size_t n = decode(s, i, r);
        if (n == 0) {
            out += "\\x";
            hex(out, c, 2);
            // Only one byte is skipped, so a valid sequence right after a broken one is still
            // found.
            ++i;
        } else if (invisible(r)) {
            out += r > 0xFFFF ? "\\U" : "\\u";
            hex(out, r, r > 0xFFFF ? 8 : 4);
            i += n;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
    return out;
}

}  // namespace platform::url
