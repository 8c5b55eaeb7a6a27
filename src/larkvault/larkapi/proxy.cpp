/*
 * Picks the proxy for one request from settings passed in by the caller. The scheme selects one
 * proxy address, then the lower-cased host goes through the loopback test and the NO_PROXY list,
 * and a hit in either turns the answer into a direct connection. Addresses are compared as parsed
 * bytes and names as text, so two spellings of one IPv6 address still match. Only reading the
 * environment touches anything outside the arguments.
 */
#include "larkvault/larkapi/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/text/ascii.h"

namespace larkvault::larkapi::detail {
namespace {

std::string env(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return {};
}

using platform::text::to_lower;
using platform::text::trim_ows;

// `bytes` is in network order; an IPv4 address fills the first 4 and leaves the other 12 zero,
// which lets whole-array comparisons work for both families.
struct Ip {
    int family = 0;
    unsigned char bytes[16] = {};
    int bits() const { return family == AF_INET ? 32 : 128; }
};

std::optional<Ip> parseIp(std::string_view text) {
    // inet_pton needs a terminating NUL, which a string_view does not promise.
    std::string s(text);
    Ip ip;
    if (inet_pton(AF_INET, s.c_str(), ip.bytes) == 1) {
        ip.family = AF_INET;
        return ip;
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes) == 1) {
        ip.family = AF_INET6;
        return ip;
    }
    return std::nullopt;
}

bool isLoopback(const Ip& ip) {
    if (ip.family == AF_INET) return ip.bytes[0] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(ip.bytes, one, 16) == 0) return true;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(ip.bytes, mapped, 12) == 0 && ip.bytes[12] == 127;
}

bool inPrefix(const Ip& ip, const Ip& net, int bits) {
    if (ip.family != net.family) return false;
    int full = bits / 8, rest = bits % 8;
    if (std::memcmp(ip.bytes, net.bytes, full) != 0) return false;
    // Also keeps a /128 from reading bytes[16], past the end.
    if (rest == 0) return true;
    unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (ip.bytes[full] & mask) == (net.bytes[full] & mask);
}

// "host:port", "[v6]:port", "host" -> host and port (0 when absent).
void splitHostPort(std::string_view entry, std::string_view& host, int& port) {
    port = 0;
    host = entry;
    if (!entry.empty() && entry.front() == '[') {
        auto close = entry.find(']');
        if (close == std::string_view::npos) return;
        host = entry.substr(1, close - 1);
        if (close + 1 < entry.size() && entry[close + 1] == ':')
            port = std::atoi(std::string(entry.substr(close + 2)).c_str());
        return;
    }
    auto colon = entry.rfind(':');
    // More than one colon means a bare IPv6 address, which stays whole as the host.
    if (colon != std::string_view::npos && entry.find(':') == colon) {
        host = entry.substr(0, colon);
        port = std::atoi(std::string(entry.substr(colon + 1)).c_str());
    }
}

// `host` must already be lower-case, since only the entries are folded here.
bool excluded(std::string_view noProxy, const std::string& host, int port) {
    std::optional<Ip> hostIp = parseIp(host);
    std::string_view rest = noProxy;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string entry = to_lower(trim_ows(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (auto slash = entry.find('/'); slash != std::string::npos) {
            auto net = parseIp(std::string_view(entry).substr(0, slash));
            int bits = std::atoi(entry.c_str() + slash + 1);
            if (hostIp && net && bits >= 0 && bits <= net->bits() && inPrefix(*hostIp, *net, bits)) return true;
            continue;
        }
        std::string_view entryHost;
        int entryPort;
        splitHostPort(entry, entryHost, entryPort);
        // An entry without a port applies to every port.
        if (entryPort != 0 && entryPort != port) continue;
        if (auto ip = parseIp(entryHost)) {
            if (hostIp && ip->family == hostIp->family && std::memcmp(ip->bytes, hostIp->bytes, 16) == 0) return true;
            continue;
        }
        // "*.example.com" becomes ".example.com" and so matches subdomains only.
        if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
        if (entryHost.starts_with(".")) {
            if (host.size() > entryHost.size() && std::string_view(host).ends_with(entryHost)) return true;
            continue;
        }
        if (host == entryHost) return true;
        // The dot check keeps "badexample.com" from matching "example.com", while "a.example.com"
        // does.
        if (host.size() > entryHost.size() && std::string_view(host).ends_with(entryHost) &&
            host[host.size() - entryHost.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace

ProxyEnv ProxyEnv::fromEnvironment() {
    return {env("HTTP_PROXY", "http_proxy"), env("HTTPS_PROXY", "https_proxy"), env("NO_PROXY", "no_proxy")};
}

std::string proxyFor(const ProxyEnv& env, std::string_view scheme, std::string_view host, int port) {
    // Any scheme other than https uses the http proxy.
    const std::string& proxy = to_lower(scheme) == "https" ? env.https : env.http;
    if (proxy.empty()) return {};
    std::string h = to_lower(host);
    if (h == "localhost") return {};
    if (auto ip = parseIp(h); ip && isLoopback(*ip)) return {};
    if (excluded(env.noProxy, h, port)) return {};
    return proxy;
}

}  // namespace larkvault::larkapi::detail
