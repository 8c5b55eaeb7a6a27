// The router must answer any path: empty, huge, any byte.
#include <gtest/gtest.h>

#include <random>

#include "platform/router/router.h"
#include "support/response_recorder.h"

namespace {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::router::Params;
using platform::router::Router;

TEST(RandomPaths, EveryPathGetsAnAnswer) {
    Router router;
    // Neither this handler nor the not-found one sets a status, and the check below does not
    // accept 404.
    auto ok = [](ResponseWriter& w, const Request&, const Params&) { w.write("route"); };
    for (const char* p : {"/res/*filepath", "/", "/favicon.ico", "/api", "/history", "/u/:id", "/u/:id/preview", "/t"})
        router.get(p, ok);
    router.set_not_found([](ResponseWriter& w, const Request&) { w.write("not found"); });

    // The seed is fixed so that a failing round comes up again on the next run.
    std::mt19937 rng(20261223);
    // Mostly the bytes that steer the router, sometimes any byte at all.
    const std::string steering = "/./..uUresRESapi:*?%#";
    // Three paths in four get a leading slash. It is added before the length is looked at, so a
    // length of 0 gives "" or "/".
    auto random_path = [&](size_t len) {
        std::string p;
        if (rng() % 4) p += '/';
        while (p.size() < len) {
            if (rng() % 3 == 0)
                p += char(rng() % 256);
            else
                p += steering[rng() % steering.size()];
        }
        return p;
    };
    std::vector<size_t> lengths = {0, 1, 2, 3, 5, 8, 13, 40, 200, 4096, 1 << 20};
    for (int round = 0; round < 3000; ++round) {
        // Rounds 0 to 10 take the listed lengths, the last being 1 << 20 = 1048576 bytes. Later
        // rounds draw 0 to 63.
        size_t len = round < int(lengths.size()) ? lengths[round] : rng() % 64;
        Request r;
        // Four requests in five are GET, the others split evenly between OPTIONS and POST.
        r.method = rng() % 5 ? "GET" : (rng() % 2 ? "OPTIONS" : "POST");
        r.path = random_path(len);
        r.raw_path = r.path;
        r.has_query = rng() % 4 == 0;
        if (r.has_query) r.raw_query = random_path(rng() % 16);

        testsupport::ResponseRecorder w;
        router.serve(w, r);
        int code = w.code();
        ASSERT_TRUE(code == 200 || code == 301 || code == 307 || code == 405) << code;
        if (code == 301 || code == 307) {
            std::string_view loc = w.sent_headers().value("Location");
            ASSERT_FALSE(loc.empty());
            EXPECT_EQ(loc[0], '/');
            // The location never starts a network path ("//host").
            EXPECT_FALSE(loc.size() > 1 && loc[1] == '/') << loc;
            // The bytes are read as unsigned char because a signed char of 0x80 or more would be
            // negative and pass the comparison.
            for (unsigned char c : loc) ASSERT_LT(c, 0x80) << loc;
        }
    }
}

}  // namespace
