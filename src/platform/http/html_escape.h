#pragma once
#include <string>
#include <string_view>

namespace platform::http {

// "&", "<", ">", "\"" and "'" as "&amp;", "&lt;", "&gt;", "&#34;" and "&#39;";
// every other byte unchanged. For text put into HTML by the server itself
// (redirect bodies, listings, fragments).
std::string html_escape(std::string_view text);

}  // namespace platform::http
