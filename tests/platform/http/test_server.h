#pragma once
// A server on 127.0.0.1 with a kernel-chosen port and a handler that answers
// by path, for tests that talk to it over real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/server.h"
#include "support/raw_client.h"

namespace httptest {

using platform::http::Request;
using platform::http::ResponseWriter;

// The Date header changes every second: tests compare it as "Date: X".
inline std::string without_date(std::string s) {
    // "Date: Wed, 23 Dec 2026 08:02:37 GMT": 29 characters after the name.
    for (size_t at = s.find("\r\nDate: "); at != std::string::npos; at = s.find("\r\nDate: ", at + 1)) {
        size_t value = at + 8;
        if (s.size() >= value + 29 && s.compare(value + 25, 4, " GMT") == 0) s.replace(value, 29, "X");
    }
    return s;
}

// What a handler saw, written back as the body: one field a line.
inline std::string describe(const Request& r) {
    std::string s;
    s += "method=" + r.method + "\n";
    s += "target=" + r.target + "\n";
    s += "raw_path=" + r.raw_path + "\n";
    s += "path=" + r.path + "\n";
    s += "raw_query=" + r.raw_query + "\n";
    s += std::string("has_query=") + (r.has_query ? "1" : "0") + "\n";
    s += "version=" + std::to_string(r.version) + "\n";
    std::string body;
    if (r.body_reader) platform::http::read_all(*r.body_reader, body);
    s += "body=" + body + "\n";
    for (const auto& [k, v] : r.headers.fields()) s += "h:" + k + "=" + v + "\n";
    return s;
}

class ServerFixture : public ::testing::Test {
protected:
    // Overridden by a test before start() to answer paths of its own.
    std::function<bool(ResponseWriter&, const Request&)> extra;
    platform::http::ServerOptions options;

    void start() {
        server_ = std::make_unique<platform::http::Server>(
            [this](ResponseWriter& w, const Request& r) {
                if (extra && extra(w, r)) return;
                w.write(describe(r));
            },
            options);
        std::string text;
        auto ec = server_->listen("127.0.0.1", 0, &text);
        ASSERT_FALSE(ec) << text;
        port_ = server_->port();
        server_->start();
    }

    void TearDown() override {
        if (server_) server_->stop();
    }

    std::unique_ptr<testsupport::RawClient> connect() { return std::make_unique<testsupport::RawClient>(port_); }

    // Sends `bytes` on a fresh connection and returns everything the server
    // sent until it closed or went quiet for `wait`.
    std::string exchange(const std::string& bytes, std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        testsupport::RawClient c(port_);
        c.send(bytes);
        return c.read_until_close(wait);
    }

    std::uint16_t port_ = 0;
    std::unique_ptr<platform::http::Server> server_;
};

}  // namespace httptest
