#pragma once
// HTML escaping of plain text.
#include <string>
#include <string_view>

namespace platform::text {

// What escaping makes of a NUL byte. A browser shows U+FFFD for one in text,
// and the template language's html writes that; elsewhere it is kept.
enum class HtmlNul : bool { Keep, Replace };

// "&", "<", ">", "\"" and "'" as "&amp;", "&lt;", "&gt;", "&#34;" and "&#39;";
// every other byte unchanged but NUL, as `nul` says. Safe in element content
// and in quoted attribute values.
void append_html_escaped(std::string& out, std::string_view text, HtmlNul nul = HtmlNul::Keep);
std::string html_escape(std::string_view text);

}  // namespace platform::text
