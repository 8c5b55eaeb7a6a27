#pragma once
// The little JSON the stand-in back-end needs: writing string literals, and
// reading back the flat objects it writes as metadata.
#include <map>
#include <string>
#include <string_view>

namespace backend::json {

// Appends `s` as a JSON string literal. Invalid UTF-8 becomes U+FFFD, and
// "<", ">" and "&" are written as \u escapes so the text is inert in HTML.
void append_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// Reads one JSON object whose values are strings, numbers, booleans or null.
// Strings are decoded; every other value keeps its literal text. Nested
// objects or arrays, trailing bytes or any syntax error give false.
bool parse_flat_object(std::string_view text, std::map<std::string, std::string>& out);

}  // namespace backend::json
