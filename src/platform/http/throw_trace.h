#pragma once
// Stack traces taken where an exception is thrown, not where it is caught:
// by the time the server catches what a handler threw, the handler's frames
// are gone. While a record is armed for the running task (or, outside tasks,
// the thread), each throw there records its stack into it. Requests share
// their loop's thread, so each keeps a record of its own.
#include <cstddef>
#include <string>

namespace platform::http::throw_trace {

struct Record {
    static constexpr int kMaxFrames = 100;
    bool armed = false;
    int count = 0;
    void* frames[kMaxFrames];
};

// Throws in the running task (or thread) record into `r` from now on.
void arm(Record& r) noexcept;
// Recording stops; what `r` holds stays.
void disarm() noexcept;

// The stack of the last exception recorded in `r`, one frame a line, at
// most `max_bytes`; empty when none was recorded.
std::string last(const Record& r, std::size_t max_bytes);

}  // namespace platform::http::throw_trace
