// Requests sent as raw bytes through a real server, so that no client
// normalises the path first: whatever the target holds, nothing outside the
// tree comes back.
#include <gtest/gtest.h>

#include <string>

#include "platform/fileserver/fileserver.h"
#include "platform/http/server.h"
#include "resource_tree.h"
#include "support/http_exchange.h"

namespace {

using testsupport::Answer;
using testsupport::parse_answer;
using testsupport::raw_exchange;

// The suite shares one tree, one file handler and one running server through static pointers; the
// tests only read from them, so their order does not matter.
class TraversalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new fstest::ResourceTree;
        files_ = new platform::fileserver::DirServer(tree_->root);
        server_ = new platform::http::Server([](platform::http::ResponseWriter& w, const platform::http::Request& r) {
            // The part after "/res" is the file path, as a route parameter would give it.
            if (r.path.rfind("/res", 0) != 0) {
                w.write_header(404);
                return;
            }
            // Dropping four characters keeps the slash: "/res/css/app.css" is served as
            // "/css/app.css".
            files_->serve(w, r, std::string_view(r.path).substr(4));
        });
        std::string err;
        // Port 0 lets the system choose a free port, which the tests read back through port(); a
        // true result from listen means failure, with the reason in err.
        ASSERT_FALSE(server_->listen("127.0.0.1", 0, &err)) << err;
        server_->start();
    }
    static void TearDownTestSuite() {
        // Serving stops before files_ is deleted, because the callback uses it.
        server_->stop();
        delete server_;
        delete files_;
        delete tree_;
    }

    static Answer get(const std::string& target) {
        return parse_answer(
            raw_exchange(server_->port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    }

    static fstest::ResourceTree* tree_;
    static platform::fileserver::DirServer* files_;
    static platform::http::Server* server_;
};

fstest::ResourceTree* TraversalTest::tree_ = nullptr;
platform::fileserver::DirServer* TraversalTest::files_ = nullptr;
platform::http::Server* TraversalTest::server_ = nullptr;

TEST_F(TraversalTest, TargetsStayInsideTheTree) {
    struct Case {
        std::string target;
        int status;
        const char* body;  // nullptr: not checked
    };
    // Leading ".." segments have nothing above the root to remove, so the first passwd row finds
    // R/etc/passwd. Encoded dots and slashes follow the same rule, and a backslash is part of a
    // name. A zero byte or an overlong name ends in 500, not 404.
    const Case cases[] = {
        {"/res/../secret.txt", 404, "404 page not found\n"},
        {"/res/../../etc/passwd", 200, "inside\n"},  // the tree's own etc/passwd
        {"/res/%2e%2e/secret.txt", 404, nullptr},
        {"/res/%2E%2E%2Fsecret.txt", 404, nullptr},
        {"/res/.%2e/.%2e/etc/passwd", 200, "inside\n"},
        {"/res//..//..//etc//passwd", 200, "inside\n"},
        {"/res/..\\secret.txt", 404, nullptr},
        {"/res/%5c..%5csecret.txt", 404, nullptr},
        {"/res/..%5c..%5csecret.txt", 404, nullptr},
        {"/res/css/app.css%00.png", 500, nullptr},
        {"/res/%00../secret.txt", 500, nullptr},
        {"/res/" + std::string(100 * 1024, 'a'), 500, nullptr},
        {[] {
             std::string s = "/res";
             for (int i = 0; i < 20000; ++i) s += "/%2e%2e";
             return s + "/secret.txt";
         }(),
         404, nullptr},
        {"/res/css/app.css", 200, "body{}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.substr(0, 80));
        auto a = get(c.target);
        EXPECT_EQ(a.status, c.status);
        // Runs for each row, so a row with no expected body still shows that the content of
        // secret.txt did not come back.
        EXPECT_EQ(a.body.find("SECRET"), std::string::npos);
        if (c.body) {
            EXPECT_EQ(a.body, c.body);
        }
    }
}

TEST_F(TraversalTest, RawNulByteIsRefused) {
    using namespace std::string_literals;
    // The s suffix makes a std::string that keeps the zero byte; as a C string the request would
    // stop at app.css.
    auto raw = raw_exchange(server_->port(),
                            "GET /res/css/app.css\0/../secret.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"s);
    auto a = parse_answer(raw);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(raw.find("SECRET"), std::string::npos);
}

// Bodies leave through the server's file path: whole files, single ranges and
// the parts of a multi-range answer.
TEST_F(TraversalTest, BodiesThroughTheServer) {
    auto whole = get("/res/hundred.txt");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 100u);
    EXPECT_EQ(whole.headers.value("Content-Length"), "100");

    // extra goes before the empty line that closes the head, so each header passed in must carry
    // its own CRLF.
    auto exchange = [](const std::string& extra) {
        return parse_answer(raw_exchange(
            server_->port(), "GET /res/hundred.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n"));
    };
    // Both ends of a range count: 10-19 is ten bytes, and the digits start again at offset 10.
    auto one = exchange("Range: bytes=10-19\r\n");
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body, "0123456789");

    // 98-99 are the last two of 100 bytes, "89"; the length covers the part headers and boundaries
    // too.
    auto parts = exchange("Range: bytes=0-1,98-99\r\n");
    EXPECT_EQ(parts.status, 206);
    EXPECT_EQ(std::to_string(parts.body.size()), parts.headers.value("Content-Length"));
    EXPECT_NE(
        parts.body.find("Content-Range: bytes 98-99/100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89\r\n--"),
        std::string::npos);

    // The relative Location works under whatever prefix the tree is mounted: from /res/css it
    // leads to /res/css/, and the query is kept.
    auto dir = get("/res/css?x=1");
    EXPECT_EQ(dir.status, 301);
    EXPECT_EQ(dir.headers.value("Location"), "css/?x=1");
}

}  // namespace
