// The answer defaults and the connection rules, over loopback sockets.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using httptest::without_date;
using platform::http::Request;
using platform::http::ResponseWriter;
using testsupport::RawClient;

// Paths that extra does not know, such as /echo and the targets of RequestFieldsByTargetForm, get
// false here and are answered by the fixture, so a new path in this handler must not hide one that
// those tests rely on.
class ServerTest : public httptest::ServerFixture {
protected:
    // The handler is stored before start(), so no request can arrive while it is still unset.
    // Checks inside it use EXPECT, because an ASSERT returns without a value and would not compile
    // in a lambda that returns bool.
    void SetUp() override {
        extra = [](ResponseWriter& w, const Request& r) {
            const std::string& p = r.path;
            if (p == "/hello")
                w.write("hello");
            else if (p == "/html")
                w.write("<html><body>x</body></html>");
            else if (p == "/bin")
                w.write(std::string("\x00\x01\x02\x03", 4));
            else if (p == "/typed") {
                // The handler's own type switches sniffing off, and as a handler field it goes
                // ahead of Date in the answer.
                w.header().set("Content-Type", "application/json");
                w.write("{}");
            } else if (p == "/empty") {
            } else if (p == "/sorted") {
                // The names are set in reverse order and one in lower case, so the answer A-First,
                // B-Second, X-Lower shows both the sorting and the canonical spelling.
                w.header().set("x-lower", "1");
                w.header().set("B-Second", "2");
                w.header().set("A-First", "3");
                w.write("hi");
            } else if (p == "/204") {
                w.write_header(204);
                // A 204 can carry no body, so the write must report failure and leave no bytes
                // behind that the client would take for the start of the next answer.
                EXPECT_FALSE(w.write("x"));
            } else if (p == "/304") {
                w.header().set("ETag", "\"1\"");
                w.write_header(304);
            } else if (p == "/404") {
                w.write_header(404);
                w.write("nope");
            } else if (p == "/big")
                w.write(std::string(5000, 'a'));
            else if (p == "/small-writes") {
                // Many writes that stay under the buffer: still one Content-Length.
                for (int i = 0; i < 10; ++i) w.write("0123456789");
            } else if (p == "/flush") {
                // The flush sends the header while the total length is still unknown. An HTTP/1.1
                // client then gets two chunks of 5 bytes, while for HTTP/1.0, which has no chunks,
                // the end of the connection marks the end of the body.
                w.write("part1");
                w.flush();
                w.write("part2");
            } else if (p == "/cl-short") {
                // Ten bytes are promised and five written. The client would wait for the other
                // five, so the server has to close the connection instead of keeping it.
                w.header().set("Content-Length", "10");
                w.write("short");
            } else if (p == "/cl-exact") {
                w.header().set("Content-Length", "5");
                // The first write uses up the declared 5 bytes. The second is refused as a whole,
                // so the framing stays right and the connection can be kept.
                EXPECT_TRUE(w.write("exact"));
                EXPECT_FALSE(w.write("more"));
            } else if (p == "/late-header") {
                // write_header fixes the fields as they are at that moment, so X-Late is missing
                // from the expected answer.
                w.write_header(201);
                w.header().set("X-Late", "1");
                w.write("x");
            } else if (p == "/conn-close") {
                w.header().set("Connection", "close");
                w.write("bye");
            } else if (p == "/remote") {
                w.write(r.remote_addr);
            } else if (p == "/body-size") {
                std::string body;
                // With no reader the body stays empty and the answer is "0 all b". The result of
                // read_all is not looked at here, as a body cut short shows in the size.
                if (r.body_reader) platform::http::read_all(*r.body_reader, body);
                // The size shows lost or extra bytes, and the comparison with as many 'b's shows
                // altered ones, so megabytes are checked without sending them back.
                w.write(std::to_string(body.size()) + (body == std::string(body.size(), 'b') ? " all b" : " wrong"));
            } else {
                return false;
            }
            return true;
        };
        start();
    }
};

// One request and the exact bytes that must come back, header order included.
struct DefaultCase {
    std::string name;
    std::string request;
    std::string response;  // Date replaced by "X"
    // Chooses how the answer is read: up to the end of the connection if true, else as one framed
    // answer after which the connection must stay open.
    bool closes;
};

// Each answer byte for byte, as the reference server writes it.
TEST_F(ServerTest, AnswerDefaults) {
    // It carries no Connection field, so the connection is kept unless the handler or the framing
    // of the answer forces a close.
    const std::string h11 = " HTTP/1.1\r\nHost: x\r\n\r\n";
    // In the expected headers the handler's own fields come first, sorted, then Date, then what
    // the server adds. Bodies with a zero byte need std::string with a length, since a plain
    // literal would end at that byte.
    const DefaultCase cases[] = {
        {"text body gets length and sniffed type", "GET /hello" + h11,
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello",
         false},
        {"html is sniffed", "GET /html" + h11,
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 27\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body>x</body></html>",
         false},
        {"binary is sniffed", "GET /bin" + h11,
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 4\r\nContent-Type: application/octet-stream\r\n\r\n" +
             std::string("\x00\x01\x02\x03", 4),
         false},
        {"a type set by the handler is kept", "GET /typed" + h11,
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nDate: X\r\nContent-Length: 2\r\n\r\n{}", false},
        {"no body: length 0, no type", "GET /empty" + h11, "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 0\r\n\r\n",
         false},
        {"handler fields sorted and canonical", "GET /sorted" + h11,
         "HTTP/1.1 200 OK\r\nA-First: 3\r\nB-Second: 2\r\nX-Lower: 1\r\nDate: X\r\nContent-Length: 2\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nhi",
         false},
        {"204 has no body", "GET /204" + h11, "HTTP/1.1 204 No Content\r\nDate: X\r\n\r\n", false},
        {"304 has no body", "GET /304" + h11, "HTTP/1.1 304 Not Modified\r\nEtag: \"1\"\r\nDate: X\r\n\r\n", false},
        {"status kept", "GET /404" + h11,
         "HTTP/1.1 404 Not Found\r\nDate: X\r\nContent-Length: 4\r\nContent-Type: text/plain; "
         "charset=utf-8\r\n\r\nnope",
         false},
        {"small writes are gathered", "GET /small-writes" + h11,
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
             [] {
                 // Ten times ten digits make the 100 bytes that the expected Content-Length
                 // states.
                 std::string s;
                 for (int i = 0; i < 10; ++i) s += "0123456789";
                 return s;
             }(),
         false},
        {"flush streams chunks", "GET /flush" + h11,
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\npart1\r\n5\r\npart2\r\n0\r\n\r\n",
         false},
        {"HTTP/1.0 streams until close", "GET /flush HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\n\r\npart1part2", true},
        {"HTTP/1.0 closes by default", "GET /hello HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello",
         true},
        {"HTTP/1.0 keep-alive when asked", "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: keep-alive\r\n\r\nhello",
         false},
        {"HEAD keeps the headers, drops the body", "HEAD /hello" + h11,
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n", false},
        {"HEAD without writes has no length", "HEAD /empty" + h11, "HTTP/1.1 200 OK\r\nDate: X\r\n\r\n", false},
        {"HEAD of a streamed answer", "HEAD /big" + h11,
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n", false},
        {"client asks to close", "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\nhello",
         true},
        {"handler asks to close", "GET /conn-close" + h11,
         "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: X\r\nContent-Length: 3\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nbye",
         true},
        {"short declared body closes", "GET /cl-short" + h11,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nshort",
         true},
        {"writes past the declared length fail", "GET /cl-exact" + h11,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nexact",
         false},
        {"headers changed after write_header are not sent", "GET /late-header" + h11,
         "HTTP/1.1 201 Created\r\nDate: X\r\nContent-Length: 1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nx",
         false},
        {"bare LF line ends are accepted", "GET /hello HTTP/1.1\nHost: x\n\n",
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own connection, so neither a close nor leftover bytes can reach the
        // next one.
        RawClient client(port_);
        client.send(c.request);
        if (c.closes) {
            EXPECT_EQ(without_date(client.read_until_close()), c.response);
            EXPECT_TRUE(client.saw_close());
        } else {
            // The reader has to know about HEAD, as the answer to HEAD /hello states
            // Content-Length: 5 with no body, and it would otherwise wait for five bytes that
            // never come. rfind with position 0 only tests the start of the string.
            auto r = client.read_response(c.request.rfind("HEAD", 0) == 0);
            ASSERT_TRUE(r);
            EXPECT_EQ(without_date(r->raw), c.response);
            // Bytes left over here would be a body sent where none is allowed, as after 204, 304
            // or HEAD.
            EXPECT_EQ(client.buffered(), "");
            // The wait is short because it is spent on each case that keeps its connection; a
            // close that comes later goes unnoticed here.
            EXPECT_FALSE(client.closes_within(20ms));
        }
    }
}

// One write of 5000 bytes is more than the server gathers before it sends the header, unlike the
// 100 bytes of /small-writes, so no length can be given.
TEST_F(ServerTest, LargeAnswerIsChunked) {
    RawClient c(port_);
    c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(r->has("Content-Length"));
    EXPECT_EQ(r->body, std::string(5000, 'a'));
    // The connection stays usable after the last chunk.
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    // This answer can only be read if the chunked one before it was ended properly and nothing
    // followed its last chunk.
    auto again = c.read_response();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "hello");
}

TEST_F(ServerTest, KeepAliveServesRequestsInTurn) {
    RawClient c(port_);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto r = c.read_response();
        ASSERT_TRUE(r) << "request " << i;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "hello");
    }
    EXPECT_FALSE(c.closes_within(200ms));
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    RawClient c(port_);
    // All five requests go out in one send, so later ones can already be waiting while the first
    // is handled. Each body must be consumed to its exact end: "abcde" is followed directly by the
    // next POST.
    ASSERT_TRUE(
        c.send("GET /echo?n=1 HTTP/1.1\r\nHost: x\r\n\r\n"
               "POST /echo?n=2 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde"
               "POST /echo?n=3 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n"
               "HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n"
               "GET /echo?n=5 HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The null entry stands for the HEAD request at index 3, whose answer has no body to search.
    const char* expected[] = {"raw_query=n=1\n", "raw_query=n=2\n", "raw_query=n=3\n", nullptr, "raw_query=n=5\n"};
    const char* bodies[] = {"body=\n", "body=abcde\n", "body=xyz\n", nullptr, "body=\n"};
    for (int i = 0; i < 5; ++i) {
        auto r = c.read_response(i == 3);
        ASSERT_TRUE(r) << "answer " << i;
        if (!expected[i]) {
            // The 5 is the length of "hello", which GET would have sent. Had the body been sent as
            // well, reading the fifth answer would go wrong.
            EXPECT_EQ(r->header("Content-Length"), "5");
            EXPECT_EQ(r->body, "");
            continue;
        }
        EXPECT_NE(r->body.find(expected[i]), std::string::npos) << r->body;
        EXPECT_NE(r->body.find(bodies[i]), std::string::npos) << r->body;
    }
}

TEST_F(ServerTest, HalfClosedClientGetsItsAnswersThenTheConnectionCloses) {
    RawClient c(port_);
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /html HTTP/1.1\r\nHost: x\r\n\r\n");
    // The server may see the end of input before it has answered anything. It must still serve
    // both requests it has received and close only then.
    c.shutdown_write();
    auto first = c.read_response();
    auto second = c.read_response();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "hello");
    EXPECT_EQ(second->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(c.closes_within(3000ms));
}

TEST_F(ServerTest, LargeBodiesAcrossManyReads) {
    // 3 << 20 is 3145728 bytes, so both answers must read "3145728 all b".
    const std::string body(3 << 20, 'b');
    RawClient c(port_);
    c.send("POST /body-size HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::to_string(body.size()) + " all b");

    std::string chunked;
    for (std::size_t at = 0; at < body.size(); at += 100000) {
        // The last piece is shorter: 31 pieces of 100000 bytes leave 45728 for the 32nd.
        std::size_t n = std::min<std::size_t>(100000, body.size() - at);
        char size[16];
        // Chunk sizes are hexadecimal: 100000 becomes "186a0", which with CRLF and the final zero
        // takes 8 of the 16 bytes.
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        chunked += size + body.substr(at, n) + "\r\n";
    }
    // Using the same connection again also shows that the first body was read to its end. The zero
    // chunk is added here, since the loop makes only chunks with data.
    c.send("POST /body-size HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n");
    auto r2 = c.read_response();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->body, std::to_string(body.size()) + " all b");
}

TEST_F(ServerTest, RequestInPiecesIsAssembled) {
    RawClient c(port_);
    std::string req = "POST /echo?a HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody";
    // The pause makes it likely that the server reads the bytes one by one, so the request breaks
    // off inside the request line, between CR and LF, and inside the body.
    for (char ch : req) {
        ASSERT_TRUE(c.send(std::string(1, ch)));
        std::this_thread::sleep_for(1ms);
    }
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("body=body\n"), std::string::npos);
}

struct TargetCase {
    std::string request_line;
    // Several lines in one string must appear next to each other and in this order. The newline at
    // the end keeps "has_query=1" from matching a longer value.
    std::string expect;  // lines that must appear in the description
};

TEST_F(ServerTest, RequestFieldsByTargetForm) {
    // raw_path keeps the escapes that path has decoded, so %2F is a slash only in path. An invalid
    // escape such as %zz passes unchanged in the query. "/p?" and "/p" both have an empty
    // raw_query, and only has_query tells them apart. A request for HTTP/1.2 is seen as version
    // 11.
    const TargetCase cases[] = {
        {"GET /u/a%20b%2Fc?x=%zz&y HTTP/1.1",
         "target=/u/a%20b%2Fc?x=%zz&y\nraw_path=/u/a%20b%2Fc\npath=/u/a b/c\nraw_query=x=%zz&y\nhas_query=1\n"},
        {"GET /p? HTTP/1.1", "raw_path=/p\npath=/p\nraw_query=\nhas_query=1\n"},
        {"GET /p HTTP/1.1", "raw_query=\nhas_query=0\n"},
        {"GET http://h/abs/p?q=1 HTTP/1.1", "target=http://h/abs/p?q=1\nraw_path=/abs/p\npath=/abs/p\nraw_query=q=1\n"},
        {"GET * HTTP/1.1", "target=*\nraw_path=*\npath=*\n"},
        {"CONNECT h:80 HTTP/1.1", "method=CONNECT\ntarget=h:80\nraw_path=\npath=\n"},
        {"get /lower HTTP/1.1", "method=get\n"},
        {"GET /x HTTP/1.0", "version=10\n"},
        {"GET /x HTTP/1.2", "version=11\n"},
        {"GET /caf\xc3\xa9#frag HTTP/1.1", "path=/caf\xc3\xa9#frag\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_line);
        RawClient client(port_);
        // The value has spaces before it and a space and a tab after it, all of which must be gone
        // from the field that the handler sees.
        client.send(c.request_line + "\r\nHost: x\r\nX-Space:   padded\t \r\n\r\n");
        auto r = client.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find(c.expect), std::string::npos) << r->body;
        EXPECT_NE(r->body.find("h:X-Space=padded\n"), std::string::npos) << r->body;
    }
}

TEST_F(ServerTest, RemoteAddressIsTheClientsAddress) {
    RawClient c(port_);
    // The system picks the client's port on connecting, so the test asks its own socket for it.
    // The port comes in network byte order, hence ntohs below.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &len);
    c.send("GET /remote HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
}

TEST_F(ServerTest, OptionsStarIsAnsweredByTheServer) {
    {
        RawClient c(port_);
        // The request after it goes out in the same send, so the five bytes of "hello" must be
        // dropped exactly, or they would be read as the start of the GET.
        c.send(
            "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
            "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = c.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(without_date(r->raw), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: X\r\n\r\n");
        auto next = c.read_response();  // the small body was skipped, the connection goes on
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "hello");
    }
    {
        RawClient c(port_);
        // For 5000 bytes of unread body the server does not skip ahead but announces the close and
        // ends the connection, where the 5 bytes above were skipped.
        c.send("OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'a'));
        std::string got = c.read_until_close();
        EXPECT_EQ(without_date(got), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: X\r\n\r\n");
        EXPECT_TRUE(c.saw_close());
    }
}

TEST_F(ServerTest, ExpectContinue) {
    RawClient c(port_);
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    // The body is held back until the interim answer is here. If the server waited for the body
    // first, both sides would wait for each other.
    auto interim = c.read_response();
    ASSERT_TRUE(interim);
    // The raw bytes are compared directly, as an interim answer carries no Date.
    EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
    c.send("abc");
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("body=abc\n"), std::string::npos);

    // An expectation the server does not know is refused with 417, and the connection closes.
    std::string refused = exchange("GET /echo HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n");
    EXPECT_EQ(without_date(refused),
              "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: X\r\nContent-Length: 0\r\n\r\n");
}

// Handlers that send parts of an open file, once with a declared length and once after an ordinary
// write without one.
class SendFileTest : public httptest::ServerFixture {
protected:
    void SetUp() override {
        // mkstemp writes the final name into tmpl, which therefore has to be an array of its own.
        // The name is removed right away, so the file lives only as long as fd_ is open and
        // nothing stays behind if the test crashes.
        char tmpl[] = "/tmp/lv-http-sendfile-XXXXXX";
        fd_ = ::mkstemp(tmpl);
        ASSERT_GE(fd_, 0);
        ::unlink(tmpl);
        // 12 bytes of opening tags, 10000 of 'z' and 14 of closing tags make 10026. The offset 12
        // used below skips exactly the opening tags.
        content_ = "<html><body>" + std::string(10000, 'z') + "</body></html>";
        // This leaves the file position at the end and nothing moves it back, so the handlers
        // depend on send_file taking its own offset.
        ASSERT_EQ(::write(fd_, content_.data(), content_.size()), ssize_t(content_.size()));
        extra = [this](ResponseWriter& w, const Request& r) {
            if (r.path == "/file") {
                // Declaring the 10014 bytes up front keeps this answer from being chunked, and the
                // number must match the length given to send_file.
                w.header().set("Content-Length", std::to_string(content_.size() - 12));
                EXPECT_TRUE(w.send_file(fd_, 12, content_.size() - 12));
            } else if (r.path == "/file-unsized") {
                // These bytes are still buffered or already on their way when the file follows,
                // and they must come out ahead of it.
                w.write("prefix:");
                EXPECT_TRUE(w.send_file(fd_, 0, content_.size()));
            } else {
                return false;
            }
            return true;
        };
        start();
    }
    void TearDown() override {
        // The server goes down before the descriptor is closed, because its handlers use fd_.
        ServerFixture::TearDown();
        ::close(fd_);
    }
    // It is also -1 if mkstemp fails. TearDown still runs then, and closing -1 closes nothing.
    int fd_ = -1;
    std::string content_;
};

TEST_F(SendFileTest, SendsFileBytes) {
    RawClient c(port_);
    c.send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, content_.substr(12));
    EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");  // sniffed from the file's bytes at 12

    // No length was declared and the total is past what is gathered, so this answer is chunked,
    // with the written prefix and the file in one body.
    c.send("GET /file-unsized HTTP/1.1\r\nHost: x\r\n\r\n");
    auto u = c.read_response();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(u->body, "prefix:" + content_);

    c.send("HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n");
    // send_file must report success for HEAD too, as the handler checks it, though only the header
    // goes out.
    auto h = c.read_response(true);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->header("Content-Length"), std::to_string(content_.size() - 12));
    c.send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n");  // nothing of the HEAD's body was sent
    auto after = c.read_response();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, content_.substr(12));
}

TEST(ServerListen, EveryAddressTakesIPv4AndIPv6) {
    platform::http::Server server([](ResponseWriter& w, const Request&) { w.write("ok"); });
    std::string text;
    // listen returns an error code, so false means success. Port 0 lets the system choose a free
    // port, which port() then gives.
    ASSERT_FALSE(server.listen("", 0, &text)) << text;
    server.start();
    // The same listening server must be reachable through both loopback addresses.
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        RawClient c(server.port(), host);
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = c.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "ok");
    }
    server.stop();
}

TEST(ServerLifecycle, ServeOnTheCallingThreadReturnsOnceStopped) {
    // Held by pointer, so that the test can destroy the server at a chosen moment, while the rest
    // of the test still runs.
    auto server = std::make_unique<platform::http::Server>([](ResponseWriter& w, const Request&) { w.write("ok"); });
    ASSERT_FALSE(server->listen("127.0.0.1", 0));
    // Written by the client thread and read only after join(), so it needs no lock.
    std::string answer;
    // serve() keeps the test's own thread busy, so the client needs another. It can connect before
    // serve() runs, because listen() has already opened the port.
    std::thread client([&] {
        RawClient c(server->port());
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        if (auto r = c.read_response()) answer = r->body;
        // Called whether or not an answer came, as otherwise serve() would not return and the test
        // would hang.
        server->stop();
    });
    // An empty text means that serve() ended because of the stop and not through an error.
    EXPECT_EQ(server->serve(), "");
    client.join();
    server.reset();  // nothing of it may still be running
    EXPECT_EQ(answer, "ok");
}

TEST(ServerListen, TakenPortNamesOperationAddressAndReason) {
    platform::http::Server first([](ResponseWriter&, const Request&) {});
    ASSERT_FALSE(first.listen("127.0.0.1", 0));
    platform::http::Server second([](ResponseWriter&, const Request&) {});
    std::string text;
    // first was never started: listening alone is enough to hold the port, so the second attempt
    // must fail in bind.
    auto ec = second.listen("127.0.0.1", first.port(), &text);
    EXPECT_TRUE(ec);
    EXPECT_EQ(text, "listen tcp 127.0.0.1:" + std::to_string(first.port()) + ": bind: address already in use");
}

}  // namespace
