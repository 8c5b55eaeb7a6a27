// Temporary accept failures: the server backs off, logs, and recovers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using platform::http::Request;
using platform::http::ResponseWriter;

// Runs out of descriptors for `hold` while a client connects; returns the
// server's standard error meanwhile and whether the client was then served.
std::pair<std::string, bool> out_of_descriptors_for(platform::http::Server& server, std::chrono::milliseconds hold) {
    // The client socket exists before descriptors run out; only the server's
    // accept needs a new one.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);

    testing::internal::CaptureStderr();
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    int lowest_free = ::dup(fd);
    ::close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest_free);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);  // completes in the backlog
    std::this_thread::sleep_for(hold);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    const std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    std::string got;
    char buf[512];
    while (got.find("\r\n\r\nok") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    ::close(fd);
    return {testing::internal::GetCapturedStderr(), got.find("\r\n\r\nok") != std::string::npos};
}

// The retry waits in the order logged.
std::vector<std::string> retry_waits(const std::string& err, const std::string& line) {
    std::vector<std::string> waits;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) {
        std::size_t from = at + line.size();
        waits.push_back(err.substr(from, err.find('\n', from) - from));
    }
    return waits;
}

// The wait is 5 ms, doubling after each further failure up to 1 s, and
// starts again at 5 ms once a connection was accepted.
TEST(ServerAccept, RunningOutOfDescriptorsBacksOffAndRecovers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers open descriptors of their own and die when none are left";
#endif
    platform::http::Server server([](ResponseWriter& w, const Request&) { w.write("ok"); });
    ASSERT_FALSE(server.listen("127.0.0.1", 0));
    server.start();
    const std::string line = "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(server.port()) +
                             ": accept4: too many open files; retrying in ";

    auto [err, served] = out_of_descriptors_for(server, 3000ms);
    EXPECT_TRUE(served) << "served once descriptors are back";
    const std::vector<std::string> doubling = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                                               "160ms", "320ms", "640ms", "1s"};
    auto waits = retry_waits(err, line);
    ASSERT_GE(waits.size(), doubling.size() + 1) << err;
    for (std::size_t i = 0; i < waits.size(); ++i)
        EXPECT_EQ(waits[i], i < doubling.size() ? doubling[i] : "1s") << "retry " << i;
    // Each line starts with the local date and time.
    ASSERT_GT(err.size(), 20u);
    EXPECT_EQ(err.substr(19, 1), " ");
    EXPECT_EQ(err.substr(20, 19), "http: Accept error:");

    // After a success the next run of failures starts from 5 ms again.
    auto [again, served_again] = out_of_descriptors_for(server, 100ms);
    EXPECT_TRUE(served_again);
    waits = retry_waits(again, line);
    ASSERT_FALSE(waits.empty()) << again;
    EXPECT_EQ(waits[0], "5ms");
    server.stop();
}

}  // namespace
