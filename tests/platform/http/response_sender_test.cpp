// How an answer's bytes are grouped into sends: each send is a system call
// and, on the other end, a wake-up, so a page should go out in as few as its
// size allows.
#include "platform/http/response_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::http::ResponseSender;

// Stands in for the socket: each call adds one string to sends, so the vector's size is the number
// of sends and its strings joined are the wire.
class CountingSink final : public platform::http::Sink {
public:
    bool send(struct iovec* iov, int count) override {
        std::string s;
        // The buffers of one call are joined first, since a head and body gathered into one call
        // still cost a single send.
        for (int i = 0; i < count; ++i) s.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
        sends.push_back(s);
        return true;
    }
    bool send_file(int, std::uint64_t, std::uint64_t) override { return false; }
    std::vector<std::string> sends;
};

// The body of a chunked answer, its framing taken off.
std::string unchunk(std::string_view wire) {
    std::string body;
    // Assumes a well-formed answer. With "5\r\nhello\r\n0\r\n\r\n" after the head, n is 5, five
    // bytes are taken from eol + 2, and the last + 2 steps over the CRLF behind them to the "0"
    // that ends the loop.
    std::size_t at = wire.find("\r\n\r\n") + 4;
    for (;;) {
        std::size_t eol = wire.find("\r\n", at);
        std::size_t n = std::stoul(std::string(wire.substr(at, eol - at)), nullptr, 16);
        if (n == 0) return body;
        body += wire.substr(eol + 2, n);
        at = eol + 2 + n + 2;
    }
}

TEST(ResponseSender, APageGoesOutInAsFewSendsAsItsSizeAllows) {
    struct Case {
        const char* name;
        std::size_t piece;
        int pieces;
        bool flush_after_first;
        std::size_t sends;
    };
    // 95 writes of 100 bytes stay below 16384, so finish sends them at once; 40000 bytes are 2.4
    // times that, hence three sends.
    const Case cases[] = {
        {"a small answer, whole", 100, 1, false, 1},       {"a 9.5 KB page in one write", 9500, 1, false, 1},
        {"a 9.5 KB page in 95 writes", 100, 95, false, 1}, {"40 KB: a send per 16 KiB", 1000, 40, false, 3},
        {"a flush sends what is there", 3000, 2, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSink sink;
        platform::http::Request req;
        req.method = "GET";
        ResponseSender w(sink, req, true);
        std::string body;
        for (int i = 0; i < c.pieces; ++i) {
            // The letter changes with each piece, so pieces lost or swapped show up in the
            // comparison.
            std::string piece(c.piece, char('a' + i % 26));
            ASSERT_TRUE(w.write(piece));
            body += piece;
            if (i == 0 && c.flush_after_first) {
                ASSERT_TRUE(w.flush());
            }
        }
        ASSERT_TRUE(w.finish());
        EXPECT_EQ(sink.sends.size(), c.sends);
        std::string wire;
        for (const auto& s : sink.sends) wire += s;
        // Either framing is accepted; only the number of sends and the body's bytes are fixed
        // here.
        const bool chunked = wire.find("Transfer-Encoding: chunked\r\n") != std::string::npos;
        EXPECT_EQ(chunked ? unchunk(wire) : wire.substr(wire.find("\r\n\r\n") + 4), body);
    }
}

}  // namespace
