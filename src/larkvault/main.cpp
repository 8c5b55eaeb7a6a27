// The web UI server: start-up, then HTTP on port 8081 until the process ends.
#include <sys/resource.h>

#include <string>

#include "larkvault/init/init.h"
#include "larkvault/larkapi/transfer.h"
#include "larkvault/log/log.h"
#include "platform/http/server.h"
#include "platform/router/router.h"

namespace {

// Every connection costs a descriptor: the soft limit goes up to the hard
// one at start, as programs of the platform the server follows do.
void raiseOpenFileLimit() {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &l);
    }
}

}  // namespace

int main() {
    raiseOpenFileLimit();
    platform::router::Router router;  // every near-miss behaviour is on by default
    larkvault::init::Init(router, "");

    platform::http::ServerOptions options;
    options.on_loop_setup = larkvault::larkapi::prepareLoop;
    platform::http::Server server(router.handler(), options);
    std::string err;
    if (server.listen("", 8081, &err)) {
        larkvault::log::Error("Can't listen and server Larkvault Web: %v", err);
        return 1;  // a failure to serve is a failure, so supervisors see it
    }
    err = server.serve();
    larkvault::log::Error("Can't listen and server Larkvault Web: %v", err);
    return 1;
}
