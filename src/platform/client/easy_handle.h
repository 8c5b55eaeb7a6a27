#pragma once
// Easy handles kept for reuse, one free list per thread.
//
// A handle holds options and buffers, never a connection: connections live
// in the cache of the loop's multi handle (loop_multi.h), so a handle is
// made once and serves exchange after exchange, to any host. Whoever takes
// one gets it back into the list by letting it go out of scope; what an
// exchange pointed at (its buffers and callbacks' data) is cleared then.
#include <curl/curl.h>

#include <cstddef>

namespace platform::client {

class EasyHandle {
public:
    // Sets the options that never change; run once on each new handle.
    using Configure = void (*)(CURL*);

    // A handle configured by `configure`, from this thread's list when it has
    // one. Empty (false) when libcurl cannot make one.
    static EasyHandle acquire(Configure configure);

    EasyHandle(EasyHandle&& o) noexcept : easy_(o.easy_), configure_(o.configure_) { o.easy_ = nullptr; }
    EasyHandle& operator=(EasyHandle&&) = delete;
    EasyHandle(const EasyHandle&) = delete;
    ~EasyHandle();

    CURL* get() const { return easy_; }
    explicit operator bool() const { return easy_ != nullptr; }

private:
    EasyHandle(CURL* easy, Configure configure) : easy_(easy), configure_(configure) {}
    CURL* easy_;
    Configure configure_;
};

// Handles waiting on this thread's lists, for tests.
std::size_t freeHandles();

// libcurl's global set-up, once, before the first handle of any kind (a
// loop's multi handle may come first).
void initCurl();

}  // namespace platform::client
