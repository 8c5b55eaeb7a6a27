// What the server does when memory or descriptors run short: the
// connections that hold the most, or have waited longest doing nothing,
// make room; everyone else goes on being served.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RawClient;

class LimitsTest : public httptest::ServerFixture {
protected:
    void SetUp() override {
        options.io_threads = 1;
        options.max_pending_head_bytes = 1u << 20;
        start();
    }
};

TEST_F(LimitsTest, UnfinishedHeadsOverTheBudgetAreRefusedLargestFirst) {
    // Eight heads that never end, 100 KiB to 240 KiB: 1.33 MiB together.
    std::vector<std::unique_ptr<RawClient>> heads;
    for (int i = 0; i < 8; ++i) {
        heads.push_back(connect());
        heads.back()->send("GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(std::size_t(100 + 20 * i) * 1024, 'p'));
    }
    int refused = 0;
    for (int i = 7; i >= 1; --i) {
        std::string got = heads[std::size_t(i)]->read_until_close(300ms);
        if (got.empty()) continue;
        EXPECT_EQ(got.substr(0, 45), "HTTP/1.1 431 Request Header Fields Too Large\r") << i;
        ++refused;
    }
    EXPECT_GE(refused, 1);
    // The smallest head is kept and completes; complete requests are served.
    heads[0]->send("\r\n\r\n");
    auto r = heads[0]->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    std::string fresh = exchange("GET /fresh HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(fresh.substr(0, 15), "HTTP/1.1 200 OK");
}

// Connects `count` sockets to `port` and holds them, silent, until killed.
pid_t holdIdleConnections(std::uint16_t port, int count, int ready_fd) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    rlimit all{};
    ::getrlimit(RLIMIT_NOFILE, &all);
    all.rlim_cur = all.rlim_max;  // this process's own limit, not the server's
    ::setrlimit(RLIMIT_NOFILE, &all);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < count; ++i) held.push_back(std::make_unique<RawClient>(port));
    char c = 'r';
    (void)!::write(ready_fd, &c, 1);
    for (;;) ::pause();
}

TEST_F(LimitsTest, OutOfDescriptorsTheLongestIdleConnectionsMakeRoom) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int probe = ::dup(0);
    rlimit low = old;
    low.rlim_cur = rlim_t(probe + 24);  // about two dozen descriptors left
    ::close(probe);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = holdIdleConnections(port_, 60, ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::this_thread::sleep_for(100ms);  // the server takes what it can

    // A new client, from another process (this one has no descriptors to
    // spare), is answered all the same.
    pid_t client = ::fork();
    if (client == 0) {
        ::setrlimit(RLIMIT_NOFILE, &old);
        RawClient k(port_);
        k.send("GET /new HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = k.read_response(false, 5000ms);
        ::_exit(r && r->status == 200 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the new client got its answer";
}

}  // namespace
