#pragma once
// A limit on the TLS handshake of a new connection. libcurl's connect limit
// covers the TCP connect and the TLS handshake together; this watch starts
// its clock when the TCP connection stands and aborts the transfer when the
// handshake has not finished within the limit.
#include <curl/curl.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <vector>

namespace larkvault::larkapi::detail {

class HandshakeWatch {
public:
    explicit HandshakeWatch(std::chrono::milliseconds limit) : limit_(limit) {}
    // Installs the watch on `h` for the next transfer.
    void attach(CURL* h, bool tls);
    bool timedOut() const { return timedOut_; }
    // Looks at the handshake now (for transfers driven without progress
    // calls); true once the limit has passed.
    bool expired() { return progress(this, 0, 0, 0, 0) != 0; }

private:
    struct Socket {
        curl_socket_t fd;
        sockaddr_storage peer;
    };
    static curl_socket_t open(void* self, curlsocktype purpose, curl_sockaddr* addr);
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    bool connected() const;

    std::chrono::milliseconds limit_;
    CURL* handle_ = nullptr;
    bool tls_ = false;
    bool timedOut_ = false;
    std::vector<Socket> sockets_;
    std::optional<std::chrono::steady_clock::time_point> connectedAt_;
};

}  // namespace larkvault::larkapi::detail
