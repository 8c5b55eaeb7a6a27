#pragma once
// Internals of the formatter shared by its source files; not for users.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fmt/arg.h"

namespace platform::fmt::detail {

// Flags, width and precision of one verb.
struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plus_v = false, sharp_v = false;  // %+v and %#v
  bool has_width = false, has_prec = false;
  int width = 0, prec = 0;
};

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// One code point from the front of s and its length in bytes; an invalid or
// truncated sequence gives (kRuneError, 1), so every byte is consumed once.
std::pair<char32_t, int> decode_rune(std::string_view s);
std::size_t rune_count(std::string_view s);
// UTF-8 of r; surrogates and values past kMaxRune become kRuneError.
void append_rune(std::string& out, char32_t r);
bool is_print(char32_t r);
bool can_backquote(std::string_view s);
// Double- or single-quoted literal with backslash escapes.
void append_quoted(std::string& out, std::string_view s, char quote, bool ascii_only);
void append_quoted_rune(std::string& out, char32_t r, bool ascii_only);

void append_padding(std::string& out, int n, bool zero);
// Appends text, padded to the width (counted in code points).
void pad(std::string& out, std::string_view text, const Spec& spec);

void format_text(std::string& out, std::string_view s, char32_t verb, const Spec& spec);
void format_integer(std::string& out, std::uint64_t u, bool is_signed, char32_t verb, const Spec& spec);
void format_float(std::string& out, double v, char32_t verb, const Spec& spec);

// The whole text Go's strconv.FormatFloat gives for verb 'e', 'E', 'f', 'g',
// 'G', 'b', 'x' or 'X'; prec < 0 asks for the shortest round-trip digits.
std::string float_text(double v, char verb, int prec);

void print_arg(std::string& out, const Arg& a, char32_t verb, const Spec& spec);

}  // namespace platform::fmt::detail
