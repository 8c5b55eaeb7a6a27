#pragma once
#include <ctime>
#include <string>

namespace platform::http {

// The IMF-fixdate form used by the Date header: "Wed, 23 Dec 2026 08:02:37 GMT".
std::string format_http_date(std::time_t t);

// format_http_date of the current second, cached per thread.
const std::string& current_http_date();

}  // namespace platform::http
