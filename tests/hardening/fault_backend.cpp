/*
 * Turns the first word of a requested file identifier into a canned misbehaviour of an HTTP
 * server. The constructor prepares what is costly or needs a socket, a compressed body and an
 * unused port, and then hands the server a callback into reply(). From there reply() cuts the
 * identifier out of the target and fills a FakeAnswer: the raw bytes to send, plus a delay or what
 * happens to the connection afterwards. It is const and reads only members set during
 * construction.
 */
#include "fault_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string_view>

namespace hardening {
namespace {

using testsupport::FakeAnswer;

std::string record(std::string_view id) {
    return R"({"id":")" + std::string(id) +
           R"(","file_name":"fault.txt","date_upload":1,"date_last_view":2,"days_valid":30,)"
           R"("file_size":5,"views":1,"mime_type":"text/plain","description":"","mime_image":"/res/img/mime/text.png",)"
           R"("thumbnail":""})";
}

// Each line in `extra_headers` must bring its own CRLF, since Content-Length is written straight
// after it.
std::string answer(int status, std::string_view reason, std::string_view extra_headers, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" + std::string(extra_headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A small gzip stream that inflates to `size` zero bytes.
std::string gzip_of_zeros(std::size_t size) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper, which the Content-Encoding
    // sent with this body requires.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(64 * 1024, '\0');
    std::string out;
    char buf[65536];
    for (std::size_t fed = 0;;) {
        std::size_t take = std::min(zeros.size(), size - fed);
        fed += take;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(take);
        // The last chunk must carry Z_FINISH, or the stream would lack its trailer. For 16 MiB
        // that is the 256th chunk of 64 KiB.
        int flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A full output buffer may mean more is pending, so deflate runs again until it leaves
        // room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        if (rc == Z_STREAM_END || flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

// A port that was free a moment ago: connecting to it is refused.
std::uint16_t deadPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind lets the kernel choose one and getsockname has to read it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

// server_ is declared last, so the members reply() reads are ready before the callback exists. The
// callback holds `this`, so the object must stay at its address.
FaultBackend::FaultBackend(std::string upstream, std::uint16_t port)
    : upstream_(std::move(upstream)),
      bomb_(gzip_of_zeros(std::size_t(16) << 20)),
      dead_port_(deadPort()),
      server_([this](const testsupport::FakeRequest& r) { return reply(r); }, {port, false}) {}

FakeAnswer FaultBackend::reply(const testsupport::FakeRequest& r) const {
    const std::string& target = r.target;
    std::size_t at = target.find("/file/");
    std::string id;
    if (at != std::string::npos) {
        id = target.substr(at + 6);
        if (std::size_t slash = id.find('/'); slash != std::string::npos) id.resize(slash);
    }
    // "cut-1" gives "cut"; without a dash the whole identifier is the word. Unknown words fall
    // through to the ok answer.
    std::string fault = id.substr(0, id.find('-'));

    FakeAnswer a;
    if (fault == "slow") {
        a.delay_ms = 1000;
        fault = "ok";
    }
    if (fault == "refuse") {
        a.bytes = answer(302, "Found", "Location: http://127.0.0.1:" + std::to_string(dead_port_) + "/x\r\n", "");
    } else if (fault == "hang") {
        a.after = FakeAnswer::Hang;
    } else if (fault == "headstop" || fault == "cut") {
        // For "cut-1" the 20 bytes are {"id":"cut-1","file_ and far short of the promised 100000.
        std::string part = fault == "cut" ? record(id).substr(0, 20) : "{";
        a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n" + part;
        a.after = fault == "headstop" ? FakeAnswer::Hang : FakeAnswer::Close;
    } else if (fault == "endless") {
        // With no Content-Length, the body lasts until the connection closes.
        a.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[";
        a.after = FakeAnswer::Endless;
        a.repeat = std::string(64 * 1024, '1');
    } else if (fault == "bomb") {
        a.bytes = answer(200, "OK", "Content-Type: application/json\r\nContent-Encoding: gzip\r\n", bomb_);
    } else if (fault == "garbage") {
        // The length is explicit because the leading NUL would otherwise end the string at once.
        a.bytes = std::string("\x00\xff\x10 not a status line\r\n\r\n", 25);
        a.after = FakeAnswer::Close;
    } else if (fault == "loop") {
        a.bytes = answer(302, "Found", "Location: " + target + "\r\n", "");
    } else if (fault == "html") {
        a.bytes = answer(500, "Internal Server Error", "Content-Type: text/html\r\n",
                         "<html><body>Internal error</body></html>");
    } else if (!upstream_.empty()) {
        a.bytes = answer(302, "Found", "Location: " + upstream_ + "/file/" + id + "/info\r\n", "");
    } else {
        a.bytes = answer(200, "OK", "Content-Type: application/json\r\n", record(id));
    }
    return a;
}

}  // namespace hardening
