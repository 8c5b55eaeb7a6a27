// Small byte and text helpers shared by the escaper's readers and escapers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fmt/utf8.h"

namespace platform::tmpl::escape {

inline bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a byte that passes is_hex_digit. 'b' and 'B' both give 11, but any other byte falls to
// the last line and gives a meaningless number, such as 9 for '@'.
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// The space characters of HTML: space, tab, line feed, form feed, return.
inline bool is_html_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// Bytes of multi-byte characters pass through unchanged, so lower-casing never alters the length
// of a text.
inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
  // Equal lengths let one index serve both views; two empty views are equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

// Decodes one UTF-8 sequence at s[i]; returns its length (1 for an invalid
// byte, with *valid false) and the code point.
inline std::size_t decode_rune(std::string_view s, std::size_t i, char32_t* cp, bool* valid) {
  // Reads as unsigned, since a plain char may be negative from 0x80 on. The caller must pass i <
  // s.size().
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  *valid = true;
  if (c0 < 0x80) {
    *cp = c0;
    return 1;
  }
  std::size_t n = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, so they are invalid, like a stray continuation
  // byte.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
    *cp = c0 & 0x1F;
    min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    *cp = c0 & 0x0F;
    min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    *cp = c0 & 0x07;
    min = 0x10000;
  } else {
    *valid = false;
    *cp = 0xFFFD;
    return 1;
  }
  // Checked before the loop so that b(k) stays inside s.
  if (i + n > s.size()) {
    *valid = false;
    *cp = 0xFFFD;
    return 1;
  }
  // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) {
      *valid = false;
      *cp = 0xFFFD;
      return 1;
    }
    *cp = (*cp << 6) | (b(k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates and values past the last
  // code point.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) {
    *valid = false;
    *cp = 0xFFFD;
    return 1;
  }
  return n;
}

using platform::fmt::append_utf8;

}  // namespace platform::tmpl::escape
