#pragma once
// An HTTP/1.0 and HTTP/1.1 server on Boost.Asio/Beast.
//
// Idle and still-reading connections wait in asynchronous reads and hold no
// thread; a request whose header is complete runs its handler on a thread that
// may block. See server.cpp for the connection model.
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/http/handler.h"

namespace platform::http {

struct ServerOptions {
    // Largest request header block accepted; larger ones get 431.
    std::size_t max_header_bytes = (1u << 20) + 4096;
    // Largest request body read into Request::body; larger ones get 413.
    std::uint64_t max_body_bytes = 10u << 20;
    // TCP keep-alive probe period on accepted connections.
    int tcp_keepalive_seconds = 180;
    // Threads running the event loop; 0 means one per core.
    unsigned io_threads = 0;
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
