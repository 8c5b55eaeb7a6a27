#pragma once
// Whatever a loop's epoll set names: a connection, or a descriptor watched
// for code outside the server (EventLoop::watch). One dispatch for both.
#include <cstdint>

namespace platform::http {

struct Watched {
    virtual ~Watched() = default;
    virtual void on_event(std::uint32_t events) = 0;
    bool registered = false;  // false once it left the set; a batch skips it
};

}  // namespace platform::http
