/*
 * Hands the identifier unchanged to the platform's escaper and returns its result.
 */
#include "larkvault/larkapi/path_segment.h"

#include "platform/url/escape.h"

namespace larkvault::larkapi {

std::string escapeSegment(std::string_view id) { return platform::url::path_escape_segment(id); }

}  // namespace larkvault::larkapi
