#include "fault_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace hardening {
namespace {

int listen_on(std::uint16_t port, std::uint16_t* bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0) {
        int e = errno;
        ::close(fd);
        throw std::runtime_error("listen: " + std::string(std::strerror(e)));
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

std::string record(std::string_view id) {
    return R"({"id":")" + std::string(id) +
           R"(","file_name":"fault.txt","date_upload":1,"date_last_view":2,"days_valid":30,)"
           R"("file_size":5,"views":1,"mime_type":"text/plain","description":"","mime_image":"/res/img/mime/text.png",)"
           R"("thumbnail":""})";
}

std::string answer(int status, std::string_view reason, std::string_view extra_headers, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" + std::string(extra_headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A small gzip stream that inflates to `size` zero bytes.
std::string gzip_of_zeros(std::size_t size) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(64 * 1024, '\0');
    std::string out;
    char buf[65536];
    for (std::size_t fed = 0;;) {
        std::size_t take = std::min(zeros.size(), size - fed);
        fed += take;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(take);
        int flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        if (rc == Z_STREAM_END || flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

}  // namespace

FaultBackend::FaultBackend(std::string upstream, std::uint16_t port)
    : upstream_(std::move(upstream)), bomb_(gzip_of_zeros(std::size_t(16) << 20)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    // A port that was free a moment ago: connecting to it is refused.
    int dead = listen_on(0, &dead_port_);
    ::close(dead);
    listen_fd_ = listen_on(port, &port_);
}

FaultBackend::~FaultBackend() {
    stop();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void FaultBackend::start() {
    acceptor_ = std::thread([this] { run(); });
}

void FaultBackend::run() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (stopping_.load()) return;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        ++open_;
        {
            std::lock_guard<std::mutex> lock(mu_);
            fds_.insert(fd);
        }
        std::thread([this, fd] {
            serve(fd);
            {
                std::lock_guard<std::mutex> lock(mu_);
                fds_.erase(fd);
            }
            ::close(fd);
            --open_;
        }).detach();
    }
}

void FaultBackend::stop() {
    if (stopping_.exchange(true)) return;
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
    if (acceptor_.joinable()) acceptor_.join();
    {
        // Unblocks sends into a peer that no longer reads.
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Connection threads see the wake-up in their polls and end.
    while (open_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool FaultBackend::wait_for_stop_or_peer(int fd, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stopping_.load()) return true;
        int left = ms < 0 ? -1
                          : int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
        if (ms >= 0 && left <= 0) return false;
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, left) < 0 && errno != EINTR) return true;
        if (p[1].revents) return true;
        if (p[0].revents) {
            char buf[4096];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
        }
    }
}

void FaultBackend::serve(int fd) {
    std::string in;
    for (;;) {
        std::size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (stopping_.load() || p[1].revents) return;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, std::size_t(n));
        }
        std::string head = in.substr(0, end);
        in.erase(0, end + 4);
        // "GET <target> HTTP/1.1"
        std::size_t sp1 = head.find(' ');
        std::size_t sp2 = head.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return;
        std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t at = target.find("/file/");
        std::string id;
        if (at != std::string::npos) {
            id = target.substr(at + 6);
            if (std::size_t slash = id.find('/'); slash != std::string::npos) id.resize(slash);
        }
        std::string fault = id.substr(0, id.find('-'));

        if (fault == "slow") {
            if (wait_for_stop_or_peer(fd, 1000)) return;
            fault = "ok";
        }
        if (fault == "refuse") {
            if (!send_all(fd, answer(302, "Found",
                                     "Location: http://127.0.0.1:" + std::to_string(dead_port_) + "/x\r\n", "")))
                return;
        } else if (fault == "hang") {
            wait_for_stop_or_peer(fd, -1);
            return;
        } else if (fault == "headstop" || fault == "cut") {
            std::string part = fault == "cut" ? record(id).substr(0, 20) : "{";
            if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n" + part))
                return;
            if (fault == "headstop") wait_for_stop_or_peer(fd, -1);
            return;
        } else if (fault == "endless") {
            if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[")) return;
            const std::string chunk(64 * 1024, '1');
            while (!stopping_.load())
                if (!send_all(fd, chunk)) return;
            return;
        } else if (fault == "bomb") {
            if (!send_all(fd, answer(200, "OK", "Content-Type: application/json\r\nContent-Encoding: gzip\r\n", bomb_)))
                return;
        } else if (fault == "garbage") {
            send_all(fd, std::string("\x00\xff\x10 not a status line\r\n\r\n", 25));
            return;
        } else if (fault == "loop") {
            if (!send_all(fd, answer(302, "Found", "Location: " + target + "\r\n", ""))) return;
        } else if (fault == "html") {
            if (!send_all(fd, answer(500, "Internal Server Error", "Content-Type: text/html\r\n",
                                     "<html><body>Internal error</body></html>")))
                return;
        } else if (!upstream_.empty()) {
            if (!send_all(fd, answer(302, "Found", "Location: " + upstream_ + "/file/" + id + "/info\r\n", ""))) return;
        } else {
            if (!send_all(fd, answer(200, "OK", "Content-Type: application/json\r\n", record(id)))) return;
        }
    }
}

}  // namespace hardening
