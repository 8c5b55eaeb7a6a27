#pragma once
// ASCII character classes, case, trimming, hex digits and the comma-separated
// token lists of HTTP fields. Bytes past 0x7F are never letters, digits or
// space here, whatever the locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr char kLowerHex[] = "0123456789abcdef";
inline constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_upper(unsigned char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(unsigned char c) noexcept { return is_upper(c) || is_lower(c); }
constexpr bool is_alnum(unsigned char c) noexcept { return is_alpha(c) || is_digit(c); }
// Blank, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_space(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The white space of HTML and of the URL and sniffing rules built on it:
// is_space without the vertical tab.
constexpr bool is_html_space(unsigned char c) noexcept { return is_space(c) && c != '\v'; }

constexpr char to_lower(char c) noexcept {
    return is_upper(static_cast<unsigned char>(c)) ? static_cast<char>(c + 32) : c;
}
constexpr char to_upper(char c) noexcept {
    return is_lower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 32) : c;
}
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// a and b equal when ASCII letters are compared without regard to case.
bool equal_fold(std::string_view a, std::string_view b) noexcept;
bool has_prefix_fold(std::string_view s, std::string_view prefix) noexcept;

// s without the leading and trailing bytes found in `set`.
std::string_view trim(std::string_view s, std::string_view set) noexcept;
std::string_view trim_left(std::string_view s, std::string_view set) noexcept;
// s without leading and trailing ASCII space (is_space).
std::string_view trim_space(std::string_view s) noexcept;
// s without leading and trailing blanks and tabs, HTTP's optional white space.
std::string_view trim_ows(std::string_view s) noexcept;

// The value of hex digit c, or -1.
constexpr int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr bool is_hex_digit(unsigned char c) noexcept { return hex_value(c) >= 0; }
// Appends the low `digits` hex digits of v, most significant first.
void append_hex(std::string& out, std::uint64_t v, int digits, bool upper = false);

// A decimal number of digits only (no sign, no blanks) that fits 64 bits.
bool parse_uint(std::string_view s, std::uint64_t& out) noexcept;

// RFC 9110 tchar: the bytes of a token (field names, methods, parameters).
constexpr bool is_token_char(unsigned char c) noexcept {
    if (is_alnum(c)) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~': return true;
        default: return false;
    }
}
// True when s is one token: not empty, tchar only.
bool is_token(std::string_view s) noexcept;

// True when the comma-separated list holds `token`, items trimmed of optional
// white space and compared without regard to ASCII case.
bool has_token(std::string_view list, std::string_view token) noexcept;

}  // namespace platform::text
