#pragma once
// Slash-separated request paths: cleaning, last element, and writing a path
// back as a relative URL reference.
#include <string>
#include <string_view>

namespace platform::fileserver {

// The rooted, lexically shortest form of "/" + `path`: runs of "/" become
// one, "." elements go, ".." removes the element before it and never climbs
// above the root, and no trailing "/" remains except for the root itself.
std::string clean_path(std::string_view path);

// The last element, trailing slashes ignored: "b" for "/a/b/", "/" for "/".
std::string_view base_name(std::string_view path);

// Percent-encodes `path` so that it reads back as the same path: letters,
// digits, "-._~" and "$&+,/:;=@" stay, everything else ("?", "#", "%",
// spaces, non-ASCII bytes) becomes %XX.
std::string escape_path(std::string_view path);

// `path` as a relative reference: escaped, with "./" in front when its first
// segment holds a ":" so that it cannot be taken for a scheme.
std::string relative_ref(std::string_view path);

}  // namespace platform::fileserver
