#pragma once
// The system's text for an errno value, in the form Go's error texts have.
#include <string>

namespace platform::text {

// strerror's text with its first letter in lower case ("no such file or
// directory"), unless the text opens with a word in capitals ("RFS specific
// error"); "unknown error" when the system has none.
std::string errno_text(int err);

}  // namespace platform::text
