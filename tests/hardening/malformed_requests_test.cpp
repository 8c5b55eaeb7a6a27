// Hostile and ambiguous requests against the whole site: the real router,
// handlers and templates behind the real server. What is ambiguous is refused
// and the connection closed; what is well framed is answered, in order, and a
// request hidden in a body or behind a refusal is never answered.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "site.h"
#include "support/raw_client.h"

namespace {

using hardening::webPort;
using testsupport::RawClient;

const std::string kHost = "Host: x\r\n";
const std::string kNul(1, '\0');
// Sent right behind every hostile request on the same connection. Were it
// ever answered, its title would show.
const std::string kHidden = "GET /api HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kApiTitle = "<title>API · Larkvault</title>";

std::string post(const std::string& fields, const std::string& body) {
    return "POST /u/abc HTTP/1.1\r\n" + kHost + fields + "\r\n" + body;
}

struct Refused {
    std::string name;
    std::string request;
    int status;
};

TEST(MalformedRequests, AmbiguousRequestsAreRefusedAndTheConnectionClosed) {
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::vector<Refused> cases = {
        {"Content-Length with Transfer-Encoding", post("Content-Length: 3\r\n" + chunked, "0\r\n\r\n"), 400},
        {"Transfer-Encoding with Content-Length", post(chunked + "Content-Length: 0\r\n", "0\r\n\r\n"), 400},
        {"two different Content-Lengths", post("Content-Length: 0\r\nContent-Length: 5\r\n", "hello"), 400},
        {"Content-Length with a letter", post("Content-Length: 5x\r\n", "hello"), 400},
        {"folded Transfer-Encoding", post("Transfer-Encoding:\r\n chunked\r\n", "0\r\n\r\n"), 400},
        {"folded ordinary field", "GET /api HTTP/1.1\r\n" + kHost + "X-A: 1\r\n\tmore\r\n\r\n", 400},
        {"space before the colon", post("Transfer-Encoding : chunked\r\n", "0\r\n\r\n"), 400},
        {"tab before the colon", "GET /api HTTP/1.1\r\n" + kHost + "X-A\t: 1\r\n\r\n", 400},
        {"NUL in a name", "GET /api HTTP/1.1\r\n" + kHost + "X-" + kNul + ": 1\r\n\r\n", 400},
        {"vertical tab in a name", "GET /api HTTP/1.1\r\n" + kHost + "X-\vA: 1\r\n\r\n", 400},
        {"NUL in a value", "GET /api HTTP/1.1\r\n" + kHost + "X-A: 1" + kNul + "2\r\n\r\n", 400},
        {"bare CR in a value", "GET /api HTTP/1.1\r\n" + kHost + "X-A: 1\r2\r\n\r\n", 400},
        {"escape byte in a value", "GET /api HTTP/1.1\r\n" + kHost + "X-A: \x1b[31m\r\n\r\n", 400},
        {"bare CR in the Host", "GET /api HTTP/1.1\r\nHost: x\ry\r\n\r\n", 400},
        {"missing Host in HTTP/1.1", "GET /api HTTP/1.1\r\n\r\n", 400},
        {"chunk size that overflows", post(chunked, "10000000000000001\r\na\r\n0\r\n\r\n"), 400},
        {"negative chunk size", post(chunked, "-1\r\na\r\n0\r\n\r\n"), 400},
        {"chunk extension with a NUL", post(chunked, "1;a" + kNul + "b\r\na\r\n0\r\n\r\n"), 400},
        {"chunk extension with a bare CR", post(chunked, "1;a\rb\r\na\r\n0\r\n\r\n"), 400},
        {"chunk size line ended by a bare LF", post(chunked, "1\na\r\n0\r\n\r\n"), 400},
        {"chunk data without its CRLF", post(chunked, "1\r\naX\r\n0\r\n\r\n"), 400},
        {"unknown transfer coding", post("Transfer-Encoding: identity\r\n", ""), 501},
        {"chunked applied twice", post("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"), 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(webPort());
        client.send(c.request + kHidden);
        auto r = client.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->raw;
        EXPECT_EQ(r->header("Connection").value_or(""), "close");
        EXPECT_TRUE(client.closes_within(std::chrono::milliseconds(2000)));
        EXPECT_TRUE(client.buffered().empty()) << "a second answer: " << client.buffered().substr(0, 100);
    }
    hardening::takeLogLines();
}

// What is odd but unambiguous is served, and the connection goes on with the
// next request on it, never with bytes that were body.
struct Served {
    std::string name;
    std::string request;
    int status;
    std::string in_body;        // a text the answer's body holds
    std::string location = {};  // the Location of a redirect
};

TEST(MalformedRequests, WellFramedOddRequestsAreAnsweredInOrder) {
    const std::string hidden_history = "GET /history HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<Served> cases = {
        {"bare LF line ends", "GET /api HTTP/1.1\nHost: x\nX-A: 1\n\n", 200, kApiTitle},
        {"absolute-form target", "GET http://elsewhere.test/api?q=1 HTTP/1.1\r\n" + kHost + "\r\n", 200, kApiTitle},
        // The fix-up redirect keeps the scheme and host the target named: the
        // client that wrote them is the one sent there.
        {"absolute-form target that is redirected", "GET http://elsewhere.test/API HTTP/1.1\r\n" + kHost + "\r\n", 301,
         "<a href=\"http://elsewhere.test/api\">", "http://elsewhere.test/api"},
        // A scheme and an opaque rest have no path to fix: the redirect names
        // the same URL.
        {"authority-form target of a GET", "GET x.test:80 HTTP/1.1\r\n" + kHost + "\r\n", 301, "<a href=\"x.test:80\">",
         "x.test:80"},
        {"request in a body framed by its length",
         "GET /t HTTP/1.1\r\n" + kHost + "Content-Length: " + std::to_string(hidden_history.size()) + "\r\n\r\n" +
             hidden_history,
         200, "<title>Paste text · Larkvault</title>"},
        {"request in a chunked body",
         "POST /t HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n" +
             [&] {
                 char size[16];
                 std::snprintf(size, sizeof size, "%zx", hidden_history.size());
                 return std::string(size);
             }() +
             "\r\n" + hidden_history + "\r\n0\r\n\r\n",
         405, "Method Not Allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(webPort());
        client.send(c.request + kHidden);
        auto first = client.read_response();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, c.status) << first->raw;
        EXPECT_NE(first->body.find(c.in_body), std::string::npos) << first->body;
        EXPECT_EQ(first->header("Location").value_or(""), c.location);
        auto second = client.read_response();
        ASSERT_TRUE(second) << "the connection did not go on";
        EXPECT_EQ(second->status, 200);
        EXPECT_NE(second->body.find(kApiTitle), std::string::npos);
        EXPECT_EQ(second->body.find("<title>My uploads"), std::string::npos);
        EXPECT_FALSE(client.read_response(false, std::chrono::milliseconds(200))) << "a third answer came";
    }
}

TEST(MalformedRequests, ConnectWithAnAuthorityReachesTheErrorPage) {
    hardening::takeLogLines();
    RawClient client(webPort());
    client.send("CONNECT x.test:443 HTTP/1.1\r\nHost: x.test:443\r\n\r\n");
    auto r = client.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(r->body.find("<title>Not found · Larkvault</title>"), std::string::npos);
    bool logged = false;
    auto lines = hardening::takeLogLines();
    for (const auto& l : lines)
        logged |= l.find("Not Found: ") != std::string::npos && l.find("x.test:443") != std::string::npos;
    EXPECT_TRUE(logged) << ::testing::PrintToString(lines);
}

// One refusal among many good requests on other connections changes nothing
// for them.
TEST(MalformedRequests, RefusalsDoNotDisturbOtherConnections) {
    RawClient keep(webPort());
    for (int i = 0; i < 50; ++i) {
        RawClient bad(webPort());
        bad.send(post("Content-Length: 1\r\nContent-Length: 2\r\n", "ab") + kHidden);
        auto refused = bad.read_response();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        keep.send("GET /res/small.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        auto ok = keep.read_response();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->body, "small file\n");
    }
}

}  // namespace
