#pragma once
// The functions that every page template may call.

#include <cstdint>

#include "platform/template/value.h"

namespace larkvault::webcontroller::templates {

// "bgPatternCount" (the clock's nanoseconds modulo 16, as uint8) and
// "debugMode" (the debug_mode setting at the time of the call).
extern const platform::tmpl::FuncMap funcMap;

// The background pattern number for a signed count of nanoseconds since
// 1970: the remainder keeps the count's sign and wraps into 8 bits, so
// clocks before 1970 give 241..255 or 0.
std::uint8_t bgPatternCountAt(std::int64_t unixNanos);

}  // namespace larkvault::webcontroller::templates
