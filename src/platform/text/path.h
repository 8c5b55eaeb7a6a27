#pragma once
// Lexical cleaning of slash-separated paths.
#include <string>
#include <string_view>

namespace platform::text {

// The shortest path equivalent to `path` by reading alone: runs of "/" become
// one, "." elements go, ".." removes the element before it (above the root of
// a rooted path it is dropped, at the front of a relative one it stays), and
// no trailing "/" remains except for the root. "" becomes ".".
std::string clean_path(std::string_view path);

}  // namespace platform::text
