// The answer delay suspends the request, not its loop: with one loop thread,
// a request still waiting does not hold up another connection's request, and
// stopping the server ends a wait that has not run out.
#include "backend/delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/http/server.h"
#include "support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using platform::http::Request;
using platform::http::ResponseWriter;

TEST(BackendDelay, AWaitingRequestLeavesTheLoopFree) {
    platform::http::ServerOptions opt;
    opt.io_threads = 1;
    platform::http::Server server(
        [](ResponseWriter& w, const Request& r) {
            backend::pause_for(r.target == "/slow" ? std::chrono::milliseconds(1h) : 0ms);
            w.write(r.target);
        },
        opt);
    ASSERT_FALSE(server.listen("127.0.0.1", 0));
    server.start();

    testsupport::RawClient slow(server.port());
    ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_FALSE(slow.read_response(false, 200ms)) << "answered before its delay";

    struct Case {
        const char* target;
    } cases[] = {{"/a"}, {"/b"}, {"/c"}};
    for (const auto& c : cases) {
        testsupport::RawClient other(server.port());
        ASSERT_TRUE(other.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto res = other.read_response();
        ASSERT_TRUE(res) << c.target << " waited behind /slow";
        EXPECT_EQ(res->body, c.target);
    }
    server.stop();  // returns although /slow's hour has not passed
    EXPECT_FALSE(slow.read_response(false, 200ms));
}

}  // namespace
