/*
 * Decodes the spelling of string, character and number literals into values. Strings and character
 * constants share read_char(), which handles one character or escape at a time. Numbers are tried
 * as 64-bit integers first and as floating point only if that fails. A number node may end up with
 * several forms at once (signed, unsigned, float), next to the one value used when the literal
 * stands as an operand.
 */
#include "platform/template/parse/literal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

namespace platform::tmpl::parse {

namespace {

using platform::text::hex_value;

// One character or escape at s[i], inside quotes q. Sets byte when the
// escape names a single byte (\x, octal) rather than a code point.
bool read_char(std::string_view s, std::size_t& i, char q, char32_t& r, bool& byte) {
    // On success i is just past the character; on failure it may have moved, so callers give up
    // rather than resume.
    byte = false;
    if (i >= s.size()) return false;
    if (s[i] != '\\') {
        const auto [rune, width] = platform::text::decode_rune(s.substr(i));
        r = rune;
        i += static_cast<std::size_t>(width);
        return true;
    }
    if (++i >= s.size()) return false;
    char c = s[i++];
    switch (c) {
        case 'a': r = 7; return true;
        case 'b': r = 8; return true;
        case 'f': r = 12; return true;
        case 'n': r = 10; return true;
        case 'r': r = 13; return true;
        case 't': r = 9; return true;
        case 'v': r = 11; return true;
        case '\\': r = '\\'; return true;
        case '\'':
        case '"':
            // Only the surrounding kind of quote may be escaped: \" is valid in a string and \' in
            // a character constant, but not the other way round.
            if (c != q) return false;
            r = static_cast<char32_t>(c);
            return true;
        case 'x':
        case 'u':
        case 'U': {
            // Eight hex digits exactly fill the 32 bits of v, so the loop cannot overflow and the
            // range check can wait until after it.
            int n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            if (i + n > s.size()) return false;
            char32_t v = 0;
            for (int k = 0; k < n; ++k) {
                int h = hex_value(s[i + k]);
                if (h < 0) return false;
                v = v * 16 + static_cast<char32_t>(h);
            }
            i += n;
            if (c == 'x') {
                byte = true;
            } else if (v > platform::text::kMaxRune || platform::text::is_surrogate(v)) {
                return false;
            }
            r = v;
            return true;
        }
        default:
            if (c >= '0' && c <= '7') {
                // An octal escape has exactly three digits, the first already consumed. \101 gives
                // (1*8+0)*8+1 = 65, and \400 gives 256, which does not fit a byte and is rejected.
                if (i + 2 > s.size()) return false;
                char32_t v = static_cast<char32_t>(c - '0');
                for (int k = 0; k < 2; ++k) {
                    char d = s[i + k];
                    if (d < '0' || d > '7') return false;
                    v = v * 8 + static_cast<char32_t>(d - '0');
                }
                if (v > 255) return false;
                i += 2;
                r = v;
                byte = true;
                return true;
            }
            return false;
    }
}

// Go's rule for '_' in numbers: only between digits, or right after a base
// prefix.
bool underscores_ok(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    bool prefixed = s.size() >= 2 && s[0] == '0' && std::string_view("xXoObB").find(s[1]) != std::string_view::npos;
    // prev is the class of the previous character: '^' at the start, '0' for a digit or prefix,
    // '_' for an underscore, '!' for anything else. "0x_1F" passes because the prefix counts as a
    // digit; "_1", "1__0", "1_.5" and "1_" all fail.
    char prev = prefixed ? '0' : '^';  // '0' stands for "a digit or a prefix"
    std::size_t i = prefixed ? 2 : 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') {
            if (prev != '0') return false;
        } else if (hex_value(c) < 0) {
            if (prev == '_') return false;
            prev = '!';
            continue;
        }
        prev = c == '_' ? '_' : '0';
    }
    return prev != '_';
}

// Reads digits without a sign, taking the base from the prefix; a bare leading 0 means octal, so
// "010" is 8. Returns false on a digit outside the base or on a value above 64 bits.
bool parse_unsigned(std::string_view s, std::uint64_t& out) {
    int base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        char p = s[1];
        if (p == 'x' || p == 'X')
            base = 16, s.remove_prefix(2);
        else if (p == 'o' || p == 'O')
            base = 8, s.remove_prefix(2);
        else if (p == 'b' || p == 'B')
            base = 2, s.remove_prefix(2);
        else
            base = 8, s.remove_prefix(1);
    }
    // For "0" the octal prefix was the whole text. out is not written on this path, so the caller
    // must have set it to 0.
    if (s.empty()) return base == 8;  // "0"
    std::uint64_t v = 0;
    bool any = false;
    for (char c : s) {
        if (c == '_') continue;
        int d = hex_value(c);
        if (d < 0 || d >= base) return false;
        // Tests before multiplying, because unsigned arithmetic would wrap silently. In base 10
        // with v = 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes,
        // while 6 is refused.
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        any = true;
    }
    out = v;
    return any;
}

}  // namespace

// Drops the first and last byte without checking that they match, so the argument must be a
// complete literal. Raw strings are copied without escapes but lose their carriage returns. After
// a failure out may hold the part decoded so far.
bool unquote_string(std::string_view q, std::string& out) {
    out.clear();
    if (q.size() < 2) return false;
    if (q.front() == '`') {
        for (char c : q.substr(1, q.size() - 2))
            if (c != '\r') out += c;
        return true;
    }
    std::string_view s = q.substr(1, q.size() - 2);
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t r;
        bool byte;
        if (s[i] == '"') return false;
        if (!read_char(s, i, '"', r, byte)) return false;
        if (byte)
            out += static_cast<char>(r);
        else
            platform::text::append_utf8(out, r);
    }
    return true;
}

// Expects a node whose is_int, is_uint and is_float are still false, since the steps below read
// these flags to see what has succeeded so far.
std::string read_number(NumberNode& n, bool is_char) {
    std::string_view t = n.text;
    if (is_char) {
        std::size_t i = 1;
        char32_t r;
        bool byte;
        if (t.size() < 3 || !read_char(t, i, '\'', r, byte) || t[1] == '\'') return "invalid syntax";
        // Exactly the closing quote must remain after one character, which rejects 'ab'.
        if (t.substr(i) != "'") return "malformed character constant: " + std::string(t);
        n.is_char = n.is_int = n.is_uint = n.is_float = true;
        n.int_value = static_cast<std::int64_t>(r);
        n.uint_value = r;
        n.float_value = static_cast<double>(r);
        n.value = Value::integer(n.int_value);
        return {};
    }
    if (!t.empty() && t.back() == 'i') return "complex number " + std::string(t) + " not supported";
    if (!underscores_ok(t)) return "illegal number syntax: \"" + std::string(t) + "\"";
    bool neg = !t.empty() && t[0] == '-';
    std::string_view digits = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? t.substr(1) : t;
    std::uint64_t u = 0;
    if (parse_unsigned(digits, u)) {
        if (!neg) {
            n.is_uint = true;
            n.uint_value = u;
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
                n.is_int = true;
                n.int_value = static_cast<std::int64_t>(u);
            }
        } else if (u <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            n.is_int = true;
            // Negating in unsigned arithmetic keeps the lowest value in reach: for u = 2^63, -u
            // does not fit as a positive int64, yet 0 - u converts to INT64_MIN. Among negative
            // spellings only -0 also counts as unsigned.
            n.int_value = static_cast<std::int64_t>(0 - u);
            n.is_uint = u == 0;
        }
        if (n.is_int) {
            n.is_float = true;
            n.float_value = static_cast<double>(n.int_value);
        } else if (n.is_uint) {
            n.is_float = true;
            n.float_value = static_cast<double>(n.uint_value);
        }
    }
    if (!n.is_int && !n.is_uint) {
        std::string clean;
        // strtod does not know digit separators, so they are removed first.
        for (char c : t)
            if (c != '_') clean += c;
        bool hex = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
        bool float_like = hex ? clean.find_first_of("pP") != std::string::npos
                              : (digits.size() < 2 || digits[0] != '0' ||
                                 std::string_view("oObB").find(digits[1]) == std::string_view::npos);
        if (float_like) {
            errno = 0;
            char* end = nullptr;
            double f = std::strtod(clean.c_str(), &end);
            if (end == clean.c_str() + clean.size() && errno != ERANGE && std::isfinite(f)) {
                // Plain digits that reach this point did not fit 64 bits. They are reported, not
                // rounded to a float: 18446744073709551616 is an integer overflow, while 1e30 is a
                // valid float.
                if (clean.find_first_of(hex ? "pP" : ".eEpP") == std::string::npos)
                    return "integer overflow: \"" + std::string(t) + "\"";
                n.is_float = true;
                n.float_value = f;
                // A whole float also gets integer forms, so 1e3 can serve as the integer 1000. The
                // limits lie slightly below 2^63 and 2^64, which keeps the casts in range.
                if (f == std::trunc(f) && std::fabs(f) < 9.2e18) {
                    n.is_int = true;
                    n.int_value = static_cast<std::int64_t>(f);
                }
                if (f == std::trunc(f) && f >= 0 && f < 1.8e19) {
                    n.is_uint = true;
                    n.uint_value = static_cast<std::uint64_t>(f);
                }
            }
        }
    }
    if (!n.is_int && !n.is_uint && !n.is_float) return "illegal number syntax: \"" + std::string(t) + "\"";
    // As an operand: a float when written like one, else an int.
    bool hex_int = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
                   t.find_first_of("pP") == std::string_view::npos;
    // The spelling decides, not the value: 1e3 is the float 1000, while the 'e' in 0x1E is a digit
    // and leaves it the integer 30. A constant that fits only the unsigned form leaves value unset
    // here.
    if (n.is_float && !hex_int && t.find_first_of(".eEpP") != std::string_view::npos)
        n.value = Value(n.float_value);
    else if (n.is_int)
        n.value = Value::integer(n.int_value);
    return {};
}

}  // namespace platform::tmpl::parse
