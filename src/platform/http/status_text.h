#pragma once
#include <string_view>

namespace platform::http {

// The standard reason phrase of an HTTP status ("Not Found"), or the empty
// text for a code without one.
std::string_view status_text(int status) noexcept;

}  // namespace platform::http
