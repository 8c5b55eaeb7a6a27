#pragma once
// Whatever a loop's readiness set names: a server's connection, or a
// descriptor watched for other code (EventLoop::watch). One dispatch for all.
#include <cstdint>

namespace platform::loop {

struct Watched {
    virtual ~Watched() = default;
    virtual void on_event(std::uint32_t events) = 0;  // epoll's bits
    bool registered = false;                          // false once it left the set; a batch skips it
};

}  // namespace platform::loop
