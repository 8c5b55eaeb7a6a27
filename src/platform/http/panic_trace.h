#pragma once
#include <cstddef>
#include <string>

namespace platform::http {

// A readable trace of the calling thread's stack, one frame a line, cut at
// `max_bytes`.
std::string stack_trace(std::size_t max_bytes);

// The same form for frames taken earlier with backtrace(3).
std::string symbolize_frames(void* const* frames, int count, std::size_t max_bytes);

}  // namespace platform::http
