// Requests the server refuses itself: malformed, ambiguous or too large. Each
// gets its plain-text answer and the connection closes. A bad head never
// reaches a handler; a body that cannot be framed is found once the handler
// has run (handlers run as soon as the head is complete), and its refusal
// takes the place of the handler's answer.
#include <atomic>
#include <string>

#include "test_server.h"

namespace {

using httptest::without_date;
using platform::http::Request;
using platform::http::ResponseWriter;
using testsupport::RawClient;

// The exact bytes of a refusal. It has no Content-Length, so the close marks the end of the body,
// and no Date, so tests can compare it whole. The version is HTTP/1.1 even when the request said
// HTTP/1.0.
std::string plain(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body;
}
// The reason appears twice, in the status line and as the body: bad("invalid header name") begins
// "HTTP/1.1 400 Bad Request: invalid header name" and ends with the same text. Without a reason
// both are just "400 Bad Request".
std::string bad(const std::string& reason = "") {
    std::string t = reason.empty() ? "400 Bad Request" : "400 Bad Request: " + reason;
    return plain(t, t);
}

// Counts the requests that get as far as a handler, and apart from them those for /smuggled, a
// path that the tests only send where it must not be taken as a request. GoogleTest builds a new
// fixture for each test, so both counters start at zero.
class RefusalTest : public httptest::ServerFixture {
protected:
    void SetUp() override {
        // Only counts: returning false leaves the answer to the fixture. It must be set before
        // start, so that no request is served without being counted.
        extra = [this](ResponseWriter&, const Request& r) {
            if (r.path == "/smuggled") ++smuggled;
            ++handled;
            return false;
        };
        start();
    }
    // Atomic because handlers run on the server's threads while the test reads the counters from
    // its own.
    std::atomic<int> handled{0};
    std::atomic<int> smuggled{0};
};

struct RefusalCase {
    std::string name;
    std::string request;
    std::string response;
    // Set for faults in the chunked framing. The handler has been called by then, so the test
    // checks the answer but not the count.
    bool body_fault = false;  // found in the body, after the handler ran
};

TEST_F(RefusalTest, MalformedAndAmbiguousRequests) {
    const std::string host = "Host: x\r\n";
    // Strings with a NUL are built with an explicit length (11 and 12 bytes), as a plain literal
    // would end at the NUL and the request would be cut short. The overlong Content-Length and
    // chunk size do not fit in 64 bits: a parser that let them wrap would arrive at a wrong but
    // plausible length.
    const RefusalCase cases[] = {
        {"missing Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", bad("missing required Host header")},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", bad()},
        {"malformed Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", bad("malformed Host header")},
        {"space before the colon", "GET / HTTP/1.1\r\n" + host + "X-A : 1\r\n\r\n", bad("invalid header name")},
        {"NUL in a name", "GET / HTTP/1.1\r\n" + host + std::string("X-\0A: 1\r\n\r\n", 11),
         bad("invalid header name")},
        {"empty name", "GET / HTTP/1.1\r\n" + host + ": 1\r\n\r\n", bad("invalid header name")},
        {"NUL in a value", "GET / HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n\r\n", 12),
         bad("invalid header value")},
        {"CR in a value", "GET / HTTP/1.1\r\n" + host + "X-A: a\rb\r\n\r\n", bad("invalid header value")},
        {"DEL in a value", "GET / HTTP/1.1\r\n" + host + "X-A: a\x7f\r\n\r\n", bad("invalid header value")},
        {"line without a colon", "GET / HTTP/1.1\r\n" + host + "nocolon\r\n\r\n", bad()},
        {"obsolete line folding", "GET / HTTP/1.1\r\n" + host + "X-A: a\r\n  folded\r\n\r\n", bad()},
        {"Content-Length with Transfer-Encoding",
         "POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         bad()},
        {"two different Content-Lengths",
         "POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", bad()},
        {"Content-Length list", "POST / HTTP/1.1\r\n" + host + "Content-Length: 3, 3\r\n\r\nabc", bad()},
        {"signed Content-Length", "POST / HTTP/1.1\r\n" + host + "Content-Length: +3\r\n\r\nabc", bad()},
        {"huge Content-Length", "POST / HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n",
         bad()},
        {"unknown transfer coding", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n",
         plain("501 Not Implemented", "Unsupported transfer encoding")},
        {"chunked not last", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n",
         plain("501 Not Implemented", "Unsupported transfer encoding")},
        {"Transfer-Encoding twice",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         plain("501 Not Implemented", "Unsupported transfer encoding")},
        {"Transfer-Encoding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         bad()},
        {"chunk size not hex",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         bad("invalid byte in chunk length"), true},
        {"chunk size overflows",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nabc\r\n0\r\n\r\n",
         bad("http chunk length too large"), true},
        {"control byte in a chunk extension",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3;a\x01\r\nabc\r\n0\r\n\r\n",
         bad("invalid chunk extension"), true},
        {"chunk data longer than its size",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n",
         bad("malformed chunked encoding"), true},
        {"invalid escape in the path", "GET /a%zz HTTP/1.1\r\n" + host + "\r\n", bad()},
        {"truncated escape in the path", "GET /a%2 HTTP/1.1\r\n" + host + "\r\n", bad()},
        {"control byte in the target", "GET /a\x01 HTTP/1.1\r\n" + host + "\r\n", bad()},
        {"relative target", "GET a/b HTTP/1.1\r\n" + host + "\r\n", bad()},
        {"two spaces", "GET  / HTTP/1.1\r\n" + host + "\r\n", bad()},
        {"no version", "GET /\r\n" + host + "\r\n", bad()},
        {"lower-case version", "GET / http/1.1\r\n" + host + "\r\n", bad()},
        {"bare CR ends the request line", "GET / HTTP/1.1\r\r\n" + host + "\r\n", bad()},
        {"bad method", "G(T / HTTP/1.1\r\n" + host + "\r\n", bad()},
        {"empty line first", "\r\nGET / HTTP/1.1\r\n" + host + "\r\n", bad()},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n",
         plain("505 HTTP Version Not Supported: unsupported protocol version",
               "505 HTTP Version Not Supported: unsupported protocol version")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on over all cases, so each one compares against its own starting value.
        int before = handled.load();
        RawClient client(port_);
        client.send(c.request);
        // Reading until the close comes before the counter is looked at: by then the server is
        // done with the request, and a handler it had called would have been counted.
        EXPECT_EQ(client.read_until_close(), c.response);
        EXPECT_TRUE(client.saw_close());
        if (!c.body_fault) {
            EXPECT_EQ(handled.load(), before) << "a bad head reaches no handler";
        }
    }
}

TEST_F(RefusalTest, HeaderBlockLimit) {
    // Request line, fields and the empty line together: at the limit is
    // accepted, one byte more is refused.
    const std::size_t limit = platform::http::ServerOptions{}.max_header_bytes;
    // Pads to an exact total. The fixed parts are 32 bytes before the padding and 4 after it, so a
    // total of 100 gives 64 times 'p'. A total below 36 would wrap the unsigned subtraction.
    auto request_of_size = [](std::size_t total) {
        std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        std::string end = "\r\n\r\n";
        return head + std::string(total - head.size() - end.size(), 'p') + end;
    };
    {
        RawClient c(port_);
        c.send(request_of_size(limit));
        auto r = c.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    {
        RawClient c(port_);
        // The same request with one more 'p', so nothing but the size can be the cause of the
        // refusal.
        c.send(request_of_size(limit + 1));
        EXPECT_EQ(c.read_until_close(),
                  plain("431 Request Header Fields Too Large", "431 Request Header Fields Too Large"));
    }
    {
        // A header block that never ends is refused once it passes the limit.
        RawClient c(port_);
        // No empty line follows, so the server has to refuse on the bytes received so far; waiting
        // for the end of the head would let it grow without bound.
        c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(limit + 10, 'p'));
        EXPECT_EQ(c.read_until_close(),
                  plain("431 Request Header Fields Too Large", "431 Request Header Fields Too Large"));
    }
}

TEST_F(RefusalTest, KeepAliveConnectionNeverAnswersASmuggledRequest) {
    // Two parties that disagree on where a body ends would see this either as body bytes or as a
    // request of its own. In the first attempt the length of 4 ends one byte before the chunked
    // body "0\r\n\r\n" does.
    const std::string hidden = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string attempts[] = {
        // Length and chunked framing disagree about where the body ends.
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 60\r\n\r\n0\r\n\r\n" + hidden,
        // Two lengths.
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 36\r\n\r\n" + hidden,
        // A folded Transfer-Encoding.
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\nContent-Length: 0\r\n\r\n" + hidden,
        // A coding the server does not know, then the hidden request as "body".
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + hidden,
        // HTTP/1.0 with chunked framing.
        "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a);
        RawClient c(port_);
        c.send(a);
        std::string got = c.read_until_close();
        // Neither the outer request nor the hidden one may succeed. Closing matters as much as the
        // error: what follows an ambiguous head has no certain start, so nothing after it can be
        // read as a request.
        EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got;
        EXPECT_TRUE(c.saw_close());
    }
    // A request hidden inside a body that is framed right is just body bytes.
    RawClient c(port_);
    // The counterpart to the attempts: with one correct length the same bytes must come back in
    // the echo, unparsed.
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden);
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("body=" + hidden), std::string::npos);
    // The connection stays open, so the hidden request could still have been answered on it. The
    // wait gives that time to happen before the counter is read, which covers the attempts above
    // as well.
    EXPECT_FALSE(c.closes_within(std::chrono::milliseconds(200)));
    EXPECT_EQ(smuggled.load(), 0);
}

TEST_F(RefusalTest, BytesAfterConnectionCloseAreIgnored) {
    RawClient c(port_);
    c.send("GET /first HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = c.read_until_close();
    EXPECT_NE(got.find("path=/first"), std::string::npos);
    // The search starts at 10 to pass the first answer's own "HTTP/1.1" at position 0; a later
    // match would be a second answer.
    EXPECT_EQ(got.find("HTTP/1.1", 10), std::string::npos) << got;
    EXPECT_EQ(smuggled.load(), 0);
}

TEST_F(RefusalTest, GarbageAfterAValidRequestIsRefusedAfterItsAnswer) {
    RawClient c(port_);
    // Both arrive in one send. The fault in the second must not spoil the first, whose answer goes
    // out whole before the refusal and the close.
    c.send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\nGARBAGE\r\n\r\n");
    auto first = c.read_response();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(c.read_until_close(), bad());
}

}  // namespace
