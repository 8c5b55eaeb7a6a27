#pragma once
// An HTTP/1.0 and HTTP/1.1 server: our own request reader and answer writer
// on one event loop per usable core (platform/loop: each loop keeps its
// connections, and whatever else runs on it watches, in one epoll set).
//
// Idle connections hold no thread and no stack. Each request runs as a task
// (platform::task) on the loop that read it: where it waits (a client that
// reads slowly, a body still arriving, a back-end exchange driven by the same
// loop) the task is suspended and the loop serves other connections, so the
// thread count stays at the number of loops whatever the load. See
// connection.h for a connection's life.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/http/handler.h"

namespace platform::task {
class EventLoop;
}

namespace platform::http {

struct ServerOptions {
    // Largest request header block accepted; larger ones get 431.
    std::size_t max_header_bytes = (1u << 20) + 4096;
    // Largest request body a handler may read through Request::body_reader;
    // reading past it fails. No route of its own is refused for a body.
    std::uint64_t max_body_bytes = UINT64_MAX;
    // Bytes all unfinished request heads together may hold; past it, the
    // connections holding the largest are answered 431 and closed.
    std::size_t max_pending_head_bytes = 64u << 20;
    // TCP keep-alive probe period on accepted connections.
    int tcp_keepalive_seconds = 180;
    // Threads running the event loop; 0 means one per core.
    unsigned io_threads = 0;
    // Called once for each loop before it serves: per-loop state that holds
    // descriptors is set up here (EventLoop::local), with the loop's own,
    // rather than at a moment when descriptors may have run out.
    std::function<void(platform::task::EventLoop&)> on_loop_setup;
};

class Server {
public:
    explicit Server(Handler handler, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens. `address` is a host ("127.0.0.1", "::1") or empty for
    // every local address, IPv4 and IPv6; port 0 lets the kernel choose.
    // The error text names the operation, the address and the reason:
    // "listen tcp :8081: bind: address already in use".
    std::error_code listen(const std::string& address, std::uint16_t port, std::string* error_text = nullptr);

    // The port actually bound (useful after listen with port 0).
    std::uint16_t port() const;

    // Serves until stop() is called or accepting fails for good. Blocks the
    // calling thread. Returns the error text of a fatal failure, or empty.
    std::string serve();

    // Starts serve() on a background thread (for tests).
    void start();

    // Stops accepting, closes connections, and lets serve() return.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
