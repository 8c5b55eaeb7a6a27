#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// The IMF-fixdate form used by the Date header: "Wed, 23 Dec 2026 08:02:37 GMT".
std::string format_http_date(std::time_t t);

// format_http_date of the current second, cached per thread.
const std::string& current_http_date();

// Accepts the preferred form, the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form
// ("Sun Nov  6 08:49:37 1994"). Seconds only: a fraction is dropped. The day
// name is checked for spelling, not against the date.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace platform::http
