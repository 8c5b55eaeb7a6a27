#pragma once
// Classes of code points, by the Unicode 13.0 tables that
// tools/unicode/make_table.py writes.

namespace platform::text {

// True for code points shown as they are in a quoted literal: the ASCII
// graphic characters and the blank, and outside ASCII everything but
// controls, format characters, separators, surrogates, private use and
// non-characters. Code points Unicode 13.0 left unassigned are not printable.
bool is_print(char32_t r) noexcept;

// True for letters (general category L) and decimal digits (Nd): with '_',
// what a name in a template is made of.
bool is_letter_or_digit(char32_t r) noexcept;

}  // namespace platform::text
