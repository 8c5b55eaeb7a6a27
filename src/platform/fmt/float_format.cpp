// Floats under %e %E %f %F %g %G %b %x %X and %v, and their plain texts.

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/fmt/detail.h"
#include "platform/text/ascii.h"

namespace platform::fmt::detail {

namespace {

// Decimal digits without trailing zeros and the exponent of the first one:
// value = 0.d1d2d3... * 10^point.
struct Digits {
    std::string d;
    int point = 0;
};

// prec < 0: the shortest digits that read back; otherwise rounded to prec
// significant digits (prec >= 1).
Digits decimal_digits(double v, int prec) {
    // The shortest scientific text of a double needs at most 17 digits, a point and an exponent
    // such as e-308, so 32 characters are enough; requested digits come on top.
    std::string buf(static_cast<std::size_t>(prec < 0 ? 32 : prec + 32), '\0');
    const double mag = std::fabs(v);
    const auto res =
        prec < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), mag, std::chars_format::scientific)
                 : std::to_chars(buf.data(), buf.data() + buf.size(), mag, std::chars_format::scientific, prec - 1);
    Digits out;
    const char* p = buf.data();
    // 1500 is written as "1.5e+03": the digits become "15" and the exponent 3, so point is 4 and
    // 0.15 * 10^4 gives the value back.
    for (; p < res.ptr && *p != 'e'; ++p) {
        if (*p != '.') out.d += *p;
    }
    int exp = 0;
    // from_chars accepts a minus sign but no plus, so only the plus is stepped over.
    if (p < res.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp);
    while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
    // Zero is kept as no digits at all; the functions that write the forms supply its zeros.
    if (out.d == "0") {
        out.d.clear();
        out.point = 0;
    } else {
        out.point = exp + 1;
    }
    return out;
}

void append_exponent(std::string& s, char e, int exp, int min_digits) {
    s += e;
    s += exp < 0 ? '-' : '+';
    const std::string digits = std::to_string(exp < 0 ? -exp : exp);
    // With min_digits 2, exponent 5 is written +05 and 308 stays +308.
    if (digits.size() < static_cast<std::size_t>(min_digits)) s.append(min_digits - digits.size(), '0');
    s += digits;
}

// d.ddd e±XX with `decimals` digits after the point.
void append_e_form(std::string& s, const Digits& dg, int decimals, char e) {
    s += dg.d.empty() ? '0' : dg.d[0];
    if (decimals > 0) {
        s += '.';
        for (int i = 1; i <= decimals; ++i) s += static_cast<std::size_t>(i) < dg.d.size() ? dg.d[i] : '0';
    }
    append_exponent(s, e, dg.d.empty() ? 0 : dg.point - 1, 2);
}

// ddd.ddd with `decimals` digits after the point.
void append_f_form(std::string& s, const Digits& dg, int decimals) {
    // Positions outside the stored digits read as zero on both sides: 0.05 has digits "5" and
    // point -1, so its two decimals are read at -1 and 0 and give "05".
    const auto digit = [&](int i) { return i >= 0 && static_cast<std::size_t>(i) < dg.d.size() ? dg.d[i] : '0'; };
    if (dg.point > 0) {
        for (int i = 0; i < dg.point; ++i) s += digit(i);
    } else {
        s += '0';
    }
    if (decimals > 0) {
        s += '.';
        for (int i = 0; i < decimals; ++i) s += digit(dg.point + i);
    }
}

// Chooses plain or exponent form by the size of the decimal exponent, then writes only the
// decimals that exist, so no zeros trail after the point.
std::string g_form(double v, int prec, bool upper) {
    const bool shortest = prec < 0;
    if (prec == 0) prec = 1;
    const Digits dg = decimal_digits(v, prec);
    const int nd = static_cast<int>(dg.d.size());
    // With shortest digits the switch to exponent form is fixed at 6, whatever the digit count:
    // 123456789 gives 1.23456789e+08, while 100000 stays plain.
    int eprec = shortest ? 6 : prec;
    if (!shortest && eprec > nd && nd >= dg.point) eprec = nd;
    if (shortest) prec = nd;
    const int exp = dg.point - 1;
    std::string s;
    if (std::signbit(v)) s += '-';
    if (exp < -4 || exp >= eprec) {
        append_e_form(s, dg, (prec > nd ? nd : prec) - 1, upper ? 'E' : 'e');
    } else {
        append_f_form(s, dg, nd - dg.point > 0 ? nd - dg.point : 0);
    }
    return s;
}

std::string chars_form(double v, std::chars_format form, int prec) {
    // Leaves room for the longest fixed text: a sign, 309 integer digits and a point, with the
    // decimals added through prec.
    std::string buf(static_cast<std::size_t>(prec < 0 ? 400 : prec + 400), '\0');
    const auto res = prec < 0 ? std::to_chars(buf.data(), buf.data() + buf.size(), v, form)
                              : std::to_chars(buf.data(), buf.data() + buf.size(), v, form, prec);
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

// Writes the value as an integer mantissa times a power of two, so 1.0 becomes
// 4503599627370496p-52.
std::string binary_form(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    int exp;
    if (biased == 0) {
        // Subnormals and zero have no implicit leading bit and share the smallest exponent.
        exp = -1074;
    } else {
        mant |= std::uint64_t{1} << 52;
        // 1075 is the exponent bias 1023 plus the 52 fraction bits that now count as integer bits.
        exp = biased - 1075;
    }
    std::string s = std::signbit(v) ? "-" : "";
    s += std::to_string(mant);
    s += 'p';
    if (exp >= 0) s += '+';
    s += std::to_string(exp);
    return s;
}

std::string hex_form(double v, int prec, bool upper) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    int exp = 0;
    char lead = '0';
    if (biased != 0 || frac != 0) {
        lead = '1';
        std::uint64_t mant = frac | (biased ? std::uint64_t{1} << 52 : 0);
        exp = biased ? biased - 1023 : -1022;
        // A subnormal is shifted until its top bit stands where the implicit one would, so that
        // every nonzero value starts with 1.
        while (!(mant & (std::uint64_t{1} << 52))) {
            mant <<= 1;
            --exp;
        }
        frac = mant & ((std::uint64_t{1} << 52) - 1);
    }
    // frac holds 13 hex digits after the point.
    int ndigits = 13;
    if (prec >= 0 && prec < 13) {
        const int shift = 4 * (13 - prec);
        std::uint64_t keep = frac >> shift;
        const std::uint64_t rest = frac & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        // The dropped bits round to nearest, ties to even. With no fraction digit left, the digit
        // being rounded is the leading 1, which is odd, so 1.5 at precision 0 goes up to 0x1p+01.
        const bool odd = prec == 0 ? lead == '1' : (keep & 1) != 0;
        if (lead == '1' && (rest > half || (rest == half && odd))) {
            ++keep;
            // 1.96875 is 1.f8 in hex; at precision 1 the tie rounds f up to 10, so the fraction
            // resets to 0 and the exponent grows, giving 0x1.0p+01.
            if (keep == (std::uint64_t{1} << (4 * prec))) {  // carried into the leading digit
                keep = 0;
                ++exp;
            }
        }
        frac = keep;
        ndigits = prec;
    }
    const char* hex = upper ? text::kUpperHex : text::kLowerHex;
    std::string digits;
    for (int i = ndigits - 1; i >= 0; --i) digits += hex[(frac >> (4 * i)) & 0xF];
    if (prec < 0) {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
    } else if (prec > ndigits) {
        digits.append(static_cast<std::size_t>(prec - ndigits), '0');
    }
    std::string s = std::signbit(v) ? "-" : "";
    s += upper ? "0X" : "0x";
    s += lead;
    if (!digits.empty()) {
        s += '.';
        s += digits;
    }
    append_exponent(s, upper ? 'P' : 'p', exp, 2);
    return s;
}

}  // namespace

std::string float_text(double v, char verb, int prec) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    switch (verb) {
        case 'e':
        case 'E': {
            std::string s = chars_form(v, std::chars_format::scientific, prec);
            if (verb == 'E') {
                for (char& c : s) {
                    if (c == 'e') c = 'E';
                }
            }
            return s;
        }
        case 'f':
        case 'F':
            if (prec < 0) {  // shortest digits, then zeros: not the exact binary value
                // 1e23 comes out as 1 and 23 zeros, though the double nearest to it is slightly
                // smaller.
                const Digits dg = decimal_digits(v, -1);
                std::string s = std::signbit(v) ? "-" : "";
                const int decimals = static_cast<int>(dg.d.size()) - dg.point;
                append_f_form(s, dg, decimals > 0 ? decimals : 0);
                return s;
            }
            return chars_form(v, std::chars_format::fixed, prec);
        case 'g':
        case 'G': return g_form(v, prec, verb == 'G');
        case 'b': return binary_form(v);
        case 'x':
        case 'X': return hex_form(v, prec, verb == 'X');
        default: return g_form(v, -1, false);
    }
}

void format_float(std::string& out, double v, char32_t verb, const Spec& spec) {
    char conv;
    int prec = -1;
    switch (verb) {
        case 'v': conv = 'g'; break;
        case 'F': conv = 'f'; break;
        default: conv = static_cast<char>(verb);
    }
    if (conv == 'e' || conv == 'E' || conv == 'f') prec = 6;
    if (spec.has_prec) prec = spec.prec;
    std::string num = float_text(v, conv, prec);
    char sign = '+';
    // The number is handled without its sign from here on, because padding zeros have to go
    // between the two.
    if (num[0] == '-' || num[0] == '+') {
        sign = num[0];
        num.erase(0, 1);
    }
    if (spec.space && sign == '+' && !spec.plus) sign = ' ';

    if (num == "Inf" || num == "NaN") {
        // Infinity and NaN are words, so the 0 flag is dropped for them. An infinity keeps its
        // sign even without the + flag; NaN shows one only under + or space.
        Spec s = spec;
        s.zero = false;
        if (num == "NaN" && !spec.space && !spec.plus) {
            pad(out, num, s);
        } else {
            pad(out, std::string(1, sign) + num, s);
        }
        return;
    }

    if (spec.sharp && conv != 'b') {
        // '#' keeps the point, and for %g the trailing zeros up to the precision.
        int digits = 0;
        if (verb == 'v' || conv == 'g' || conv == 'G' || conv == 'x') digits = prec < 0 ? 6 : prec;
        std::string tail;
        const bool hex = conv == 'x' || conv == 'X';
        // In hex "e" is a digit, so only p can start the exponent there.
        const auto cut = num.find_first_of(hex ? "pP" : "eE");
        if (cut != std::string::npos) {
            tail = num.substr(cut);
            num.erase(cut);
        }
        bool has_point = false, seen_nonzero = false;
        for (char c : num) {
            if (c == '.') {
                has_point = true;
                continue;
            }
            // Each significant digit already present lowers the number of zeros still to add;
            // leading zeros do not count, so %#g turns 0.05 into 0.0500000.
            if (c != '0') seen_nonzero = true;
            if (seen_nonzero) --digits;
        }
        if (!has_point) {
            // A lone zero counts as one significant digit, giving 0.00000 under %#g.
            if (num == "0") --digits;
            num += '.';
        }
        if (digits > 0) num.append(static_cast<std::size_t>(digits), '0');
        num += tail;
    }

    if (spec.plus || sign != '+') {
        const int len = static_cast<int>(num.size()) + 1;
        // The zeros must follow the sign: %+08.2f of 3.14159 has length 5 with its sign, so three
        // zeros go in between and the result is +0003.14.
        if (spec.zero && spec.has_width && spec.width > len) {
            out += sign;
            append_padding(out, spec.width - len, true);
            out += num;
            return;
        }
        pad(out, std::string(1, sign) + num, spec);
        return;
    }
    pad(out, num, spec);
}

}  // namespace platform::fmt::detail
