#pragma once
// Stack traces taken where an exception is thrown, not where it is caught:
// by the time the server catches what a handler threw, the handler's frames
// are gone. While armed on a thread, each throw there records its stack.
#include <cstddef>
#include <string>

namespace platform::http::throw_trace {

void arm() noexcept;
void disarm() noexcept;

// The stack of the last exception thrown on this thread while armed, one
// frame a line, at most `max_bytes`; empty when none was recorded.
std::string last(std::size_t max_bytes);

}  // namespace platform::http::throw_trace
