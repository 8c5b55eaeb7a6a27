// Accepting connections: the listening sockets are watched on the first
// loop, and each new connection goes to the next loop in turn.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/connection.h"
#include "platform/http/server_log.h"
#include "platform/http/server_state.h"

namespace platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Connections each loop closes when accepting finds no descriptor left.
constexpr std::size_t kClosedPerLoop = 16;

// Whether a client waits to be accepted. With no descriptor free, accept
// fails even when none does; room is made only for one that does.
bool client_waiting(int listen_fd) {
    pollfd p{listen_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// "127.0.0.1:53422" or "[::1]:53422"; IPv4-mapped addresses as IPv4.
std::string peer_text(const sockaddr_storage& ss) {
    // Sized for the longest IPv6 text, which leaves room for IPv4 as well.
    char host[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
        ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    unsigned port = ntohs(a.sin6_port);
    // A mapped address carries its IPv4 address in the last 4 of its 16 bytes, hence the offset of
    // 12.
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
        ::inet_ntop(AF_INET, reinterpret_cast<const unsigned char*>(&a.sin6_addr) + 12, host, sizeof host);
        return std::string(host) + ":" + std::to_string(port);
    }
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Errors after which accepting is tried again after a delay; on_acceptable treats the others as
// fatal for the listener.
bool is_temporary_accept_error(int err) {
    switch (err) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EAGAIN:
        case EINTR:
        case EPROTO:
        case EPERM:
        case ETIMEDOUT: return true;
        default: return false;
    }
}

}  // namespace

void ServerState::arm_accept(std::size_t index) {
    // A wait fires once, so on_acceptable has to arm the next one. An error, such as a cancelled
    // wait, ends the chain.
    acceptors[index].async_wait(tcp::acceptor::wait_read, [this, index](const boost::system::error_code& ec) {
        if (!ec) on_acceptable(index);
    });
}

void ServerState::on_acceptable(std::size_t index) {
    int listen_fd = acceptors[index].native_handle();
    for (int taken = 0; taken < 64; ++taken) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            accept_delay[index] = 0ms;
            add_connection(fd, peer);
            continue;
        }
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (err == EINTR) continue;
        if (!is_temporary_accept_error(err)) {
            fail("accept tcp " + listen_texts[index] + ": accept4: " + errno_text(err));
            return;
        }
        // 5 ms, doubling after each further failure up to 1 s; a success
        // starts it again.
        auto& delay = accept_delay[index];
        delay = delay.count() == 0 ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1000ms);
        if ((err == EMFILE || err == ENFILE) && client_waiting(listen_fd)) {
            // Out of descriptors: the connections idle longest between
            // requests, then those holding the oldest unfinished heads, make
            // room, so that the client waiting is answered at the next try.
            for (auto& l : loops)
                asio::post(l->ctx, [lp = l.get(), before = accepted] { lp->make_room(kClosedPerLoop, before); });
        }
        log_server_error("http: Accept error: accept tcp " + listen_texts[index] + ": accept4: " + errno_text(err) +
                         "; retrying in " + go_duration(delay));
        auto timer = std::make_shared<asio::steady_timer>(acceptors[index].get_executor(), delay);
        timer->async_wait([this, index, timer](const boost::system::error_code& e) {
            if (!e && acceptors[index].is_open()) on_acceptable(index);
        });
        return;
    }
    arm_accept(index);
}

void ServerState::add_connection(int fd, const sockaddr_storage& peer) {
    int on = 1;
    int period = options.tcp_keepalive_seconds;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (period > 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
    }
    Loop* loop = loops[next_loop++ % loops.size()].get();
    std::shared_ptr<Conn> conn;
    try {
        conn = std::make_shared<Conn>(*this, *loop, fd, peer_text(peer));
        conn->serial = accepted++;
    } catch (const std::bad_alloc&) {
        ::close(fd);
        log_server_error("http: cannot accept a connection: out of memory");
        return;
    }
    // Registered on its own loop's thread; bytes the client already sent
    // wake it at once (edge-triggered registration reports them).
    asio::post(loop->ctx, [loop, conn = std::move(conn)]() mutable { loop->open(std::move(conn)); });
}

}  // namespace platform::http
