// Bodies a handler leaves unread, chunk-size lines, the Expect forms and the
// server's own answers, as one table. Each row is what a client sends, whether
// "100 Continue" comes before the answer, the answer's status and Connection
// field, and whether the connection carries a next request. The answers are
// Go's net/http ones, compared as a black box, except where a row says we are
// stricter on purpose. The table runs through the socket-free reader
// in-process and through a server over a socket, each time with the request
// sent whole before the answer is read and sent in pieces while it is read.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/own_answer.h"
#include "platform/http/refusal.h"
#include "platform/http/request_reader.h"
#include "platform/http/response_sender.h"
#include "platform/http/server.h"
#include "support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using platform::http::BodyReader;
using platform::http::HeaderDecision;
using platform::http::Request;
using platform::http::RequestReader;
using platform::http::ResponseSender;
using platform::http::ResponseWriter;

enum class Connection { absent, close, keep_alive };  // the answer's Connection field

struct Case {
    std::string name;
    std::string request;
    std::string later;  // sent only once the server is seen waiting without an answer
    bool interim;       // "100 Continue" comes first
    int status;
    std::string reason;  // the status line after the code, when it matters
    Connection connection;
    bool stays_open;
};

const std::string kHost = "Host: x\r\n";
const std::string kLineTooLong = "Bad Request: chunk size line too long";
const std::string kBadName = "Bad Request: invalid header name";
const std::string kBadValue = "Bad Request: invalid header value";

// `bytes` of body in chunks of 8 KiB (the last one shorter), then the last chunk.
std::string chunks(std::size_t bytes) {
    std::string s;
    for (std::size_t left = bytes; left > 0;) {
        std::size_t n = std::min<std::size_t>(left, 8192);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        s += size;
        s.append(n, 'c');
        s += "\r\n";
        left -= n;
    }
    return s + "0\r\n\r\n";
}

std::string post_chunked(const std::string& body) {
    return "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n" + body;
}

// A chunk-size line of `n` bytes, its CRLF included: "1;eee...\r\n".
std::string size_line(std::size_t n) { return "1;" + std::string(n - 4, 'e') + "\r\n"; }

// A POST of three body bytes that the client holds back until it hears 100.
std::string post_expecting(const std::string& expect_fields) {
    return "POST / HTTP/1.1\r\n" + kHost + expect_fields + "Content-Length: 3\r\n\r\n";
}

std::string options_star(const std::string& fields, const std::string& body) {
    return "OPTIONS * HTTP/1.1\r\n" + kHost + "Expect: 100-continue\r\n" + fields + "\r\n" + body;
}

std::string post10(const std::string& fields, std::size_t length, bool body_sent) {
    return "POST / HTTP/1.0\r\n" + fields + "Content-Length: " + std::to_string(length) + "\r\n\r\n" +
           (body_sent ? std::string(length, 'b') : "");
}

const std::vector<Case>& cases() {
    constexpr std::size_t KiB = 1024;
    const std::string one_chunk = "a\r\n0\r\n\r\n";  // after a size line for 1 byte
    static const std::vector<Case> all = {
        // Up to 256 KiB of a chunked body is read and dropped before the
        // answer; past that the answer says close.
        {"chunked, 255 KiB", post_chunked(chunks(255 * KiB)), "", false, 200, "", Connection::absent, true},
        {"chunked, 256 KiB", post_chunked(chunks(256 * KiB)), "", false, 200, "", Connection::absent, true},
        {"chunked, 256 KiB and a byte", post_chunked(chunks(256 * KiB + 1)), "", false, 200, "", Connection::close,
         false},
        {"chunked, 257 KiB", post_chunked(chunks(257 * KiB)), "", false, 200, "", Connection::close, false},
        {"chunked, 1 MiB", post_chunked(chunks(1024 * KiB)), "", false, 200, "", Connection::close, false},

        // A chunk-size line, its CRLF included, is shorter than 4 KiB. Go
        // serves the page and closes; we refuse it (RFC 9112 section 7.1).
        {"size line of 4,095 bytes", post_chunked(size_line(4095) + one_chunk), "", false, 200, "",
         Connection::absent, true},
        {"size line of 4,096 bytes", post_chunked(size_line(4096) + one_chunk), "", false, 400, kLineTooLong,
         Connection::close, false},
        {"4,096 bytes of a size line, no end sent: refused at once", post_chunked("1;" + std::string(4094, 'e')), "",
         false, 400, kLineTooLong, Connection::close, false},
        {"4,095 bytes of a size line: the server waits for more", post_chunked("1;" + std::string(4093, 'e')),
         "\r\n" + one_chunk, false, 400, kLineTooLong, Connection::close, false},
        // RFC 9112 section 7.1.1 allows white space before ';' (Go refuses it).
        {"white space before a chunk extension", post_chunked("1 ;a=b\r\n" + one_chunk), "", false, 200, "",
         Connection::absent, true},

        // 100-continue is a word of the first Expect field. Nobody reads the
        // body, so no 100 goes out and the connection closes after the answer.
        {"Expect: 100-continue", post_expecting("Expect: 100-continue\r\n"), "", false, 200, "", Connection::close,
         false},
        {"Expect: x 100-continue", post_expecting("Expect: x 100-continue\r\n"), "", false, 200, "",
         Connection::close, false},
        {"Expect: x<TAB>100-continue", post_expecting("Expect: x\t100-continue\r\n"), "", false, 200, "",
         Connection::close, false},
        {"Expect: x, 100-continue", post_expecting("Expect: x, 100-continue\r\n"), "", false, 200, "",
         Connection::close, false},
        {"Expect: 100-continue x", post_expecting("Expect: 100-continue x\r\n"), "", false, 200, "",
         Connection::close, false},
        {"Expect: 100-CONTINUE", post_expecting("Expect: 100-CONTINUE\r\n"), "", false, 200, "", Connection::close,
         false},
        {"Expect: 100-continue, then a second field",
         post_expecting("Expect: 100-continue\r\nExpect: foo\r\n"), "", false, 200, "", Connection::close, false},
        {"Expect: x 100-continue without a body", "POST / HTTP/1.1\r\n" + kHost + "Expect: x 100-continue\r\n\r\n",
         "", false, 200, "", Connection::absent, true},
        {"Expect: x100-continue", post_expecting("Expect: x100-continue\r\n"), "", false, 417, "",
         Connection::close, false},
        {"Expect: 100-continue;x", post_expecting("Expect: 100-continue;x\r\n"), "", false, 417, "",
         Connection::close, false},
        {"Expect: \"100-continue\"", post_expecting("Expect: \"100-continue\"\r\n"), "", false, 417, "",
         Connection::close, false},
        {"Expect: foo, then 100-continue in a second field",
         post_expecting("Expect: foo\r\nExpect: 100-continue\r\n"), "", false, 417, "", Connection::close, false},
        {"HTTP/1.0 with 100-continue, the body never sent: answered at once",
         post10("Expect: 100-continue\r\n", 3, false), "", false, 200, "", Connection::absent, false},

        // OPTIONS * reads its body, so a client that asked gets 100 first,
        // even when it sent the body without waiting.
        {"OPTIONS * with 100-continue, the body sent along", options_star("Content-Length: 5\r\n", "hello"), "",
         true, 200, "", Connection::absent, true},
        {"OPTIONS * with 100-continue, a chunked body",
         options_star("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), "", true, 200, "",
         Connection::absent, true},
        {"OPTIONS * with x 100-continue",
         "OPTIONS * HTTP/1.1\r\n" + kHost + "Expect: x 100-continue\r\nContent-Length: 5\r\n\r\nhello", "", true,
         200, "", Connection::absent, true},
        {"OPTIONS * with 100-continue and no body", options_star("Content-Length: 0\r\n", ""), "", false, 200, "",
         Connection::absent, true},
        {"OPTIONS * with 100-continue, over 4 KiB of body",
         options_star("Content-Length: 5000\r\n", std::string(5000, 'o')), "", true, 200, "", Connection::close,
         false},

        // An answer that closes the connection anyway reads nothing first, and
        // an HTTP/1.0 one does not say so.
        {"HTTP/1.0, 300,000 bytes left unread", post10("", 300000, true), "", false, 200, "", Connection::absent,
         false},
        {"HTTP/1.0, the body never sent: answered at once", post10("", 300000, false), "", false, 200, "",
         Connection::absent, false},
        {"HTTP/1.1 Connection: close, the body never sent: answered at once",
         "POST / HTTP/1.1\r\n" + kHost + "Connection: close\r\nContent-Length: 3\r\n\r\n", "", false, 200, "",
         Connection::close, false},
        {"HTTP/1.0 keep-alive, 300,000 bytes left unread", post10("Connection: keep-alive\r\n", 300000, true), "",
         false, 200, "", Connection::close, false},
        {"HTTP/1.0 keep-alive, 3 bytes left unread", post10("Connection: keep-alive\r\n", 3, true), "", false, 200,
         "", Connection::keep_alive, true},

        // A name with a space before its colon and a value with a control
        // byte: within one field the name is named; across two fields Go
        // picks by its map order, most often the first in the head, and so do we.
        {"a spaced name and a bad value in one field", "GET / HTTP/1.1\r\n" + kHost + "X-B : a\x01z\r\n\r\n", "",
         false, 400, kBadName, Connection::close, false},
        {"a bad value, then a spaced name", "GET / HTTP/1.1\r\n" + kHost + "X-A: a\x01z\r\nX-B : v\r\n\r\n", "",
         false, 400, kBadValue, Connection::close, false},
        {"a spaced name, then a bad value", "GET / HTTP/1.1\r\n" + kHost + "X-B : v\r\nX-A: a\x01z\r\n\r\n", "",
         false, 400, kBadName, Connection::close, false},
    };
    return all;
}

// Sent on a connection that stays open: answered.
const std::string kNext = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";

void ok(ResponseWriter& w, const Request&) { w.write("ok\n"); }

struct Outcome {
    bool interim = false;
    int status = 0;
    std::string reason;
    Connection connection = Connection::absent;
    bool open = false;
};

// The answer's status line and Connection field, from its head.
void read_head(std::string_view head, Outcome& o) {
    std::string_view status_line = head.substr(0, head.find("\r\n"));
    o.status = status_line.size() >= 12 ? std::atoi(std::string(status_line.substr(9, 3)).c_str()) : 0;
    o.reason = status_line.size() > 13 ? std::string(status_line.substr(13)) : "";
    std::size_t at = head.find("\r\nConnection: ");
    if (at != std::string_view::npos) {
        std::string_view v = head.substr(at + 14);
        v = v.substr(0, v.find("\r\n"));
        o.connection = v == "close" ? Connection::close : v == "keep-alive" ? Connection::keep_alive
                                                                             : Connection::absent;
    }
}

void expect_outcome(const Case& c, const Outcome& o) {
    EXPECT_EQ(o.interim, c.interim);
    EXPECT_EQ(o.status, c.status);
    if (!c.reason.empty()) {
        EXPECT_EQ(o.reason, c.reason);
    }
    EXPECT_EQ(int(o.connection), int(c.connection));
    EXPECT_EQ(o.open, c.stays_open);
}

// The reader and the answer writer without a socket: the client's bytes
// arrive `piece` at a time, then `later` once the server waits for it.
class InProcess final : private platform::http::Sink, private BodyReader {
public:
    InProcess(const Case& c, std::size_t piece) : now_(c.request), later_(c.later), piece_(piece) {}

    // Whether the client's later bytes were asked for before any answer.
    bool waited() const { return waited_; }

    Outcome run() {
        Outcome o;
        std::size_t used = 0;
        RequestReader::Head head;
        while ((head = reader_.read_head(pending_, used)) == RequestReader::Head::need_more) {
            if (!more()) {
                ADD_FAILURE() << "the head never completes";
                return o;
            }
        }
        if (head == RequestReader::Head::refused) {
            out_ = reader_.refusal().bytes();
        } else {
            pending_.erase(0, used);
            Request& req = reader_.request();
            req.body_reader = reader_.body_finished() ? nullptr : static_cast<BodyReader*>(this);
            ResponseSender w(*this, req, reader_.info().keep_alive);
            sender_ = &w;
            if (!platform::http::serve_own_answer(w, req, reader_.info())) ok(w, req);
            o.open = w.finish() && !w.broken() && reader_.body_finished();
        }
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        std::string_view answer = out_;
        if (answer.substr(0, interim.size()) == interim) {
            o.interim = true;
            answer.remove_prefix(interim.size());
        }
        read_head(answer.substr(0, answer.find("\r\n\r\n") + 2), o);
        return o;
    }

private:
    // The next piece of input into pending_; false when the client sends no more.
    bool more() {
        if (now_.empty() && !later_.empty()) {
            waited_ = out_.empty();
            now_ = later_;
            later_ = {};
        }
        if (now_.empty()) return false;
        std::size_t n = std::min(piece_, now_.size());
        pending_.append(now_.substr(0, n));
        now_.remove_prefix(n);
        return true;
    }

    HeaderDecision before_header(bool answer_closes) override {
        HeaderDecision d;
        switch (reader_.settle(answer_closes, pending_, [this] { return more(); })) {
            case RequestReader::Settled::keep: break;
            case RequestReader::Settled::close: d.close = true; break;
            case RequestReader::Settled::close_announced: d.close = d.announce_close = true; break;
            case RequestReader::Settled::malformed:
                out_ += platform::http::bad_request(reader_.body_error()).bytes();
                d.close = d.abandon = true;
                break;
        }
        return d;
    }
    bool send(struct iovec* iov, int count) override {
        for (int i = 0; i < count; ++i) out_.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
        return true;
    }
    bool send_file(int, std::uint64_t, std::uint64_t) override { return false; }

    std::ptrdiff_t read(char* buf, std::size_t n) override {
        if (!sender_->header_written() && reader_.take_continue()) out_ += "HTTP/1.1 100 Continue\r\n\r\n";
        for (;;) {
            std::string got;
            std::size_t used = 0;
            auto st = reader_.read_body(pending_, used, got, n);
            pending_.erase(0, used);
            if (st == RequestReader::Body::data) {
                std::memcpy(buf, got.data(), got.size());
                return std::ptrdiff_t(got.size());
            }
            if (st == RequestReader::Body::end) return 0;
            if (st == RequestReader::Body::error || !more()) return -1;
        }
    }
    const std::string& error() const override { return reader_.body_error(); }

    RequestReader reader_{(1u << 20) + 4096};
    std::string_view now_, later_;
    std::size_t piece_;
    bool waited_ = false;
    std::string pending_, out_;
    ResponseSender* sender_ = nullptr;
};

TEST(BodyFraming, InProcess) {
    for (const auto& c : cases()) {
        for (std::size_t piece : {c.request.size(), std::size_t(1000)}) {
            SCOPED_TRACE(c.name + (piece == c.request.size() ? ", sent whole" : ", in pieces"));
            InProcess p(c, piece);
            expect_outcome(c, p.run());
            EXPECT_EQ(p.waited(), !c.later.empty()) << "answered before the server had all it waits for";
        }
    }
}

// Writes the request from a thread of its own: at once, or in pieces of
// 16 KiB while the caller reads the answer.
class Writer {
public:
    Writer(testsupport::RawClient& k, const std::string& bytes, bool in_pieces)
        : thread_([&k, &bytes, in_pieces, this] {
              std::string_view rest = bytes;
              while (!rest.empty() && !stop_) {
                  std::size_t n = in_pieces ? std::min<std::size_t>(rest.size(), 16384) : rest.size();
                  if (!k.send(rest.substr(0, n))) break;  // the server closed: it has what it reads
                  rest.remove_prefix(n);
                  if (in_pieces) std::this_thread::yield();
              }
              done_ = true;
          }),
          fd_(k.fd()) {}
    ~Writer() { finish(); }

    // Waits until the writer is done. A server that reads nothing more would
    // block it for ever: after a generous while the socket is shut, and the
    // row then fails on its answer.
    void finish() {
        for (int i = 0; i < 200 && !done_; ++i) std::this_thread::sleep_for(50ms);
        if (!done_) {
            stop_ = true;
            ::shutdown(fd_, SHUT_WR);
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> done_{false}, stop_{false};
    std::thread thread_;
    int fd_;
};

Outcome over_a_socket(std::uint16_t port, const Case& c, bool in_pieces) {
    Outcome o;
    testsupport::RawClient k(port);
    Writer writer(k, c.request, in_pieces);
    if (!in_pieces) writer.finish();
    auto next = [&](std::chrono::milliseconds wait) {
        auto r = k.read_response(false, wait);
        if (r && r->status == 100) {
            o.interim = true;
            r = k.read_response(false, wait);
        }
        return r;
    };
    if (!c.later.empty()) {
        writer.finish();
        EXPECT_FALSE(next(300ms)) << "answered before the server had all it waits for";
        k.send(c.later);
    }
    auto r = next(testsupport::RawClient::kDefaultWait);
    writer.finish();
    if (!r) {
        ADD_FAILURE() << "no answer";
        return o;
    }
    read_head(r->raw, o);
    if (c.stays_open) {
        k.send(kNext);
        auto again = k.read_response();
        o.open = again && again->status == 200;
    } else {
        EXPECT_EQ(k.read_until_close(), "") << "nothing follows the answer";
        o.open = !k.saw_close();
    }
    return o;
}

TEST(BodyFraming, OverASocket) {
    platform::http::Server server(ok);
    ASSERT_FALSE(server.listen("127.0.0.1", 0));
    server.start();
    for (const auto& c : cases()) {
        for (bool in_pieces : {false, true}) {
            SCOPED_TRACE(c.name + (in_pieces ? ", in pieces" : ", sent whole"));
            expect_outcome(c, over_a_socket(server.port(), c, in_pieces));
        }
    }
    server.stop();
}

}  // namespace
