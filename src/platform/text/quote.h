#pragma once
// Go-style quoted literals, for error texts and printed values: one table of
// printable code points behind every layer's quoting, so the same text
// quotes the same everywhere.
#include <string>
#include <string_view>

#include "platform/text/unicode.h"  // is_print

namespace platform::text {

// Appends s between `quote` characters ('"' or '\''): the quote and the
// backslash escaped, \a \b \f \n \r \t \v by name, other controls and
// invalid bytes as \xHH, code points that are not printable as \uHHHH or
// \UHHHHHHHH. With ascii_only every non-ASCII code point is escaped too.
void append_quoted(std::string& out, std::string_view s, char quote = '"', bool ascii_only = false);

// s as a double-quoted literal: `a"b` gives `"a\"b"`.
std::string quote(std::string_view s);

// One code point between single quotes: 'x', '\n', '\u00a0'.
void append_quoted_rune(std::string& out, char32_t r, bool ascii_only = false);
std::string quote_rune(char32_t r);

// True when s can stand between backquotes unchanged: valid UTF-8 with no
// control character but tab, no backquote and no byte order mark.
bool can_backquote(std::string_view s) noexcept;

}  // namespace platform::text
