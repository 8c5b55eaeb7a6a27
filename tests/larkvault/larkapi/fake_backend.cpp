/*
 * Runs a small HTTP/1.1 server on the loopback address that answers each request with whatever
 * bytes the test's handler returns. One thread accepts connections and starts another thread for
 * each of them, which cuts request heads out of the stream, calls the handler and writes its
 * answer. Handlers therefore run on connection threads, possibly several at once, and must lock
 * what they share with the test. Both kinds of thread poll for at most 50 ms at a time, so that
 * they notice when the destructor asks them to stop.
 */
#include "fake_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace larkapi_test {
namespace {

// Header names are compared without regard to case. The casts matter because std::tolower is
// undefined for negative values, which a plain char may hold.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return; otherwise SIGPIPE would end the test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Gives the first match, and an empty string if there is none. Use hasHeader to tell a missing
// header from an empty one.
std::string FakeRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalFold(k, name)) return v;
    return {};
}

bool FakeRequest::hasHeader(std::string_view name) const {
    for (const auto& h : headers)
        if (equalFold(h.first, name)) return true;
    return false;
}

// For status 200 and body {} this gives the status line "HTTP/1.1 200 X", the extra headers,
// "Content-Length: 2", a blank line and the body.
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
    // The buffer has room for the worst case, so a single deflate call with Z_FINISH completes the
    // stream.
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

FakeBackend::FakeBackend(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one, which is read back below.
    // Listening starts before the constructor returns, so a client can connect at once.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 256) != 0)
        throw std::runtime_error("fake back-end: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeBackend::~FakeBackend() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // The acceptor must end before the listening socket is closed and the connection threads are
    // collected; after that, no new thread can be added.
    acceptor_.join();
    ::close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(mu_);
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
}

std::string FakeBackend::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeBackend::acceptLoop() {
    for (;;) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) < 0 || stopping_) return;
        if (!(p.revents & POLLIN)) continue;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        // Counted before the thread starts, so that serve cannot lower open_ before it was raised.
        ++accepted_;
        ++open_;
        std::lock_guard<std::mutex> g(mu_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeBackend::serve(int fd) {
    std::string buffer;
    bool hang = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        if (stopping_) break;
        if (ready <= 0) continue;
        char chunk[8192];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;  // the client closed its end
        // After a Hang answer, input is still read and thrown away, because that is how the
        // client's close is noticed.
        if (hang) continue;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (buffer[0] == '\x16') break;  // a TLS handshake: refuse it at once
        std::size_t end;
        bool close = false;
        // One read may hold several requests, or part of one; the remainder stays in the buffer.
        // Requests are taken to end at the blank line, without a body.
        while (!hang && !close && (end = buffer.find("\r\n\r\n")) != std::string::npos) {
            std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            FakeRequest req;
            std::size_t lineEnd = head.find("\r\n");
            std::string line = head.substr(0, lineEnd);
            std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
            req.method = line.substr(0, s1);
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters
            // from position 4.
            req.target = line.substr(s1 + 1, s2 - s1 - 1);
            while (lineEnd != std::string::npos) {
                std::size_t start = lineEnd + 2;
                lineEnd = head.find("\r\n", start);
                std::string h = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
                std::size_t colon = h.find(':');
                if (colon == std::string::npos) continue;
                std::size_t v = h.find_first_not_of(' ', colon + 1);
                req.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
            }
            FakeAnswer a = handler_(req);
            writeAll(fd, a.bytes);
            hang = a.after == FakeAnswer::Hang;
            close = a.after == FakeAnswer::Close;
        }
        if (close) break;
    }
    ::close(fd);
    --open_;
}

}  // namespace larkapi_test
