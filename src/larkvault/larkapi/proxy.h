#pragma once
// Proxy choice from the process environment.
#include <string>
#include <string_view>

namespace larkvault::larkapi::detail {

struct ProxyEnv {
    std::string http, https, noProxy;
    // HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each falling back to its lower-case
    // spelling when unset or empty.
    static ProxyEnv fromEnvironment();
};

// The proxy for a request to scheme://host:port, or empty text for a direct
// connection. `host` is bare (no brackets around IPv6). Loopback addresses and
// "localhost" are always direct; NO_PROXY holds comma-separated entries: "*",
// IP addresses, CIDR ranges, domain names (matching the name and its
// subdomains; a leading "." matches subdomains only), each with an optional port.
std::string proxyFor(const ProxyEnv& env, std::string_view scheme, std::string_view host, int port);

}  // namespace larkvault::larkapi::detail
