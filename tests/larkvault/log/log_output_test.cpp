// Log lines on an output that does not take them: requests that log wait,
// each on its own, while the server answers everyone else; once the output
// drains every line arrives whole and in the order it was logged.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "larkvault/log/log.h"
#include "platform/http/server.h"
#include "support/raw_client.h"

namespace larkvault::log {
namespace {

using namespace std::chrono_literals;
using testsupport::RawClient;

class UndrainedOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        SetOutputForTesting(fds_[1]);
        platform::http::ServerOptions options;
        options.io_threads = 1;  // one loop: a request stuck on its line must not stall it
        server_ = std::make_unique<platform::http::Server>(
            [this](platform::http::ResponseWriter& w, const platform::http::Request& r) {
                if (r.path == "/log") {
                    // Two lines a request, long enough that a few fill the pipe.
                    const int n = ++logged_;
                    calls_.push_back(n);  // one loop thread: the order of the calls
                    Info("first %d %s", n, std::string(2000, 'a'));
                    calls_.push_back(-n);
                    Info("second %d %s", n, std::string(2000, 'b'));
                    ++answered_logging_;
                }
                w.write("ok");
            },
            options);
        ASSERT_FALSE(server_->listen("127.0.0.1", 0));
        server_->start();
    }
    void TearDown() override {
        server_.reset();
        SetOutputForTesting(STDOUT_FILENO);
        if (fds_[0] >= 0) close(fds_[0]);
        close(fds_[1]);
    }
    std::unique_ptr<RawClient> send(const std::string& path) {
        auto c = std::make_unique<RawClient>(server_->port());
        c->send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        return c;
    }

    int fds_[2] = {-1, -1};
    std::unique_ptr<platform::http::Server> server_;
    std::atomic<int> logged_{0};
    std::atomic<int> answered_logging_{0};
    std::vector<int> calls_;  // n for a first line, -n for a second
};

TEST_F(UndrainedOutput, OnlyRequestsThatLogWaitAndEveryLineComesWholeInOrder) {
    constexpr int kLogging = 100;  // ~400 KB of lines: far more than the pipe holds
    std::vector<std::unique_ptr<RawClient>> logging;
    for (int i = 0; i < kLogging; ++i) logging.push_back(send("/log"));
    while (logged_.load() < kLogging) std::this_thread::sleep_for(1ms);
    EXPECT_LT(answered_logging_.load(), kLogging) << "the pipe is full: some wait for their lines";

    // Requests that log nothing are answered meanwhile, on every loop.
    for (int i = 0; i < 20; ++i) {
        auto c = send("/quiet");
        auto r = c->read_response(false, 10s);
        ASSERT_TRUE(r) << "request " << i;
        EXPECT_EQ(r->body, "ok");
    }

    // The reader comes back: everything arrives, then every logging request is answered.
    std::string out;
    std::thread reader([&] {
        char buf[65536];
        const std::size_t want = std::size_t(kLogging) * 2;
        std::size_t lines = 0;
        while (lines < want) {
            ssize_t n = read(fds_[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
            lines = std::size_t(std::count(out.begin(), out.end(), '\n'));
        }
    });
    for (auto& c : logging) {
        auto r = c->read_response(false, 20s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "ok");
    }
    reader.join();

    // Whole lines, in the order of the calls that logged them.
    std::vector<int> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(out.data() + start, end - start);
        ASSERT_EQ(line.substr(0, 12), "vivar [INF] ") << line.substr(0, 60);
        const bool first = line.find(": first ") != std::string_view::npos;
        const auto at = line.find(first ? ": first " : ": second ");
        ASSERT_NE(at, std::string_view::npos) << line.substr(0, 60);
        const auto rest = line.substr(at + (first ? 8 : 9));
        const int n = std::stoi(std::string(rest.substr(0, rest.find(' '))));
        EXPECT_EQ(rest.substr(rest.find(' ') + 1), std::string(2000, first ? 'a' : 'b')) << "line " << n << " is cut";
        lines.push_back(first ? n : -n);
    }
    EXPECT_EQ(start, out.size());
    EXPECT_EQ(lines, calls_);
}

}  // namespace
}  // namespace larkvault::log
