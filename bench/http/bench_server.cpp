// Answers "/" with the same small body, using the server's defaults (status,
// Date, sniffed type, length), behind the router so that its near-miss
// answers can be measured too: POST /api gets 405, GET /api/ a redirect.
// Prints its port and serves until killed.
//   lv_bench_http_server [port] [io_threads]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/http/server.h"
#include "platform/router/router.h"

int main(int argc, char** argv) {
    int port = argc > 1 ? std::atoi(argv[1]) : 0;
    platform::http::ServerOptions options;
    if (argc > 2) options.io_threads = unsigned(std::atoi(argv[2]));
    auto fixed = [](platform::http::ResponseWriter& w, const platform::http::Request&,
                    const platform::router::Params&) { w.write("Hello, World!\n"); };
    platform::router::Router router;
    router.get("/", fixed);
    router.get("/api", fixed);
    platform::http::Server server(router.handler(), options);
    std::string error;
    if (server.listen("", std::uint16_t(port), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    std::string failure = server.serve();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    return failure.empty() ? 0 : 1;
}
