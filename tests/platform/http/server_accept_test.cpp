// Temporary accept failures: the server backs off, logs, and recovers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using platform::http::Request;
using platform::http::ResponseWriter;

TEST(ServerAccept, RunningOutOfDescriptorsBacksOffAndRecovers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers open descriptors of their own and die when none are left";
#endif
    platform::http::Server server([](ResponseWriter& w, const Request&) { w.write("ok"); });
    ASSERT_FALSE(server.listen("127.0.0.1", 0));
    server.start();
    const std::string port = std::to_string(server.port());

    // The client socket exists before descriptors run out; only the server's
    // accept needs a new one.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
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
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);  // completes in the backlog
    std::this_thread::sleep_for(60ms);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    const std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    std::string got;
    char buf[512];
    while (got.find("\r\n\r\nok") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    ::close(fd);
    std::string err = testing::internal::GetCapturedStderr();
    server.stop();

    EXPECT_NE(got.find("\r\n\r\nok"), std::string::npos) << "served once descriptors are back: " << got;
    const std::string line =
        "http: Accept error: accept tcp 127.0.0.1:" + port + ": accept4: too many open files; retrying in ";
    EXPECT_NE(err.find(line + "5ms\n"), std::string::npos) << err;
    EXPECT_NE(err.find(line + "10ms\n"), std::string::npos) << err;
    EXPECT_NE(err.find(line + "20ms\n"), std::string::npos) << err;
    // Each line starts with the local date and time.
    ASSERT_GT(err.size(), 20u);
    EXPECT_EQ(err.substr(19, 1), " ");
    EXPECT_EQ(err.substr(20, 19), "http: Accept error:");
}

}  // namespace
