/*
 * Serves scripted HTTP answers on a loopback socket, with one detached thread per connection.
 * run() accepts and hands each connection to serve(), which collects a request head, lets the
 * handler choose a FakeAnswer, writes its bytes and then keeps, closes, stalls or floods the
 * connection. stop() reaches those threads through stopping_, through a pipe they poll beside
 * their socket, and by shutting down the descriptors in fds_. open_ counts the connections still
 * running, and the stop() call that does the work waits for it to reach zero.
 */
#include "support/fake_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/text/ascii.h"

namespace testsupport {
namespace {

// With port 0 the kernel picks a free port, so the number is read back with getsockname() and
// handed out through `bound`.
int listenOn(std::uint16_t port, int* bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("fake back-end: socket: " + std::string(std::strerror(errno)));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0) {
        // Saved first, because close() may overwrite errno before the message is built.
        int e = errno;
        ::close(fd);
        throw std::runtime_error("fake back-end: cannot listen: " + std::string(std::strerror(e)));
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    return fd;
}

// send() may take only part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE that would end the
// test process.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// "GET /x HTTP/1.1" and the header lines; false when the request line does
// not have that shape.
bool parseHead(const std::string& head, FakeRequest& req) {
    std::size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    // For "GET /x HTTP/1.1" s1 is 3 and s2 is 6, so the target is the 2 characters from 4. Without
    // a first space the second search starts at npos and finds nothing either.
    std::size_t s1 = line.find(' '), s2 = line.find(' ', s1 == std::string::npos ? s1 : s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return false;
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    // The caller cuts the head before its blank line, so the last header has no CRLF after it;
    // lineEnd then becomes npos and ends the loop.
    while (lineEnd != std::string::npos) {
        std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string h = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        std::size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::size_t v = h.find_first_not_of(' ', colon + 1);
        req.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
    }
    return true;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (platform::text::equal_fold(k, name)) return v;
    return {};
}

bool FakeRequest::hasHeader(std::string_view name) const {
    for (const auto& h : headers)
        if (platform::text::equal_fold(h.first, name)) return true;
    return false;
}

// Content-Length is always added from the body's size, so `headers` should not bring one of its
// own.
std::string httpAnswer(int status, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string s = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& [k, v] : headers) s += k + ": " + v + "\r\n";
    s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    s += body;
    return s;
}

std::string gzip(std::string_view data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets a single deflate() call with Z_FINISH complete the stream; the
    // string is cut to total_out afterwards.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The socket listens before any thread starts, so port() and url() are valid on return, and
// clients can already connect even when start() is left for later.
FakeBackend::FakeBackend(Handler handler, Options options) : handler_(std::move(handler)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake back-end: pipe2");
    listenFd_ = listenOn(options.port, &port_);
    if (options.start) start();
}

// stop() has to come first: the threads poll these descriptors until they end.
FakeBackend::~FakeBackend() {
    stop();
    ::close(listenFd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string FakeBackend::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeBackend::start() {
    acceptor_ = std::thread([this] { run(); });
}

void FakeBackend::run() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (stopping_.load()) return;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        // Counted before the thread exists, so that stop(), once the acceptor is joined, cannot
        // miss a connection whose thread has yet to run.
        ++open_;
        {
            std::lock_guard<std::mutex> lock(mu_);
            fds_.insert(fd);
        }
        std::thread([this, fd] {
            serve(fd);
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Removed before close(), since the kernel may give the same number to the next
                // accepted connection, which stop() must find in the set.
                fds_.erase(fd);
            }
            ::close(fd);
            // The last use of the object by this thread: at zero stop() returns and the destructor
            // may go on.
            --open_;
        }).detach();
    }
}

// Only the first call does the work; a later one returns at once. The byte in the pipe is never
// read, so it stays readable and wakes every poll, present or future. A handler must not call
// this, because its own connection would keep open_ above zero.
void FakeBackend::stop() {
    if (stopping_.exchange(true)) return;
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
    // Joined before the shutdown loop, so that no new descriptor can enter fds_ behind it.
    if (acceptor_.joinable()) acceptor_.join();
    {
        // Unblocks sends into a peer that no longer reads.
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Connection threads see the wake-up in their polls and end.
    while (open_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Whatever the peer sends meanwhile is read and dropped, which is how its close gets noticed
// behind unread data. A failed poll or recv counts as the end too.
bool FakeBackend::waitForStopOrPeer(int fd, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stopping_.load()) return true;
        // Worked out anew each round: with ms = 50 and data arriving after 30, the next poll waits
        // about 20. A negative ms gives poll -1, which is no limit.
        int left = ms < 0 ? -1
                          : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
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

// `in` outlives each request: bytes that arrived after a head stay there and start the next one,
// so pipelined requests are answered in order.
void FakeBackend::serve(int fd) {
    std::string in;
    for (;;) {
        std::size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (stopping_.load() || p[1].revents) return;
            char buf[8192];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;  // the client closed its end
            in.append(buf, static_cast<std::size_t>(n));
            if (in[0] == '\x16') return;  // a TLS handshake: refuse it at once
        }
        FakeRequest req;
        bool parsed = parseHead(in.substr(0, end), req);
        // For "GET / HTTP/1.1" with no headers `end` is 14, and 18 bytes go, including the blank
        // line.
        in.erase(0, end + 4);
        if (!parsed) return;
        // Runs on the connection's thread with no lock held, so a handler used by several
        // connections must guard its own state.
        FakeAnswer a = handler_(req);
        if (a.delay_ms > 0 && waitForStopOrPeer(fd, a.delay_ms)) return;
        if (!sendAll(fd, a.bytes)) return;
        switch (a.after) {
            case FakeAnswer::Keep: break;
            case FakeAnswer::Close: return;
            case FakeAnswer::Hang: waitForStopOrPeer(fd, -1); return;
            case FakeAnswer::Endless:
                // sendAll() blocks once the peer stops reading; the shutdown in stop() makes it
                // fail and so ends the loop.
                while (!stopping_.load())
                    if (!sendAll(fd, a.repeat)) return;
                return;
        }
    }
}

}  // namespace testsupport
