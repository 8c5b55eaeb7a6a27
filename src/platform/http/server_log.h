#pragma once
// The HTTP server's own messages on standard error: each line starts with the
// local "YYYY/MM/DD HH:MM:SS " and goes out in one write.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/text/errno.h"

namespace platform::http {

void log_server_error(std::string_view message);

// The local-time line prefix for now: "2026/12/23 08:02:37 ".
std::string local_time_prefix();

// A duration written the way Go prints one: "5ms", "1s", "1.5s", "250µs".
std::string go_duration(std::chrono::nanoseconds d);

// strerror text in lower case at the start, as Go spells system errors:
// "address already in use".
using platform::text::errno_text;

}  // namespace platform::http
