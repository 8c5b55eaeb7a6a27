#pragma once
// HTTP dates (RFC 7231, section 7.1.1.1).
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform::fileserver {

// The preferred form, always in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t t);

// Accepts the preferred form, the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form
// ("Sun Nov  6 08:49:37 1994"). Seconds only: a fraction is dropped. The day
// name is checked for spelling, not against the date.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace platform::fileserver
