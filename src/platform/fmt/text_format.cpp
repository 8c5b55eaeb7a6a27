// Padding, truncation, hex dumps and quoting of texts.

#include "platform/fmt/detail.h"
#include "platform/text/ascii.h"

namespace platform::fmt::detail {

// Ignores counts of zero or less, so callers can pass a computed difference without checking its
// sign.
void append_padding(std::string& out, int n, bool zero) {
    if (n > 0) out.append(static_cast<std::size_t>(n), zero ? '0' : ' ');
}

// Width counts runes, not bytes: a three-byte text holding two runes, with width 5, gets three
// fill characters. Text that is already wide enough is written whole, never cut. Left alignment
// fills with spaces even when zero is set, since zeros after a number would change how it reads.
void pad(std::string& out, std::string_view text, const Spec& spec) {
    if (!spec.has_width || spec.width == 0) {
        out += text;
        return;
    }
    const auto len = rune_count(text);
    const int fill = len >= static_cast<std::size_t>(spec.width) ? 0 : spec.width - static_cast<int>(len);
    if (spec.minus) {
        out += text;
        append_padding(out, fill, false);
    } else {
        append_padding(out, fill, spec.zero);
        out += text;
    }
}

namespace {

// Precision counts runes and the cut never splits one. For "héllo" with precision 2, the offset
// moves to 1, then to 3, and the first three bytes come back as "hé". The result is a view into
// the caller's text.
std::string_view truncated(std::string_view s, const Spec& spec) {
    if (!spec.has_prec) return s;
    std::size_t at = 0;
    for (int n = spec.prec; at < s.size(); --n) {
        if (n <= 0) return s.substr(0, at);
        at += static_cast<std::size_t>(decode_rune(s.substr(at)).second);
    }
    return s;
}

// Precision here limits source bytes, not runes or output digits. The output size is worked out in
// advance, so left padding can be written straight to out without a temporary string.
void format_hex_text(std::string& out, std::string_view s, bool upper, const Spec& spec) {
    const char* digits = upper ? text::kUpperHex : text::kLowerHex;
    std::size_t length = s.size();
    if (spec.has_prec && static_cast<std::size_t>(spec.prec) < length) length = static_cast<std::size_t>(spec.prec);
    if (length == 0) {
        if (spec.has_width) append_padding(out, spec.width, spec.zero);
        return;
    }
    // For the two bytes of "hi": plain 6869 takes 4 columns, spaced 68 69 takes 5, sharp 0x6869
    // takes 6, and both flags together give 0x68 0x69, which takes 9. This sum must match what the
    // loop below writes, or the padding goes wrong.
    std::size_t width = 2 * length;
    if (spec.space) {
        if (spec.sharp) width *= 2;
        width += length - 1;
    } else if (spec.sharp) {
        width += 2;
    }
    const bool padded = spec.has_width && static_cast<std::size_t>(spec.width) > width;
    if (padded && !spec.minus) append_padding(out, spec.width - static_cast<int>(width), spec.zero);
    const char* prefix = upper ? "0X" : "0x";
    if (spec.sharp) out += prefix;
    for (std::size_t i = 0; i < length; ++i) {
        if (spec.space && i > 0) {
            out += ' ';
            if (spec.sharp) out += prefix;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    if (padded && spec.minus) append_padding(out, spec.width - static_cast<int>(width), false);
}

}  // namespace

void format_text(std::string& out, std::string_view s, char32_t verb, const Spec& spec) {
    switch (verb) {
        case 'x':
        case 'X': format_hex_text(out, s, verb == 'X', spec); return;
        case 'q': {
            // Cut before quoting and pad after it: precision counts runes of the source, while
            // width also counts the quotes and escapes. "hello" with precision 2 and width 6
            // becomes "he" in its quotes, four columns, plus two spaces.
            const auto t = truncated(s, spec);
            std::string q;
            if (spec.sharp && can_backquote(t)) {
                q.reserve(t.size() + 2);
                q += '`';
                q += t;
                q += '`';
            } else {
                append_quoted(q, t, '"', spec.plus);
            }
            pad(out, q, spec);
            return;
        }
        default:
            if (spec.sharp_v) {
                std::string q;
                append_quoted(q, truncated(s, spec), '"', false);
                pad(out, q, spec);
            } else {
                pad(out, truncated(s, spec), spec);
            }
    }
}

}  // namespace platform::fmt::detail
