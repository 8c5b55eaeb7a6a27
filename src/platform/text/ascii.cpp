/*
 * Byte-wise ASCII helpers for case, trimming, numbers and token lists. The trimming functions
 * return views into their argument, so its bytes must outlive the result. has_token is built from
 * the others: it cuts the list at commas, trims with trim_ows and compares with equal_fold.
 */
#include "platform/text/ascii.h"

namespace platform::text {

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}

std::string to_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_upper(c);
    return out;
}

bool equal_fold(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

bool has_prefix_fold(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && equal_fold(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s, std::string_view set) noexcept {
    const auto first = s.find_first_not_of(set);
    // When every byte is in the set the result is an empty view at the end of s, still pointing
    // into s.
    if (first == std::string_view::npos) return s.substr(s.size());
    return s.substr(first, s.find_last_not_of(set) - first + 1);
}

std::string_view trim_left(std::string_view s, std::string_view set) noexcept {
    const auto first = s.find_first_not_of(set);
    return first == std::string_view::npos ? s.substr(s.size()) : s.substr(first);
}

std::string_view trim_space(std::string_view s) noexcept { return trim(s, " \t\n\v\f\r"); }

std::string_view trim_ows(std::string_view s) noexcept { return trim(s, " \t"); }

void append_hex(std::string& out, std::uint64_t v, int digits, bool upper) {
    const char* table = upper ? kUpperHex : kLowerHex;
    // Two digits give shifts 4 and 0, so 0xAB becomes "ab". Above 16 digits the shift would reach
    // 64 bits, which is undefined.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += table[(v >> shift) & 0xF];
}

bool parse_uint(std::string_view s, std::uint64_t& out) noexcept {
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char ch : s) {
        if (!is_digit(static_cast<unsigned char>(ch))) return false;
        const auto d = static_cast<std::uint64_t>(ch - '0');
        // Tested before multiplying, because unsigned overflow wraps silently: with v at
        // 1844674407370955161 a final 5 still fits and a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

bool is_token(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_token_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool has_token(std::string_view list, std::string_view token) noexcept {
    for (;;) {
        const auto comma = list.find(',');
        // Without a comma the count is npos, so the last item is compared before the loop ends.
        if (equal_fold(trim_ows(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace platform::text
