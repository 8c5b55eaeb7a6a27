/*
 * Writes text as quoted literals by walking it one decoded code point at a time. append_quoted
 * writes undecodable bytes itself and hands the decoded code points to append_escaped_rune, which
 * append_quoted_rune shares, so strings and single code points escape alike. can_backquote walks
 * the text the same way but writes nothing.
 */
#include "platform/text/quote.h"

#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

namespace platform::text {

bool can_backquote(std::string_view s) noexcept {
    while (!s.empty()) {
        const auto [r, w] = decode_rune(s);
        s.remove_prefix(static_cast<std::size_t>(w));
        // More than one byte means a valid code point outside ASCII, so the tests below see ASCII
        // or an invalid byte.
        if (w > 1) {
            if (r == 0xFEFF) return false;
            continue;
        }
        if (r == kRuneError) return false;
        if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
    }
    return true;
}

namespace {

void append_escaped_rune(std::string& out, char32_t r, char quote, bool ascii_only) {
    if (r == static_cast<char32_t>(quote) || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    if (ascii_only ? (r < 0x80 && is_print(r)) : is_print(r)) {
        append_utf8(out, r);
        return;
    }
    switch (r) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (r < ' ' || r == 0x7F) {
        out += "\\x";
        append_hex(out, r, 2);
        return;
    }
    // Replaced before the digit count is chosen: 0x110000 takes the four-digit form.
    if (r > kMaxRune || is_surrogate(r)) r = kRuneError;
    if (r < 0x10000) {
        out += "\\u";
        append_hex(out, r, 4);
    } else {
        out += "\\U";
        append_hex(out, r, 8);
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view s, char quote, bool ascii_only) {
    out += quote;
    while (!s.empty()) {
        const auto [r, w] = decode_rune(s);
        // The width tells an invalid byte from an encoded U+FFFD, which is three bytes long: a
        // lone 0x80 becomes \x80.
        if (w == 1 && r == kRuneError) {
            out += "\\x";
            append_hex(out, static_cast<unsigned char>(s[0]), 2);
        } else {
            append_escaped_rune(out, r, quote, ascii_only);
        }
        s.remove_prefix(static_cast<std::size_t>(w));
    }
    out += quote;
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_quoted(out, s);
    return out;
}

void append_quoted_rune(std::string& out, char32_t r, bool ascii_only) {
    if (r > kMaxRune || is_surrogate(r)) r = kRuneError;
    out += '\'';
    append_escaped_rune(out, r, '\'', ascii_only);
    out += '\'';
}

std::string quote_rune(char32_t r) {
    std::string out;
    append_quoted_rune(out, r);
    return out;
}

}  // namespace platform::text
