#pragma once
// The one fake back-end of the tests: a scriptable HTTP/1.1 server on a
// loopback port, on plain POSIX sockets so that a test decides every byte and
// every stall: any status and body, broken-off bodies, redirect chains,
// answers that come late, never or never end. One thread per connection;
// stop() ends them all.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct FakeRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header of that name (any case), or empty.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

// What the back-end does with one request.
struct FakeAnswer {
    std::string bytes;  // written as they are
    // Then: read the next request; close; read and ignore everything until
    // the peer closes; or write `repeat` over and over until the peer stops
    // taking it.
    enum After { Keep, Close, Hang, Endless } after = Keep;
    int delay_ms = 0;         // waited before writing; a peer that closes meanwhile ends the connection
    std::string repeat = {};  // for Endless
};

// A complete HTTP/1.1 answer with Content-Length.
std::string httpAnswer(int status, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});
std::string gzip(std::string_view data);

class FakeBackend {
public:
    using Handler = std::function<FakeAnswer(const FakeRequest&)>;
    struct Options {
        std::uint16_t port = 0;  // 0: a free one
        bool start = true;       // accept on a thread of its own from the start
    };

    explicit FakeBackend(Handler handler) : FakeBackend(std::move(handler), Options{}) {}
    FakeBackend(Handler handler, Options options);
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    std::string url() const;  // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }  // connections accepted so far
    int open() const { return open_.load(); }          // connections not yet closed

    void start();  // run() on a background thread
    // Accepts on the calling thread until stop() (for a process of its own).
    void run();
    // Ends the accept loop and every connection, and waits for them.
    void stop();

private:
    void serve(int fd);
    // True when stop() came or the peer closed within `ms` (-1: no limit).
    bool waitForStopOrPeer(int fd, int ms);

    Handler handler_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};  // written by stop() to wake every poll
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::mutex mu_;
    std::set<int> fds_;  // open connections, shut down by stop()
    std::thread acceptor_;
};

}  // namespace testsupport
