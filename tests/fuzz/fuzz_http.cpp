// Whole requests as a client sends them on one connection, framed by the
// server's own request reader (heads, blank lines, bodies by length or
// chunks, fed in pieces, read or left to the reader to settle), then the
// server's own answers or the router with the site's
// route table shape (static files included) answering through the server's
// own response writer into memory. Every answer must be well framed: a
// header block without stray CR or LF, and a body that matches its framing.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/fileserver/fileserver.h"
#include "platform/http/own_answer.h"
#include "platform/http/request_parser.h"
#include "platform/http/request_reader.h"
#include "platform/http/response_sender.h"
#include "platform/router/router.h"

namespace http = platform::http;
namespace router = platform::router;

namespace {

constexpr std::size_t kMaxHeaderBytes = (1u << 20) + 4096;
constexpr std::uint64_t kMaxBody = 1u << 20;

class MemorySink final : public http::Sink {
public:
    // When set, what the handler left of the body is settled by this before
    // the answer goes out, as the server settles it.
    std::function<http::RequestReader::Settled(bool)> settle;
    bool abandoned = false;  // refused in place of the answer

    http::HeaderDecision before_header(bool answer_closes) override {
        http::HeaderDecision d;
        if (!settle) return d;
        switch (settle(answer_closes)) {
            case http::RequestReader::Settled::keep: break;
            case http::RequestReader::Settled::close: d.close = true; break;
            case http::RequestReader::Settled::close_announced: d.close = d.announce_close = true; break;
            case http::RequestReader::Settled::malformed: d.close = d.abandon = abandoned = true; break;
        }
        return d;
    }
    bool send(struct iovec* iov, int count) override {
        for (int i = 0; i < count; ++i) out.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
        return true;
    }
    bool send_file(int fd, std::uint64_t offset, std::uint64_t count) override {
        std::string buf(count, '\0');
        const ssize_t n = ::pread(fd, buf.data(), count, static_cast<off_t>(offset));
        if (n != static_cast<ssize_t>(count)) return false;
        out += buf;
        return true;
    }
    std::string out;
};

// The site's routes; handlers answer with their parameters so that hostile
// ids reach the body and the sniffer.
struct Site {
    std::string dir;
    platform::fileserver::DirServer files;
    router::Router r;

    static std::string make_tree() {
        char tmpl[] = "/tmp/lvfuzz-http-XXXXXX";
        std::string root = ::mkdtemp(tmpl);
        std::filesystem::create_directories(root + "/res/css");
        std::filesystem::create_directories(root + "/res/sub");
        std::ofstream(root + "/res/css/a.css") << "body { color: red }\n";
        std::ofstream(root + "/res/sub/index.html") << "<!DOCTYPE html><p>index</p>";
        std::ofstream(root + "/res/data.bin") << std::string(3000, '\x01');
        return root;
    }

    Site() : dir(make_tree()), files(dir + "/res") {
        auto echo = [](std::string_view page) {
            return [page](http::ResponseWriter& w, const http::Request&, const router::Params& p) {
                std::string body = "<!DOCTYPE html><title>";
                body += page;
                body += "</title>";
                for (const auto& param : p.list()) body += param.key + "=" + param.value + ";";
                w.write(body);
            };
        };
        r.get("/res/*filepath", [this](http::ResponseWriter& w, const http::Request& req, const router::Params& p) {
            files.serve(w, req, p.by_name("filepath"));
        });
        r.get("/", echo("home"));
        r.get("/favicon.ico", [this](http::ResponseWriter& w, const http::Request& req, const router::Params&) {
            platform::fileserver::serve_file(w, req, dir + "/res/data.bin");
        });
        r.get("/api", echo("api"));
        r.get("/history", echo("history"));
        r.get("/u/:id", echo("viewer"));
        r.get("/u/:id/preview", echo("preview"));
        r.get("/t", echo("paste"));
        r.set_not_found([](http::ResponseWriter& w, const http::Request& req) {
            w.write("<!DOCTYPE html><p>not found: " + req.path + "</p>");
        });
    }
    ~Site() { std::filesystem::remove_all(dir); }
};

// Checks one answer's framing.
void check_answer(std::string_view out, const http::Request& req) {
    const std::size_t head_end = out.find("\r\n\r\n");
    FUZZ_CHECK(head_end != std::string_view::npos);
    const std::string_view head = out.substr(0, head_end + 2);
    const std::string_view body = out.substr(head_end + 4);
    FUZZ_CHECK(head.rfind("HTTP/1.", 0) == 0);
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r') FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n');
        if (head[i] == '\n') FUZZ_CHECK(i > 0 && head[i - 1] == '\r');
        FUZZ_CHECK(head[i] != '\0');
    }
    FUZZ_CHECK(head.size() >= 12);
    const int status = std::atoi(std::string(head.substr(9, 3)).c_str());
    FUZZ_CHECK(status >= 100 && status <= 599);
    const bool no_body = req.method == "HEAD" || status < 200 || status == 204 || status == 304;
    if (no_body) {
        FUZZ_CHECK(body.empty());
        return;
    }
    const std::size_t cl = head.find("\r\nContent-Length: ");
    if (cl != std::string_view::npos) {
        const std::uint64_t n = std::strtoull(std::string(head.substr(cl + 18, 20)).c_str(), nullptr, 10);
        FUZZ_CHECK(body.size() == n);
    } else if (head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string_view::npos) {
        http::ChunkedDecoder dec(UINT64_MAX);
        std::string decoded;
        std::size_t used = 0;
        FUZZ_CHECK(dec.feed(body, &decoded, used) == http::ChunkedDecoder::Status::done);
        FUZZ_CHECK(used == body.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Site site;
    std::string_view in(reinterpret_cast<const char*>(data), size);

    // Requests one after another through the server's own reader, as long as
    // the connection would stay open. Bodies are read in pieces whose size the
    // input's first byte picks, as they might arrive; when the input's length
    // is odd the handlers leave them, and the reader settles them before the
    // answer.
    const std::size_t piece = in.empty() ? 1 : 1 + std::size_t(static_cast<unsigned char>(in[0]) % 64);
    const bool leave_bodies = in.size() % 2 == 1;
    http::RequestReader reader(kMaxHeaderBytes);
    std::string carried;  // input taken while settling a body, then what followed it
    for (int served = 0; served < 16 && !in.empty(); ++served) {
        std::size_t used = 0;
        const auto head = reader.read_head(in, used);
        FUZZ_CHECK(used <= in.size());
        if (head == http::RequestReader::Head::need_more) return 0;  // the server waits, within the limit
        if (head == http::RequestReader::Head::refused) {
            const auto& refusal = reader.refusal();
            FUZZ_CHECK(refusal.status >= 400 && refusal.status <= 599);
            FUZZ_CHECK(refusal.bytes().find("\r\nConnection: close\r\n") != std::string::npos);
            return 0;
        }
        in.remove_prefix(used);
        http::Request& req = reader.request();
        const http::HeadInfo info = reader.info();
        req.remote_addr = "192.0.2.7:4711";

        std::string body;
        while (!leave_bodies) {
            const std::size_t offered = std::min(in.size(), piece);
            const auto st = reader.read_body(in.substr(0, piece), used, body, piece);
            FUZZ_CHECK(used <= offered);
            in.remove_prefix(used);
            if (st == http::RequestReader::Body::end) break;
            if (st == http::RequestReader::Body::error) {
                FUZZ_CHECK(!reader.body_error().empty());
                return 0;  // refused with 400, then closed
            }
            if (st == http::RequestReader::Body::need_more) {
                FUZZ_CHECK(used == offered);  // all that was offered is taken first
                if (!in.empty()) continue;
                return 0;  // waiting for the rest
            }
            if (body.size() > kMaxBody) return 0;
        }
        if (!leave_bodies) {
            FUZZ_CHECK(reader.body_finished());
            FUZZ_CHECK(reader.leftover() == http::RequestReader::Leftover::none);
            if (info.framing.kind == http::BodyFraming::Kind::length) FUZZ_CHECK(body.size() == info.framing.length);
        }

        http::StringBodyReader body_reader(body);
        req.body_reader = leave_bodies ? nullptr : &body_reader;
        MemorySink sink;
        std::string pending;
        bool input_ended = false;
        if (leave_bodies) {
            sink.settle = [&](bool answer_closes) {
                return reader.settle(answer_closes, pending, [&] {
                    if (in.empty()) {
                        input_ended = true;
                        return false;
                    }
                    const std::size_t n = std::min(piece, in.size());
                    pending.append(in.substr(0, n));
                    in.remove_prefix(n);
                    return true;
                });
            };
        }
        http::ResponseSender w(sink, req, info.keep_alive);
        if (!http::serve_own_answer(w, req, info)) site.r.serve(w, req);
        const bool keep = w.finish();
        if (sink.abandoned) {
            FUZZ_CHECK(!reader.body_error().empty());
            return 0;  // refused with 400 in place of the answer
        }
        check_answer(sink.out, req);
        if (!keep) return 0;
        FUZZ_CHECK(reader.body_finished() && !input_ended);
        if (!pending.empty()) {
            // Settling read past the body: those bytes begin the next request.
            std::string next = pending;
            next.append(in);
            carried.swap(next);
            in = carried;
        }
        reader.next_request();
    }
    return 0;
}
