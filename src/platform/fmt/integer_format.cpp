// Integers under %d %b %o %O %x %X %c %q %U and %v.

#include "platform/fmt/detail.h"
#include "platform/text/ascii.h"

namespace platform::fmt::detail {

namespace {

// Negative integers arrive as large unsigned values, so they too end up as the error rune.
char32_t as_rune(std::uint64_t u) { return u > kMaxRune ? kRuneError : static_cast<char32_t>(u); }

Spec without_zero(Spec spec) {
    spec.zero = false;
    return spec;
}

void format_unicode(std::string& out, std::uint64_t u, const Spec& spec) {
    std::string digits;
    // The second condition lets zero produce one digit.
    for (std::uint64_t v = u; v != 0 || digits.empty(); v >>= 4)
        digits.insert(digits.begin(), text::kUpperHex[v & 0xF]);
    // At least four digits are shown: 0x41 becomes U+0041, and with the # flag U+0041 'A'.
    const int min_digits = spec.has_prec && spec.prec > 4 ? spec.prec : 4;
    std::string text = "U+";
    if (digits.size() < static_cast<std::size_t>(min_digits)) text.append(min_digits - digits.size(), '0');
    text += digits;
    if (spec.sharp && u <= kMaxRune && is_print(static_cast<char32_t>(u))) {
        text += " '";
        append_rune(text, static_cast<char32_t>(u));
        text += '\'';
    }
    // Padding zeros would land in front of the "U+", so the 0 flag is dropped.
    pad(out, text, without_zero(spec));
}

}  // namespace

void format_integer(std::string& out, std::uint64_t u, bool is_signed, char32_t verb, const Spec& spec_in) {
    Spec spec = spec_in;
    int base = 10;
    bool upper = false;
    switch (verb) {
        case 'v':
            // %#v shows unsigned values in hex with 0x; signed ones stay decimal.
            if (spec.sharp_v && !is_signed) {
                base = 16;
                spec.sharp = true;
            }
            break;
        case 'd': break;
        case 'b': base = 2; break;
        case 'o':
        case 'O': base = 8; break;
        case 'x': base = 16; break;
        case 'X':
            base = 16;
            upper = true;
            break;
        case 'c': {
            std::string text;
            append_rune(text, as_rune(u));
            pad(out, text, spec);
            return;
        }
        case 'q': {
            std::string text;
            append_quoted_rune(text, as_rune(u), spec.plus);
            pad(out, text, spec);
            return;
        }
        case 'U': format_unicode(out, u, spec); return;
        default: return;  // the caller only passes the verbs above
    }

    const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
    // Negating in unsigned arithmetic also works for the smallest 64-bit integer, whose magnitude
    // has no signed form.
    if (negative) u = 0 - u;

    // The minimum number of digits: the precision, or with the 0 flag the
    // width less room for a sign.
    int min_digits = 0;
    if (spec.has_prec) {
        min_digits = spec.prec;
        // An explicit precision of 0 prints zero as no digits, which leaves only the width to
        // fill.
        if (min_digits == 0 && u == 0) {
            if (spec.has_width) append_padding(out, spec.width, false);
            return;
        }
    } else if (spec.zero && spec.has_width) {
        min_digits = spec.width;
        // %08d of -42 asks for 7 digits, and with the sign the text -0000042 fills the width
        // exactly.
        if (negative || spec.plus || spec.space) --min_digits;
    }

    const char* digit_chars = upper ? text::kUpperHex : text::kLowerHex;
    std::string digits;
    for (std::uint64_t v = u; v != 0 || digits.empty(); v /= static_cast<unsigned>(base)) {
        digits += digit_chars[v % static_cast<unsigned>(base)];
    }
    while (digits.size() < static_cast<std::size_t>(min_digits)) digits += '0';
    // digits is reversed: the prefix and the sign go at its end.
    if (spec.sharp) {
        switch (base) {
            case 2: digits += "b0"; break;
            case 8:
                // back() is the leading digit here; a number that already starts with 0, by value
                // or by padding, gets no second one.
                if (digits.back() != '0') digits += '0';
                break;
            case 16: digits += upper ? "X0" : "x0"; break;
            default: break;
        }
    }
    if (verb == 'O') digits += "o0";
    if (negative) {
        digits += '-';
    } else if (spec.plus) {
        digits += '+';
    } else if (spec.space) {
        digits += ' ';
    }
    const std::string text(digits.rbegin(), digits.rend());
    // By now the 0 flag has been turned into digits or overruled by a precision, as in %08.3d of
    // 7, which gives 007 after five spaces.
    pad(out, text, without_zero(spec));
}

}  // namespace platform::fmt::detail
