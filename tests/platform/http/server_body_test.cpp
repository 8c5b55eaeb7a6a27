// Request bodies: handlers run as soon as the head is complete and read the
// body if they want it; what they leave is settled before the answer goes
// out, as the usual servers do.
#include <string>

#include "platform/http/request_reader.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using httptest::without_date;
using platform::http::Request;
using platform::http::RequestReader;
using platform::http::ResponseWriter;
using testsupport::RawClient;

class BodyTest : public httptest::ServerFixture {
protected:
    void SetUp() override {
        // Answers without touching the body, so whatever the client sent of it is left for the
        // server to settle. Returning false passes other paths on to the fixture's own answer,
        // which the OPTIONS test below needs.
        extra = [](ResponseWriter& w, const Request& r) {
            if (r.path != "/noread") return false;
            w.write("ok");
            return true;
        };
        start();
    }
};

// One request to /noread and what must become of its connection. The two flags are separate
// because a plain HTTP/1.0 answer closes without saying so: announces_close and stays_open are
// then both false.
struct LeftoverCase {
    std::string name;
    std::string request;   // sent at once, the body in full or not at all
    std::string status;    // the answer's status line
    bool announces_close;  // "Connection: close" in the answer
    bool stays_open;       // a next request on the connection is answered
};

TEST_F(BodyTest, WhatAHandlerLeavesOfTheBody) {
    // 300 KiB is 307200 bytes, 4b000 in hex as the chunked case spells it, and lies above the 256
    // KiB (262144 bytes) up to which a leftover body is read and dropped. The 10 KiB body lies
    // well below.
    const std::string big(300 * 1024, 'b');
    const std::string small(10 * 1024, 's');
    const LeftoverCase cases[] = {
        {"a small body is read and dropped",
         "POST /noread HTTP/1.1\r\nHost: x\r\nContent-Length: 10240\r\n\r\n" + small, "HTTP/1.1 200 OK", false, true},
        {"a chunked body is read and dropped",
         "POST /noread HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK", false, true},
        {"256 KiB or more: answered, then closed",
         "POST /noread HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
         "HTTP/1.1 200 OK", true, false},
        {"HTTP/1.0 closes anyway: nothing read, nothing announced",
         "POST /noread HTTP/1.0\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n", "HTTP/1.0 200 OK",
         false, false},
        {"HTTP/1.0 keep-alive over 256 KiB is told of the close",
         "POST /noread HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(big.size()) +
             "\r\n\r\n",
         "HTTP/1.0 200 OK", true, false},
        {"a chunked body over 256 KiB",
         "POST /noread HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4b000\r\n" + big + "\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK", true, false},
        {"100-continue nobody read: answered at once, then closed",
         "POST /noread HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 70000\r\n\r\n", "HTTP/1.1 200 OK",
         true, false},
        {"a list with 100-continue in it",
         "POST /noread HTTP/1.1\r\nHost: x\r\nExpect: 100-continue, x\r\nContent-Length: 3\r\n\r\n", "HTTP/1.1 200 OK",
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, as most of them end with the server closing it.
        RawClient k(port_);
        k.send(c.request);
        // Some cases announce a body and never send it, so an answer within the time also shows
        // that the server does not wait for those bytes.
        auto r = k.read_response(false, 3000ms);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->raw.substr(0, c.status.size()), c.status);
        EXPECT_EQ(r->raw.find("Connection: close\r\n") != std::string::npos, c.announces_close) << r->raw;
        // The interim answer belongs to reading the body. This handler never reads, so even the
        // cases with an Expect field must get the final answer alone.
        EXPECT_EQ(r->raw.find("100 Continue"), std::string::npos);
        if (c.stays_open) {
            // Sent on the same connection: had the server left body bytes unread, they would be
            // taken for the start of this request and the answer would not be "ok".
            k.send("GET /noread HTTP/1.1\r\nHost: x\r\n\r\n");
            auto next = k.read_response();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, "ok");
        } else {
            EXPECT_TRUE(k.closes_within(3000ms));
        }
    }
}

TEST_F(BodyTest, HundredContinueGoesOutWhenTheBodyIsRead) {
    RawClient k(port_);
    // The head goes out alone and "hello" follows only after the interim answer, as a waiting
    // client would do it. A server that waited for the body before sending 100 Continue would
    // leave both sides stuck until the read times out.
    k.send("OPTIONS * HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    auto interim = k.read_response();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
    k.send("hello");
    auto r = k.read_response();
    ASSERT_TRUE(r);
    // Compared whole, so the answer must also carry no "Connection: close": once the body was
    // read, the connection can be kept.
    EXPECT_EQ(without_date(r->raw), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: X\r\n\r\n");
}

TEST_F(BodyTest, BlankLinesAfterAPostBodyAreSkipped) {
    RawClient k(port_);
    // Content-Length covers just "ab". The CRLF behind it belongs to neither request, and the
    // second answer arrives only if the server steps over it.
    k.send(
        "POST /noread HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab\r\nGET /noread HTTP/1.1\r\nHost: x\r\n\r\n");
    for (int i = 0; i < 2; ++i) {
        auto r = k.read_response();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200) << i;
    }
    // After a GET they are not: the request line must come first.
    std::string got = exchange("GET /noread HTTP/1.1\r\nHost: x\r\n\r\n\r\nGET /noread HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(got.find("400 Bad Request"), std::string::npos) << got;
}

// The reader alone, fed with bytes.
TEST(RequestReader, FramesAHeadItsBodyAndTheNextHead) {
    RequestReader reader(1 << 20);
    const std::string in =
        "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n\r\nGET /b "
        "HTTP/1.1\r\nHost: "
        "x\r\n\r\n";
    // A view into in, shortened by used after each call. The reader reports what it consumed and
    // the caller drops it, so bytes of the next request stay in rest.
    std::string_view rest = in;
    std::size_t used = 0;
    ASSERT_EQ(reader.read_head(rest, used), RequestReader::Head::ready);
    EXPECT_EQ(reader.request().path, "/a");
    // A chunked body has no length known from the head; -1 stands for that.
    EXPECT_EQ(reader.request().content_length, -1);
    rest.remove_prefix(used);
    std::string body;
    for (;;) {
        // Such small steps split the size lines and CRLFs between calls, so the reader must keep
        // its place within the framing. The output limit of one byte can also stop it before it
        // has used all its input. Each call adds to body.
        auto st = reader.read_body(rest.substr(0, 2), used, body, 1);  // two bytes and one out at a time
        rest.remove_prefix(used);
        if (st == RequestReader::Body::end) break;
        ASSERT_NE(st, RequestReader::Body::error);
    }
    EXPECT_EQ(body, "abc");
    EXPECT_EQ(reader.leftover(), RequestReader::Leftover::none);
    // Needed between two requests: it readies the reader for a new head once the body has ended.
    reader.next_request();
    ASSERT_EQ(reader.read_head(rest, used), RequestReader::Head::ready) << "the blank line after a POST is skipped";
    EXPECT_EQ(reader.request().path, "/b");
    // The skipped blank line counts as used too; otherwise the caller would feed those bytes in
    // again.
    EXPECT_EQ(used, rest.size());
}

// The decision is taken from the head alone, before a body byte arrives. A length of 262143 is
// still discarded and 262144 is too large. The wish to close outranks size: 300000 bytes give
// close in plain HTTP/1.0 but too_large with keep-alive. Expect counts in HTTP/1.1 only, so the
// same field with HTTP/1.0 keep-alive gives discard.
TEST(RequestReader, LeftoverRules) {
    using L = RequestReader::Leftover;
    struct Case {
        std::string head;
        L leftover;
        L when_the_answer_closes;  // the handler's answer ends the connection anyway
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", L::none, L::none},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 262143\r\n\r\n", L::discard, L::close},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 262144\r\n\r\n", L::too_large, L::close},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", L::discard, L::close},
        {"POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", L::close, L::close},
        // The request's own wish to close: nothing is read for a next request.
        {"POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 3\r\n\r\n", L::close, L::close},
        {"POST / HTTP/1.0\r\nContent-Length: 300000\r\n\r\n", L::close, L::close},
        {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", L::close, L::close},
        {"POST / HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
         L::discard, L::close},
        {"POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 300000\r\n\r\n", L::too_large, L::close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        RequestReader reader(1 << 20);
        std::size_t used = 0;
        ASSERT_EQ(reader.read_head(c.head, used), RequestReader::Head::ready);
        EXPECT_EQ(reader.leftover(), c.leftover);
        // Asked of the same reader, so the first call must not have changed its state. When the
        // connection ends anyway there is no next request to reach, and reading the rest would be
        // wasted; a request without a body stays none.
        EXPECT_EQ(reader.leftover(true), c.when_the_answer_closes);
    }
}

}  // namespace
