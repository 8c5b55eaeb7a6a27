#pragma once
// File identifiers inside back-end addresses.
#include <string>
#include <string_view>

namespace larkvault::larkapi {

// Every byte but ALPHA, DIGIT, "-", ".", "_" and "~" as "%XX" (upper-case hex),
// so the identifier stays one path segment.
std::string escapeSegment(std::string_view id);

}  // namespace larkvault::larkapi
