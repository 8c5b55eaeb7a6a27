#pragma once
#include <string>
#include <string_view>

namespace platform::router {

// The cleaning used before the case-insensitive lookup: the result begins
// with "/", runs of "/" become one, "." segments go, ".." removes the segment
// before it without climbing above the root. The result ends in "/" when `p`
// was longer than two characters and ended in "/", or ended in a "." segment
// (unless the result is "/" itself). An empty path becomes "/".
std::string clean_path(std::string_view p);

// The cleaning of a redirect location's path: the same segment rules, and a
// trailing "/" survives only when `p` ended in one.
std::string clean_location_path(std::string_view p);

}  // namespace platform::router
