#pragma once
// HTML escaping of plain text.
#include <string>
#include <string_view>

namespace platform::text {

// "&", "<", ">", "\"" and "'" as "&amp;", "&lt;", "&gt;", "&#34;" and "&#39;";
// every other byte unchanged. Safe in element content and in quoted
// attribute values.
void append_html_escaped(std::string& out, std::string_view text);
std::string html_escape(std::string_view text);

}  // namespace platform::text
