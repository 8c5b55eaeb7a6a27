/*
 * Times the TLS handshake from inside libcurl's callbacks. The socket callback records what is
 * opened for a transfer, and the progress check uses those sockets to see when TCP is up, then
 * measures from there. attach() must come before each transfer, since it clears the previous one's
 * state.
 */
#include "larkvault/larkapi/handshake_watch.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace larkvault::larkapi::detail {

void HandshakeWatch::attach(CURL* h, bool tls) {
    handle_ = h;
    tls_ = tls;
    timedOut_ = false;
    sockets_.clear();
    connectedAt_.reset();
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &HandshakeWatch::open);
    // libcurl keeps this raw pointer, so the watch must stay alive and in place while the handle
    // can call back.
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HandshakeWatch::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, tls ? 0L : 1L);
}

curl_socket_t HandshakeWatch::open(void* self, curlsocktype, curl_sockaddr* addr) {
    curl_socket_t fd = ::socket(addr->family, addr->socktype, addr->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    Socket s{fd, {}};
    // The copy is capped at the size of the storage, whatever length libcurl gives.
    std::memcpy(&s.peer, &addr->addr, std::min<std::size_t>(addr->addrlen, sizeof s.peer));
    static_cast<HandshakeWatch*>(self)->sockets_.push_back(s);
    return fd;
}

// Whether one of the sockets opened for this transfer is connected to the
// address it was opened for (a closed descriptor may have been reused).
bool HandshakeWatch::connected() const {
    for (const auto& s : sockets_) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // Fails while a connect is still pending, so that socket is passed over.
        if (::getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        if (peer.ss_family != s.peer.ss_family) continue;
        if (peer.ss_family == AF_INET) {
            auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
            auto* b = reinterpret_cast<const sockaddr_in*>(&s.peer);
            if (a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr) return true;
        } else if (peer.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
            auto* b = reinterpret_cast<const sockaddr_in6*>(&s.peer);
            if (a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0)
                return true;
        }
    }
    return false;
}

int HandshakeWatch::progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<HandshakeWatch*>(p);
    if (!self->tls_ || self->sockets_.empty()) return 0;  // plain HTTP, or a reused connection
    curl_off_t done = 0;
    curl_easy_getinfo(self->handle_, CURLINFO_APPCONNECT_TIME_T, &done);
    // libcurl reports zero here until the handshake is complete.
    if (done > 0) return 0;
    auto now = std::chrono::steady_clock::now();
    if (!self->connectedAt_) {
        // The clock starts at the first check that sees the connection. With a limit of 10 s and a
        // connection seen at 2 s, the first check at or after 12 s aborts.
        if (self->connected()) self->connectedAt_ = now;
        return 0;
    }
    if (now - *self->connectedAt_ >= self->limit_) {
        self->timedOut_ = true;
        // A non-zero return makes libcurl abort the transfer; timedOut_ tells the caller why.
        return 1;
    }
    return 0;
}

}  // namespace larkvault::larkapi::detail
