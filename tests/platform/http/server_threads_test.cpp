// Handlers that wait, throw, or lose their client: each affects only its
// own connection.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/socket.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/task/task.h"
#include "test_server.h"

// Named and external, so that the trace can show it: noipa, because an
// optimiser's copy for a constant argument (".constprop") is a local symbol,
// which a trace cannot name.
[[gnu::noipa]] void httptest_failing_step(int depth);
// A thrower of its own, so that one request's trace cannot pass for another's.
[[gnu::noipa]] void httptest_failing_after_wait(int depth) {
    // Each level adds a frame with this function's name: a call with 2 goes through 1 to 0 and
    // throws three frames deep, so the name is there for a trace to show.
    if (depth == 0) throw std::runtime_error("late boom");
    httptest_failing_after_wait(depth - 1);
    asm volatile("");
}

[[gnu::noipa]] void httptest_failing_step(int depth) {
    if (depth == 0) throw std::runtime_error("boom");
    httptest_failing_step(depth - 1);
    asm volatile("");  // keeps the recursion from becoming a loop
}

namespace {

using namespace std::chrono_literals;
using platform::http::Request;
using platform::http::ResponseWriter;
using testsupport::RawClient;

// Threads of this process, from /proc.
std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        // Entries for threads are named by number, so skipping names that start with a dot leaves
        // out just "." and "..".
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// A wait the way a request's code waits on something outside its
// connection: its task is suspended until the gate opens from elsewhere.
class TaskGate {
public:
    platform::task::Event::Outcome wait() {
        EXPECT_NE(platform::task::Task::current(), nullptr) << "handlers run as tasks";
        return open_.wait();
    }
    void open() { open_.set(); }

private:
    platform::task::Event open_;
};

class ThreadsTest : public httptest::ServerFixture {
protected:
    void SetUp() override {
        options.io_threads = 1;  // one loop: a waiting handler must not stall it
        extra = [this](ResponseWriter& w, const Request& r) {
            if (r.path == "/block") {
                ++blocked;
                gate.wait();
                w.write("released");
            } else if (r.path == "/block-noted") {
                ++blocked;
                if (gate.wait() == platform::task::Event::Outcome::cancelled) ++cancelled;
                w.write("released");
            } else if (r.path == "/watch") {
                // Code outside the server watching a descriptor of its own on
                // the loop's readiness set, its task waiting meanwhile.
                using platform::task::EventLoop;
                platform::task::Event readable;
                auto watch = EventLoop::current()->watch(watched[0], EventLoop::readable, [&](unsigned events) {
                    if (events & EventLoop::readable) readable.set();
                });
                ++blocked;
                if (readable.wait() == platform::task::Event::Outcome::set) {
                    char c = 0;
                    if (::read(watched[0], &c, 1) == 1) w.write(std::string("read ") + c);
                }
            } else if (r.path == "/wait-then-throw") {
                ++blocked;
                gate.wait();
                httptest_failing_after_wait(2);
            } else if (r.path == "/throw") {
                httptest_failing_step(2);
            } else if (r.path == "/throw-after-write") {
                w.write("partial");
                w.flush();
                throw std::runtime_error("late boom");
            } else if (r.path == "/big") {
                ++big_started;
                std::string chunk(64 * 1024, 'b');
                for (int i = 0; i < 256 && w.write(chunk); ++i) {}
            } else if (r.path == "/stream") {
                std::string chunk(64 * 1024, 'x');
                int i = 0;
                while (w.write(chunk) && ++i < 100000) {}
                stream_failed = i < 100000;
                stream_done.set();
            } else {
                return false;
            }
            return true;
        };
        ASSERT_EQ(::pipe2(watched, O_CLOEXEC | O_NONBLOCK), 0);
        start();
    }
    void TearDown() override {
        gate.open();
        ServerFixture::TearDown();
        ::close(watched[0]);
        ::close(watched[1]);
    }
    int watched[2] = {-1, -1};
    TaskGate gate;
    platform::task::Event stream_done;  // a thread waits on it
    std::atomic<int> blocked{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> big_started{0};
    std::atomic<bool> stream_failed{false};
};

TEST_F(ThreadsTest, WaitingHandlersDoNotStallOtherConnections) {
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(connect());
        waiting.back()->send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    while (blocked.load() < 4) std::this_thread::sleep_for(1ms);
    const std::size_t threads = thread_count();
    // Every handler waits; new connections are still read and answered by
    // the one loop thread, and no thread was added for the waits.
    for (int i = 0; i < 3; ++i) {
        auto c = connect();
        c->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = c->read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(thread_count(), threads);
    gate.open();
    for (auto& c : waiting) {
        auto r = c->read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "released");
    }
}

// A client that closes or half-closes its connection while its request waits
// on something other than the socket: the wait ends at once as cancelled,
// whether the client left before the wait began or during it. A request
// whose client is still there waits on.
TEST_F(ThreadsTest, AClientThatLeavesCancelsTheWaitOfItsRequest) {
    struct Case {
        const char* name;
        bool half;          // shutdown(SHUT_WR) rather than close
        bool before_wait;   // gone with the request's own bytes
    };
    const Case cases[] = {
        {"closed while waiting", false, false},
        {"half-closed while waiting", true, false},
        {"closed right after sending", false, true},
        {"half-closed right after sending", true, true},
    };
    auto staying = connect();
    staying->send("GET /block-noted HTTP/1.1\r\nHost: x\r\n\r\n");
    while (blocked.load() < 1) std::this_thread::sleep_for(1ms);
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        const int before = blocked.load();
        client->send("GET /block-noted HTTP/1.1\r\nHost: x\r\n\r\n");
        if (!c.before_wait)
            while (blocked.load() == before) std::this_thread::sleep_for(1ms);
        if (c.half)
            ::shutdown(client->fd(), SHUT_WR);
        else
            client.reset();
        ++expected;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (cancelled.load() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(cancelled.load(), expected);
    }
    gate.open();
    auto r = staying->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "released");
    EXPECT_EQ(cancelled.load(), expected) << "the request whose client stayed was not cancelled";
}

TEST_F(ThreadsTest, ADescriptorWatchedOnTheLoopWakesItsTaskAndHoldsUpNoOne) {
    auto watching = connect();
    watching->send("GET /watch HTTP/1.1\r\nHost: x\r\n\r\n");
    while (blocked.load() < 1) std::this_thread::sleep_for(1ms);
    auto other = connect();
    other->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(other->read_response()) << "the one loop serves others meanwhile";
    ASSERT_EQ(::write(watched[1], "x", 1), 1);
    auto r = watching->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "read x");
}

TEST_F(ThreadsTest, ClientsThatStopReadingHoldNoThreadAndDelayNoOne) {
    // One request is served before counting, so that threads started by then are part of the
    // baseline.
    auto warm = connect();
    warm->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(warm->read_response());
    const std::size_t threads = thread_count();
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(connect());
        // A small receive buffer holds little of the answer, so the handler's writes back up
        // early.
        int small = 4096;
        ::setsockopt(stalled.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        stalled.back()->send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");  // 16 MiB, never read
    }
    while (big_started.load() < 10) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 20; ++i) {
        auto c = connect();
        c->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = c->read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(thread_count(), threads);
}

TEST_F(ThreadsTest, ThrowingHandlerIsLoggedAndOnlyItsConnectionCloses) {
    auto other = connect();
    other->send("GET /before HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(other->read_response());

    testing::internal::CaptureStderr();
    auto c = connect();
    // The client's own local address is the peer address the server logs.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(c->fd(), reinterpret_cast<sockaddr*>(&local), &len);
    c->send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = c->read_until_close();
    // The capture ends once the connection has closed, so this relies on the server logging the
    // throw before it closes.
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(got, "");  // nothing had been sent, nothing more is
    EXPECT_TRUE(c->saw_close());
    std::string addr = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    // "YYYY/MM/DD HH:MM:SS http: panic serving ADDR: boom\n" and the trace.
    ASSERT_GT(err.size(), 20u) << err;
    // Date, time and the space after them take 20 characters: slashes at 4 and 7, a space at 10,
    // colons at 13 and 16. The message starts at 20.
    for (size_t i : {4u, 7u}) EXPECT_EQ(err[i], '/') << err;
    EXPECT_EQ(err.substr(10, 1), " ");
    EXPECT_EQ(err.substr(13, 1) + err.substr(16, 1), "::");
    std::string first_line = "http: panic serving " + addr + ": boom\n";
    EXPECT_EQ(err.substr(20, first_line.size()), first_line) << err;
    EXPECT_EQ(err.substr(20 + first_line.size(), 1), "\t") << "a trace follows";
    EXPECT_NE(err.find("httptest_failing_step"), std::string::npos) << "the trace is the thrower's: " << err;
    // Bounds the whole entry: 64 KiB for the trace and 200 bytes for the line before it.
    EXPECT_LE(err.size(), 64u * 1024 + 200);

    // The connection opened before goes on being served.
    other->send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = other->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(ThreadsTest, EachRequestOnALoopKeepsItsOwnThrowTrace) {
    testing::internal::CaptureStderr();
    auto waiting = connect();
    waiting->send("GET /wait-then-throw HTTP/1.1\r\nHost: x\r\n\r\n");
    while (blocked.load() < 1) std::this_thread::sleep_for(1ms);
    // Another request on the same loop thread throws and is logged meanwhile.
    auto other = connect();
    other->send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    other->read_until_close();
    // Opened only after the /throw connection has closed, which fixes the order of the two log
    // entries: /throw first, the waiting request second.
    gate.open();
    waiting->read_until_close();
    std::string err = testing::internal::GetCapturedStderr();
    std::size_t first = err.find("http: panic serving");
    // With no first entry, npos + 1 wraps to 0 and this search fails too, so the one ASSERT below
    // covers both.
    std::size_t second = err.find("http: panic serving", first + 1);
    ASSERT_NE(second, std::string::npos) << err;
    // The waiting request's trace is its own thrower's, taken after its wait.
    EXPECT_NE(err.find("httptest_failing_after_wait", second), std::string::npos) << err.substr(second);
    EXPECT_EQ(err.find("httptest_failing_step", second), std::string::npos) << "not the other request's trace";
}

TEST_F(ThreadsTest, WhatWasSentBeforeAThrowStaysSent) {
    testing::internal::CaptureStderr();
    auto c = connect();
    c->send("GET /throw-after-write HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = c->read_until_close();
    std::string err = testing::internal::GetCapturedStderr();
    // 7 is the chunk's length, the seven letters of "partial".
    EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n\r\n7\r\npartial\r\n"), std::string::npos) << got;
    // A zero-length chunk ends a chunked body; without it the client can tell that the answer was
    // cut off.
    EXPECT_EQ(got.find("0\r\n\r\n"), std::string::npos) << "the answer must not look complete";
    EXPECT_NE(err.find("late boom"), std::string::npos);
}

TEST_F(ThreadsTest, ClientGoneMidAnswerFailsTheWritesOnly) {
    {
        auto c = connect();
        c->send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
        char buf[1024];
        // Receiving something shows that the answer is under way. At most 1024 bytes are taken
        // from a stream of 64 KiB chunks.
        ASSERT_GT(::recv(c->fd(), buf, sizeof buf, 0), 0);
    }  // closed with unread data: the server's writes now fail (no SIGPIPE)
    stream_done.wait();
    EXPECT_TRUE(stream_failed.load());
    auto c = connect();
    c->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = c->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(ThreadsTest, WaitingConnectionsHoldNoThread) {
    std::vector<std::unique_ptr<RawClient>> clients;
    auto hello = connect();  // the loop has served a request before counting
    hello->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(hello->read_response());
    const std::size_t before = thread_count();
    for (int i = 0; i < 200; ++i) {
        clients.push_back(connect());
        clients.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(clients.back()->read_response());  // then idle, kept alive
    }
    // These fill indexes 200 to 399 and stop inside a header value. The "1" and blank line sent
    // later complete it as "X-Half: 1".
    for (int i = 0; i < 200; ++i) {
        clients.push_back(connect());
        clients.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Half: ");  // inside its header
    }
    // Gives the server time to read the partial requests before threads are counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(thread_count(), before + 2);
    // And all of them are still served.
    for (int i = 200; i < 400; ++i) clients[size_t(i)]->send("1\r\n\r\n");
    // Answers are read only after all 200 requests have been completed, so many can be pending at
    // once.
    for (int i = 200; i < 400; ++i) {
        auto r = clients[size_t(i)]->read_response();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200);
    }
}

TEST_F(ThreadsTest, StopClosesIdleConnections) {
    auto idle = connect();
    idle->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle->read_response());
    // TearDown calls stop() again on the same server, so a second call has to be harmless.
    server_->stop();
    EXPECT_TRUE(idle->closes_within(3000ms));
}

}  // namespace
