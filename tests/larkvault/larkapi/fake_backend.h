#pragma once
// A scriptable HTTP back-end on a free loopback port, on plain POSIX sockets
// so that it can send exactly the bytes a test needs: any status and body,
// broken-off bodies, redirect chains, answers that never come.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace larkapi_test {

struct FakeRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header of that name (any case), or empty.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

struct FakeAnswer {
    std::string bytes;  // written as they are
    enum After { Keep, Close, Hang } after = Keep;
};

// A complete HTTP/1.1 answer with Content-Length.
std::string httpAnswer(int status, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});
std::string gzip(std::string_view data);

class FakeBackend {
public:
    using Handler = std::function<FakeAnswer(const FakeRequest&)>;
    explicit FakeBackend(Handler handler);
    ~FakeBackend();

    std::string url() const;  // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }  // connections accepted so far
    int open() const { return open_.load(); }          // connections not yet closed

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> connections_;
};

}  // namespace larkapi_test
