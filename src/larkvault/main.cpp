// The web UI server: start-up, then HTTP on port 8081 until the process ends.
#include <string>

#include "larkvault/init/init.h"
#include "larkvault/log/log.h"
#include "platform/http/server.h"
#include "platform/router/router.h"

int main() {
    platform::router::Router router;  // every near-miss behaviour is on by default
    larkvault::init::Init(router, "");

    platform::http::Server server(router.handler());
    std::string err;
    if (server.listen("", 8081, &err)) {
        larkvault::log::Error("Can't listen and server Larkvault Web: %v", err);
        return 1;  // a failure to serve is a failure, so supervisors see it
    }
    err = server.serve();
    larkvault::log::Error("Can't listen and server Larkvault Web: %v", err);
    return 1;
}
