#pragma once
// One raw exchange with a server on loopback: exact bytes out, everything the
// server sends until it closes, and a small parser for the answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/http/headers.h"

namespace testsupport {

// Sends `request` to 127.0.0.1:`port` and reads until the server closes the
// connection. Empty when the connection could not be made.
inline std::string raw_exchange(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[16384];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

struct Answer {
    int status = 0;
    platform::http::Headers headers;
    std::string body;  // de-chunked when the answer was chunked
};

// Parses the first answer in `raw`. status stays 0 when it is not an answer.
inline Answer parse_answer(const std::string& raw) {
    Answer a;
    auto head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return a;
    a.status = std::stoi(raw.substr(9, 3));
    size_t pos = raw.find("\r\n") + 2;
    while (pos < head_end) {
        size_t eol = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, eol - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            a.headers.add(line.substr(0, colon), line.substr(v));
        }
        pos = eol + 2;
    }
    std::string rest = raw.substr(head_end + 4);
    if (platform::http::iequals(a.headers.value("Transfer-Encoding"), "chunked")) {
        size_t p = 0;
        while (p < rest.size()) {
            size_t eol = rest.find("\r\n", p);
            if (eol == std::string::npos) break;
            size_t n = std::stoul(rest.substr(p, eol - p), nullptr, 16);
            if (n == 0) break;
            a.body += rest.substr(eol + 2, n);
            p = eol + 2 + n + 2;
        }
    } else if (auto cl = a.headers.get("Content-Length")) {
        a.body = rest.substr(0, std::stoul(std::string(*cl)));
    } else {
        a.body = rest;
    }
    return a;
}

inline Answer http_get(std::uint16_t port, const std::string& target) {
    return parse_answer(
        raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
}

}  // namespace testsupport
