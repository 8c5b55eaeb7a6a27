// A server with one job for the load scenarios: the tree given on the
// command line behind "/res/", nothing else.
//   fileserver_bench_server ROOT PORT [IO_THREADS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/fileserver/fileserver.h"
#include "platform/http/server.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT PORT [IO_THREADS]\n", argv[0]);
        return 2;
    }
    // Declared before server, so it is destroyed after it: the handler keeps only a reference to
    // files.
    const platform::fileserver::DirServer files(argv[1]);
    platform::http::ServerOptions options;
    if (argc > 3) options.io_threads = static_cast<unsigned>(std::atoi(argv[3]));
    platform::http::Server server(
        [&files](platform::http::ResponseWriter& w, const platform::http::Request& r) {
            constexpr std::string_view kPrefix = "/res";
            // Five characters are compared, slash included, so "/res" and "/resume" both get 404.
            // A shorter path is no problem, as substr stops at its end.
            if (std::string_view(r.path).substr(0, kPrefix.size() + 1) != "/res/") {
                w.write_header(404);
                return;
            }
            // Drops four characters and keeps the slash: "/res/img/a.png" is served as
            // "/img/a.png".
            files.serve(w, r, std::string_view(r.path).substr(kPrefix.size()));
        },
        options);
    std::string err;
    // listen returns true on failure, with the reason in err.
    if (server.listen("127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[2])), &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    std::string failure = server.serve();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    return failure.empty() ? 0 : 1;
}
