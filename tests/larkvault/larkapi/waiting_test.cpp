// Back-end exchanges made from requests of the HTTP server: the request's
// task waits, the loop's one thread goes on serving everyone else.
#include <dirent.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "larkvault/larkapi/client_options.h"
#include "larkvault/larkapi/request.h"
#include "larkvault/larkapi/transfer.h"
#include "platform/http/server.h"
#include "support/fake_backend.h"
#include "support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using larkvault::larkapi::get;
using testsupport::FakeAnswer;
using testsupport::FakeBackend;
using testsupport::FakeRequest;
using testsupport::RawClient;

int fdCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n - 1;  // less the one opendir holds
}

int threadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

class WaitingRequests : public ::testing::Test {
protected:
    void SetUp() override {
        larkvault::larkapi::detail::setExchangeLimit(limit);
        platform::http::ServerOptions options;
        options.io_threads = 1;  // one loop thread for everyone
        options.on_loop_setup = larkvault::larkapi::prepareLoop;
        server = std::make_unique<platform::http::Server>(
            [this](platform::http::ResponseWriter& w, const platform::http::Request& r) {
                if (r.path == "/wait") {
                    auto answer = get(hang.url() + "/x");
                    w.write(answer.error.empty() ? "answered" : "failed");
                } else {
                    w.write("hello");
                }
            },
            options);
        ASSERT_FALSE(server->listen("127.0.0.1", 0));
        server->start();
    }
    void TearDown() override {
        server.reset();
        larkvault::larkapi::detail::setExchangeLimit(larkvault::larkapi::detail::kDefaultExchangeLimit);
    }
    std::unique_ptr<RawClient> send(const std::string& path) {
        auto c = std::make_unique<RawClient>(server->port());
        c->send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        return c;
    }

    std::chrono::milliseconds limit{3000};
    FakeBackend hang{[](const FakeRequest&) { return FakeAnswer{"", FakeAnswer::Hang}; }};
    std::unique_ptr<platform::http::Server> server;
};

TEST_F(WaitingRequests, ABackendThatNeverAnswersHoldsUpNoOtherRequest) {
    {
        auto warm = send("/hello");
        ASSERT_TRUE(warm->read_response());
    }
    const int threads = threadCount();
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 8; ++i) waiting.push_back(send("/wait"));
    while (hang.accepted() < 8) std::this_thread::sleep_for(1ms);
    // The fake back-end has a thread per connection; the server none per wait.
    EXPECT_LE(threadCount(), threads + 8);
    // Every exchange is under way and the one thread is free: other requests
    // are answered long before any of the waiting ones.
    for (int i = 0; i < 20; ++i) {
        auto c = send("/hello");
        auto r = c->read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "hello");
    }
    EXPECT_EQ(hang.open(), 8) << "no exchange has ended yet";
    for (auto& c : waiting) {
        auto r = c->read_response(false, 10s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "failed") << "the exchange's time bound ends it";
    }
}

TEST_F(WaitingRequests, AClientThatLeavesWhileItsRequestWaitsLeavesNoDescriptor) {
    limit = 500ms;
    larkvault::larkapi::detail::setExchangeLimit(limit);
    {
        auto warm = send("/hello");  // the loop's own descriptors exist before counting
        ASSERT_TRUE(warm->read_response());
    }
    const int before = fdCount();
    for (int i = 0; i < 4; ++i) {
        auto c = send("/wait");
        while (hang.accepted() < i + 1) std::this_thread::sleep_for(1ms);
    }  // each client gone at once
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((hang.open() > 0 || fdCount() > before) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hang.open(), 0);
    EXPECT_LE(fdCount(), before);
    auto after = send("/hello");
    auto r = after->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hello");
}

// Clients that close (or half-close) while their requests wait on a back-end
// that never answers, with an exchange bound far longer than the test: each
// exchange is cancelled as its client goes, the back-end sees every
// connection closed and the descriptors come back, long before the bound.
TEST_F(WaitingRequests, ClientsThatLeaveCancelTheirExchangesAtOnce) {
    limit = 120s;
    larkvault::larkapi::detail::setExchangeLimit(limit);
    {
        auto warm = send("/hello");
        ASSERT_TRUE(warm->read_response());
    }
    const int before = fdCount();
    int sent = 0;
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "half-closed" : "closed");
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 50; ++i) clients.push_back(send("/wait"));
        sent += 50;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (hang.accepted() < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(hang.accepted(), sent) << "every exchange is under way";
        // All leave at once; nothing here opens a descriptor until they are gone.
        if (half)
            for (auto& c : clients) ::shutdown(c->fd(), SHUT_WR);
        else
            clients.clear();
        while (hang.open() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(hang.open(), 0) << "every exchange was given up";
        clients.clear();
        while (fdCount() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_LE(fdCount(), before);
    }
    auto after = send("/hello");
    auto r = after->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hello");
}

}  // namespace
