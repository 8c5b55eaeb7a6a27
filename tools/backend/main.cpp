// larkvault-backend: a small stand-in for the file service's back-end, so
// the web UI can be run and tried without the real one.
#include <cstdio>
#include <string>
#include <vector>

#include "backend/api.h"
#include "backend/delay.h"
#include "backend/options.h"
#include "backend/storage.h"
#include "platform/http/server.h"

// Exits with 2 for a bad command line, 1 when storage, listening or serving fails, and 0
// otherwise.
int main(int argc, char** argv) {
    backend::Options o;
    std::string error;
    if (!backend::parse_options(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
        std::fprintf(stderr, "larkvault-backend: %s\n%s", error.c_str(), backend::kUsage);
        return 2;
    }
    if (o.help) {
        std::fputs(backend::kUsage, stdout);
        return 0;
    }
    backend::Storage storage(o.data_dir);
    if (!storage.open(error)) {
        std::fprintf(stderr, "larkvault-backend: %s\n", error.c_str());
        return 1;
    }
    backend::ApiOptions api_opt;
    api_opt.base = o.base;
    api_opt.max_size = o.max_size;
    api_opt.days_valid = o.days_valid;
    // Explicit settings win; the defaults are worked out from the parsed address, so this must
    // follow parse_options().
    api_opt.public_url = o.public_url.empty() ? backend::default_public_url(o) : o.public_url;
    api_opt.icon_dir = o.icon_dir;
    api_opt.cors_origins = o.cors_origins.empty() ? backend::default_site_origins(o) : o.cors_origins;
    backend::Api api(storage, api_opt);
    // Brackets are for the printed URL only; listen() gets the bare address.
    std::string host = o.address.find(':') != std::string::npos ? "[" + o.address + "]" : o.address;

    platform::http::ServerOptions server_opt;
    // Room for the form around the largest file; the API itself refuses a
    // file over the limit with a JSON answer.
    server_opt.max_body_bytes = o.max_size + (1u << 20);
    const bool quiet = o.quiet;
    const std::chrono::milliseconds delay(o.delay_ms);
    // The handler holds `api` by reference, so `api` has to outlive the server; being declared
    // earlier, it is destroyed later. The pause comes before the API runs, which delays errors as
    // well as successes.
    platform::http::Server server(
        [&api, quiet, delay](platform::http::ResponseWriter& w, const platform::http::Request& r) {
            backend::pause_for(delay);
            api(w, r);
            // A status of 0 is logged as 200.
            if (!quiet) std::printf("%s %s %d\n", r.method.c_str(), r.target.c_str(), w.status() ? w.status() : 200);
            if (!quiet) std::fflush(stdout);
        },
        server_opt);
    // The result tests true on failure, the reverse of storage.open() above.
    if (server.listen(o.address, o.port, &error)) {
        std::fprintf(stderr, "larkvault-backend: %s\n", error.c_str());
        return 1;
    }
    // Printed once listening has succeeded. The port is asked of the server because --port accepts
    // 0, which leaves the choice to the system.
    std::printf("larkvault-backend: keeping files in %s, serving http://%s:%u%s\n", o.data_dir.c_str(), host.c_str(),
                server.port(), o.base.c_str());
    std::fflush(stdout);
    error = server.serve();
    if (!error.empty()) {
        std::fprintf(stderr, "larkvault-backend: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
