#pragma once
// Byte and text helpers shared by the back-end's parts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backend::text {

// Appends code point `cp` in UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);
// Copies `s`, replacing every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Decodes %XX escapes (and "+" as a blank when asked). False on a bad escape.
bool percent_decode(std::string_view s, bool plus_is_space, std::string& out);
// The decoded value of the first `key` in an application/x-www-form-urlencoded
// query, or nothing when the key is absent or its escapes are bad.
std::optional<std::string> query_value(std::string_view raw_query, std::string_view key);

std::string to_lower(std::string_view s);
std::string_view trim(std::string_view s);

}  // namespace backend::text
