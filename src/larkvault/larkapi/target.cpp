#include "larkvault/larkapi/target.h"

#include <curl/curl.h>

#include <cstdlib>
#include <utility>

#include "larkvault/larkapi/proxy.h"
#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"

namespace larkvault::larkapi::detail {

namespace {

using platform::text::quote;

const ProxyEnv& proxyEnv() {
    // Read once, like the reference client: the environment is not safe to
    // read while other threads might change it.
    static const ProxyEnv env = ProxyEnv::fromEnvironment();
    return env;
}

void route(Target& t) {
    t.proxy = proxyFor(proxyEnv(), t.scheme, t.host, t.port);
    t.key = t.scheme;
    t.key += "://";
    t.key += t.host;
    t.key += ':';
    t.key += std::to_string(t.port);
    t.key += " via ";
    t.key += t.proxy;
}

// The address as error descriptions name it: its normal form, with a password
// never written out, since these descriptions go to the log.
std::string shownAddress(const platform::url::URL& u) {
    std::string s = u.string();
    if (!u.user || !u.user->has_password) return s;
    const std::string given = u.user->string() + "@";
    if (auto at = s.find(given); at != std::string::npos) s.replace(at, given.size(), u.user->username + ":***@");
    return s;
}

}  // namespace

std::string parseTarget(const std::string& address, Target& t) {
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F) return "parse " + quote(address) + ": net/url: invalid control character in URL";
    std::string scheme;
    for (std::size_t i = 0; i < address.size(); ++i) {
        char c = address[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return "parse " + quote(address) + ": missing protocol scheme";
            scheme = platform::text::to_lower(address.substr(0, i));
        }
        break;
    }
    if (scheme.empty()) {
        std::string_view first(address);
        first = first.substr(0, first.find('/'));
        if (first.find(':') != std::string_view::npos)
            return "parse " + quote(address) + ": first path segment in URL cannot contain colon";
    }
    // An address that parses goes out in normal form, so a blank or another
    // byte that a request line may not hold is sent percent-encoded.
    auto parsed = platform::url::parse(address);
    if (!parsed) return parsed.error.text();
    t.sent = parsed.url->string();
    t.shown = shownAddress(*parsed.url);
    const std::string& shown = t.shown;
    if (scheme != "http" && scheme != "https")
        return "Get " + quote(shown) + ": unsupported protocol scheme " + quote(scheme);
    // libcurl reads "http:///x" as host x; an empty authority has no host.
    std::string_view rest = std::string_view(address).substr(scheme.size() + 1);
    if (!rest.starts_with("//")) return "Get " + quote(shown) + ": http: no Host in request URL";
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    authority = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (authority.empty() || authority.front() == ':') return "Get " + quote(shown) + ": http: no Host in request URL";

    CURLU* u = curl_url();
    if (!u) return "Get " + quote(shown) + ": out of memory";
    std::string error;
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, t.sent.c_str(), 0);
    if (rc == CURLUE_NO_HOST) {
        error = "Get " + quote(shown) + ": http: no Host in request URL";
    } else if (rc != CURLUE_OK) {
        error = "parse " + quote(shown) + ": " + platform::text::to_lower(curl_url_strerror(rc));
    } else {
        char *host = nullptr, *port = nullptr;
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        t.scheme = scheme;
        t.host = host ? host : "";
        if (t.host.size() >= 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
        t.port = port ? std::atoi(port) : 0;
        curl_free(host);
        curl_free(port);
        if (t.host.empty()) error = "Get " + quote(shown) + ": http: no Host in request URL";
    }
    curl_url_cleanup(u);
    if (error.empty()) route(t);
    return error;
}

std::string targetBelow(std::string_view base, std::string_view suffix, Target& t) {
    struct Parsed {
        std::string base;
        bool ok = false;  // the base parsed, and takes a path appended as it is
        Target target;
    };
    thread_local Parsed last;
    if (!last.ok || last.base != base) {
        last.base.assign(base);
        // A query or fragment would swallow the path, and an address that
        // does not parse is described whole: both take the long way.
        last.ok = base.find_first_of("?#") == std::string_view::npos && parseTarget(last.base, last.target).empty();
    }
    if (!last.ok) return parseTarget(std::string(base) + std::string(suffix), t);
    t = last.target;
    t.sent += suffix;
    t.shown += suffix;
    return {};
}

}  // namespace larkvault::larkapi::detail
