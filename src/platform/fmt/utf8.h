#pragma once
// UTF-8 encoding of one code point, and which code points are printable, for
// every layer that builds text from escapes or code points.
#include <string>

namespace platform::fmt {

// Appends the UTF-8 of cp; a surrogate or a value past U+10FFFF is written
// as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// Letters, marks, numbers, punctuation, symbols and the ASCII space, by the
// Unicode 13.0 tables: what quoting and the JavaScript escaper write as they
// are rather than as escapes.
bool is_printable(char32_t cp);

}  // namespace platform::fmt
