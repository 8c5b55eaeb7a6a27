#pragma once
// The back-end client's part of each event loop.
#include <utility>

namespace platform::task {
class EventLoop;
}

namespace larkvault::larkapi {

// Sets up the loop's multi handle and its descriptors ahead of the loop's
// first exchange, with the pool's idle rules.
void prepareLoop(platform::task::EventLoop& loop);

namespace detail {
// The pool's idle rules, set once for the process (also for callers outside the loops).
void applyPoolLimits();
}  // namespace detail

}  // namespace larkvault::larkapi
