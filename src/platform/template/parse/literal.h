// Go-syntax literals inside actions: quoted strings, characters and numbers.
#pragma once

#include <string>
#include <string_view>

#include "platform/template/parse/node.h"

namespace platform::tmpl::parse {

// Unquotes "..." or `...`; false on a bad escape.
bool unquote_string(std::string_view quoted, std::string& out);
// Fills a number node from its text (a number or a 'c' character
// constant); returns an error message, empty on success.
std::string read_number(NumberNode& n, bool is_char);

}  // namespace platform::tmpl::parse
