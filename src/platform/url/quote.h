#pragma once
#include <string>
#include <string_view>

namespace platform::url {

// `s` as a double-quoted literal for error texts: quotes and backslashes
// escaped, control characters, invalid UTF-8 and invisible code points as
// backslash escapes (\t, \x01, \u00a0), everything else as it is.
std::string quote(std::string_view s);

}  // namespace platform::url
