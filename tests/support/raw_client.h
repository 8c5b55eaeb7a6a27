#pragma once
// A raw TCP client for server tests: sends exact bytes and reads exact bytes,
// with no client-side normalisation. Every read has a time limit so that a
// server fault fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// One parsed HTTP response.
struct RawResponse {
    std::string status_line;  // "HTTP/1.1 200 OK"
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;                                          // de-chunked
    std::string raw;                                           // every byte of this response

    // First value of a header (ASCII case ignored), or nullopt.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < k.size() && same; ++i)
                same =
                    std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
            if (same) return v;
        }
        return std::nullopt;
    }
    bool has(std::string_view name) const { return header(name).has_value(); }
};

class RawClient {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultWait{5000};

    // Connects to host:port (IPv4 or IPv6 literal); throws on failure.
    explicit RawClient(std::uint16_t port, const std::string& host = "127.0.0.1") {
        bool v6 = host.find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        int r;
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
            r = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
            r = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (r != 0) {
            int e = errno;
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error("connect: " + std::string(std::strerror(e)));
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int fd() const { return fd_; }

    // Sends all bytes; false when the server has gone.
    bool send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data.remove_prefix(size_t(n));
        }
        return true;
    }

    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

    // Everything until the server closes (or the wait runs out; then
    // saw_close() is false).
    std::string read_until_close(std::chrono::milliseconds wait = kDefaultWait) {
        auto deadline = Clock::now() + wait;
        while (!closed_ && fill(deadline)) {}
        std::string out = std::move(buf_);
        buf_.clear();
        return out;
    }

    // True once the server closed its side (EOF or reset seen).
    bool saw_close() const { return closed_; }

    // Waits up to `wait` for the server to close; false when it stays open.
    bool closes_within(std::chrono::milliseconds wait) {
        auto deadline = Clock::now() + wait;
        while (!closed_ && fill(deadline)) {}
        return closed_;
    }

    // Reads one response. `head_request`: the response to a HEAD carries no
    // body whatever its headers say. Nullopt when no complete response came.
    std::optional<RawResponse> read_response(bool head_request = false, std::chrono::milliseconds wait = kDefaultWait) {
        auto deadline = Clock::now() + wait;
        size_t head_end;
        while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(deadline)) return std::nullopt;
        RawResponse r;
        std::string_view head(buf_.data(), head_end);
        size_t eol = head.find("\r\n");
        r.status_line = std::string(head.substr(0, eol));
        if (r.status_line.size() >= 12) r.status = std::atoi(r.status_line.c_str() + 9);
        while (eol != std::string_view::npos) {
            head.remove_prefix(eol + 2);
            eol = head.find("\r\n");
            std::string_view line = head.substr(0, eol);
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
        }
        size_t pos = head_end + 4;
        bool no_body = head_request || r.status / 100 == 1 || r.status == 204 || r.status == 304;
        auto te = r.header("Transfer-Encoding");
        auto cl = r.header("Content-Length");
        if (no_body) {
        } else if (te && *te == "chunked") {
            for (;;) {
                size_t line_end;
                while ((line_end = buf_.find("\r\n", pos)) == std::string::npos)
                    if (!fill(deadline)) return std::nullopt;
                size_t size = std::stoul(buf_.substr(pos, line_end - pos), nullptr, 16);
                pos = line_end + 2;
                while (buf_.size() < pos + size + 2)
                    if (!fill(deadline)) return std::nullopt;
                r.body.append(buf_, pos, size);
                pos += size + 2;
                if (size == 0) break;
            }
        } else if (cl) {
            size_t n = std::stoul(*cl);
            while (buf_.size() < pos + n)
                if (!fill(deadline)) return std::nullopt;
            r.body = buf_.substr(pos, n);
            pos += n;
        } else {
            // Delimited by the close: seeing it ends the body, not the read.
            while (!closed_)
                if (!fill(deadline) && !closed_) return std::nullopt;
            r.body = buf_.substr(pos);
            pos = buf_.size();
        }
        r.raw = buf_.substr(0, pos);
        buf_.erase(0, pos);
        return r;
    }

    // Bytes read but not yet consumed by read_response.
    const std::string& buffered() const { return buf_; }

private:
    // Reads more into buf_; false on close or when the deadline passes.
    bool fill(Clock::time_point deadline) {
        if (closed_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, int(left));
        if (r <= 0) return false;
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buf_.append(tmp, size_t(n));
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    std::string buf_;
};

}  // namespace testsupport
