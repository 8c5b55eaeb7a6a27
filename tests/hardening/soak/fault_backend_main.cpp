// The fault back-end as a process of its own, for the soak run:
//   larkvault-fault-backend PORT [UPSTREAM_API_URL]
// Good identifiers are redirected to UPSTREAM_API_URL; the others misbehave
// as fault_backend.h lists. Runs until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fault_backend.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [UPSTREAM_API_URL]\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        hardening::FaultBackend b(argc > 2 ? argv[2] : "", static_cast<std::uint16_t>(std::atoi(argv[1])));
        std::printf("fault back-end on 127.0.0.1:%u\n", b.port());
        std::fflush(stdout);
        b.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fault back-end: %s\n", e.what());
        return 1;
    }
}
