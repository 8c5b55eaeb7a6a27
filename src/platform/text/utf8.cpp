/*
 * Converts between UTF-8 and code points. decode_rune does the checking, and rune_count,
 * first_runes and valid_utf8 advance by the widths it returns, taking ASCII bytes by a shortcut. A
 * bad sequence costs one byte, so these loops always move forward and decoding resumes at the very
 * next byte.
 */
#include "platform/text/utf8.h"

namespace platform::text {

std::pair<char32_t, int> decode_rune(std::string_view s) noexcept {
    if (s.empty()) return {kRuneError, 0};
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = b(0);
    if (b0 < 0x80) return {b0, 1};
    int len;
    char32_t r;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left to the final else, since they could only begin overlong forms of
    // ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        r = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        r = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        r = b0 & 0x07;
        // A lower second byte would encode a value below U+10000, which fits three bytes.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return {kRuneError, 1};
    }
    // Comes before any later byte is read. A cut-off E2 82 therefore decodes as two errors of one
    // byte each.
    if (s.size() < static_cast<std::size_t>(len)) return {kRuneError, 1};
    if (b(1) < lo || b(1) > hi) return {kRuneError, 1};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    r = (r << 6) | (b(1) & 0x3F);
    for (int i = 2; i < len; ++i) {
        if (b(i) < 0x80 || b(i) > 0xBF) return {kRuneError, 1};
        r = (r << 6) | (b(i) & 0x3F);
    }
    return {r, len};
}

std::size_t rune_count(std::string_view s) noexcept {
    std::size_t n = 0;
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s[0]);
        const std::size_t w = c < 0x80 ? 1 : static_cast<std::size_t>(decode_rune(s).second);
        s.remove_prefix(w);
        ++n;
    }
    return n;
}

std::string_view first_runes(std::string_view s, std::size_t n) noexcept {
    std::size_t at = 0;
    for (; n > 0 && at < s.size(); --n) {
        const auto c = static_cast<unsigned char>(s[at]);
        at += c < 0x80 ? 1 : static_cast<std::size_t>(decode_rune(s.substr(at)).second);
    }
    return s.substr(0, at);
}

bool valid_utf8(std::string_view s) noexcept {
    while (!s.empty()) {
        if (static_cast<unsigned char>(s[0]) < 0x80) {
            s.remove_prefix(1);
            continue;
        }
        const auto [r, w] = decode_rune(s);
        // A properly encoded U+FFFD has width 3 and passes as valid.
        if (w == 1 && r == kRuneError) return false;
        s.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

void append_utf8(std::string& out, char32_t r) {
    // Must precede the choice of length, so that the substitute gets its own three bytes.
    if (r > kMaxRune || is_surrogate(r)) r = kRuneError;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        // U+00E9 splits into 3 and 0x29, giving C3 A9.
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

}  // namespace platform::text
