#include "platform/http/own_answer.h"

#include <cstddef>

namespace platform::http {

namespace {

constexpr std::size_t kOptionsBodyLimit = 4096;

// An empty 200; the body is read as a handler would read it, so that a client
// waiting for "100 Continue" gets it first.
void serve_options_star(ResponseWriter& w, const Request& req) {
    w.header().set("Content-Length", "0");
    if (req.body_reader) {
        char buf[1024];
        std::size_t total = 0;
        for (;;) {
            std::ptrdiff_t n = req.body_reader->read(buf, sizeof buf);
            if (n <= 0) break;
            total += std::size_t(n);
            if (total > kOptionsBodyLimit) {
                w.header().set("Connection", "close");
                break;
            }
        }
    }
    w.write_header(200);
}

}  // namespace

bool serve_own_answer(ResponseWriter& w, const Request& req, const HeadInfo& info) {
    if (info.expect_unknown) {
        w.header().set("Connection", "close");
        w.write_header(417);
        return true;
    }
    if (req.method == "OPTIONS" && req.target == "*") {
        serve_options_star(w, req);
        return true;
    }
    return false;
}

}  // namespace platform::http
