#pragma once
// UTF-8 encoding of one code point, for every layer that builds text from
// escapes or code points.
#include <string>

namespace platform::fmt {

// Appends the UTF-8 of cp; a surrogate or a value past U+10FFFF is written
// as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace platform::fmt
