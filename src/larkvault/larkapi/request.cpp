#include "larkvault/larkapi/request.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "larkvault/conf/config.h"
#include "larkvault/larkapi/client_options.h"
#include "larkvault/larkapi/decode.h"
#include "larkvault/larkapi/gunzip.h"
#include "larkvault/larkapi/handle_pool.h"
#include "larkvault/larkapi/handshake_watch.h"
#include "larkvault/larkapi/proxy.h"
#include "larkvault/larkapi/transfer.h"
#include "larkvault/log/log.h"
#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"

namespace larkvault::larkapi {

namespace detail {
namespace {
std::atomic<long long> exchangeLimitMs{kDefaultExchangeLimit.count()};
}
std::chrono::milliseconds exchangeLimit() { return std::chrono::milliseconds(exchangeLimitMs.load()); }
void setExchangeLimit(std::chrono::milliseconds limit) { exchangeLimitMs.store(limit.count()); }
std::string bodyTooLarge() { return "http: response body larger than " + std::to_string(kMaxBodyBytes) + " bytes"; }
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

using platform::text::quote;

std::string lower(std::string_view s) { return platform::text::to_lower(s); }

struct Target {
    std::string scheme, host;
    int port = 0;
    std::string sent;   // the address in normal form, as it goes out
    std::string shown;  // the same with any password masked, for error descriptions
};

// The address as error descriptions name it: its normal form, with a password
// never written out, since these descriptions go to the log.
std::string shownAddress(const platform::url::URL& u) {
    std::string s = u.string();
    if (!u.user || !u.user->has_password) return s;
    const std::string given = u.user->string() + "@";
    if (auto at = s.find(given); at != std::string::npos) s.replace(at, given.size(), u.user->username + ":***@");
    return s;
}

// Checks that `address` is an absolute http or https URL, the way the
// reference client words its refusals.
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
            scheme = lower(address.substr(0, i));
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
        error = "parse " + quote(shown) + ": " + lower(curl_url_strerror(rc));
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
    return error;
}

const detail::ProxyEnv& proxyEnv() {
    // Read once, like the reference client: the environment is not safe to
    // read while other threads might change it.
    static const detail::ProxyEnv env = detail::ProxyEnv::fromEnvironment();
    return env;
}

size_t collect(char* data, size_t size, size_t n, void* body) {
    auto* s = static_cast<std::string*>(body);
    if (s->size() + size * n > detail::kMaxBodyBytes) return 0;  // libcurl stops with CURLE_WRITE_ERROR
    s->append(data, size * n);
    return size * n;
}

// Only what the client itself needs: libcurl's default "Accept" goes.
curl_slist* requestHeaders() {
    static curl_slist* const list = curl_slist_append(nullptr, "Accept:");
    return list;
}

// The client defaults, set once on each new handle; nothing else ever
// changes them, so every exchange runs with exactly these.
void setDefaults(CURL* h) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);      // the path goes out as built: ".." stays
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, one hop at a time
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);     // one connection per pooled handle
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, detail::kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, detail::kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, detail::kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(detail::kIdleTimeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Ask for gzip, but decode it ourselves: libcurl takes a gzip stream that
    // breaks off as complete.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "larkvault-web");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, requestHeaders());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // the proxy is chosen per hop below
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    // A record is a few hundred bytes; a small receive buffer keeps each
    // waiting exchange small (the body limit is kept by collect()).
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 4096L);
}

std::string hostPort(CURL* h, const Target& t) {
    char* ip = nullptr;
    long port = 0;
    curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
    std::string host = ip && *ip ? ip : t.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(port ? port : t.port);
}

std::string osReason(CURL* h) {
    long err = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &err);
    if (err == 0) return {};
    std::string s = std::strerror(static_cast<int>(err));
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string curlReason(CURLcode rc, const char* errbuf) { return lower(*errbuf ? errbuf : curl_easy_strerror(rc)); }

// Why an exchange failed before any answer arrived.
std::string requestError(CURL* h, CURLcode rc, const char* errbuf, const Target& t) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: return "dial tcp: lookup " + t.host + ": no such host";
        case CURLE_COULDNT_CONNECT: {
            std::string why = osReason(h);
            if (!why.empty()) return "dial tcp " + hostPort(h, t) + ": connect: " + why;
            break;
        }
        case CURLE_OPERATION_TIMEDOUT:
            if (std::strncmp(errbuf, "Connection timed out", 20) == 0 ||
                std::strncmp(errbuf, "Failed to connect", 17) == 0)
                return "dial tcp " + hostPort(h, t) + ": i/o timeout";
            return "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
        case CURLE_GOT_NOTHING: return "EOF";
        default: break;
    }
    return curlReason(rc, errbuf);
}

// Why reading a body failed once its answer had arrived.
std::string readError(CURL* h, CURLcode rc, const char* errbuf) {
    switch (rc) {
        case CURLE_PARTIAL_FILE: return "unexpected EOF";
        case CURLE_RECV_ERROR: {
            std::string why = osReason(h);
            return why.empty() ? curlReason(rc, errbuf) : "read: " + why;
        }
        case CURLE_OPERATION_TIMEDOUT:
            return "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
        case CURLE_WRITE_ERROR:  // only collect() refuses bytes
            return detail::bodyTooLarge();
        default: break;
    }
    return curlReason(rc, errbuf);
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string headerValue(CURL* h, const char* name) {
    curl_header* hh = nullptr;
    if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &hh) != CURLHE_OK || !hh || !hh->value) return {};
    return hh->value;
}

// One exchange on one pooled handle: hops through redirects and reads the
// last answer's body.
GetResult exchange(CURL* h, Target target, Clock::time_point deadline, std::string& lastKey, bool& kept) {
    std::string url = target.sent;
    std::string raw;
    char errbuf[CURL_ERROR_SIZE];
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &raw);
    GetResult result;
    std::string shown = target.shown;  // the address named in error descriptions
    detail::HandshakeWatch watch(detail::kTlsHandshakeTimeout);
    for (int redirects = 0;;) {
        std::string proxy = detail::proxyFor(proxyEnv(), target.scheme, target.host, target.port);
        lastKey = target.scheme + "://" + target.host + ":" + std::to_string(target.port) + " via " + proxy;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" means direct
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left > 1 ? left : 1));
        watch.attach(h, target.scheme == "https");
        raw.clear();
        errbuf[0] = '\0';
        detail::TransferResult done = detail::perform(h, [&watch] { return watch.expired(); });
        CURLcode rc = done.code;
        kept = done.connectionKept;
        if (rc == CURLE_ABORTED_BY_CALLBACK && watch.timedOut()) {
            result.error = "Get " + quote(shown) + ": net/http: TLS handshake timeout";
            break;
        }
        if (done.aborted) {  // the request that waited is over
            result.error = "Get " + quote(shown) + ": context canceled";
            break;
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK && status == 0) {
            result.error = "Get " + quote(shown) + ": " + requestError(h, rc, errbuf, target);
            break;
        }
        if (rc == CURLE_OK && isRedirect(status)) {
            std::string location = headerValue(h, "Location");
            if (!location.empty()) {
                char* next = nullptr;
                curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
                if (!next) {
                    result.error = "Get " + quote(shown) + ": failed to parse Location header " + quote(location);
                    break;
                }
                url = next;
                shown = location;
                if (++redirects >= detail::kMaxRedirects) {
                    result.error = "Get " + quote(shown) + ": stopped after 10 redirects";
                    break;
                }
                Target t;
                std::string bad = parseTarget(url, t);
                if (!bad.empty()) {
                    result.error = bad;
                    break;
                }
                target = t;
                continue;
            }
        }
        // The answer that stays, whatever its status.
        std::string readErr = rc == CURLE_OK ? std::string() : readError(h, rc, errbuf);
        if (lower(headerValue(h, "Content-Encoding")) == "gzip") {
            std::string gzErr = detail::gunzip(raw, result.body);
            if (readErr.empty()) readErr = gzErr;
        } else {
            result.body = std::move(raw);
        }
        result.error = std::move(readErr);
        break;
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    return result;
}

}  // namespace

GetResult get(const std::string& address) {
    auto deadline = Clock::now() + detail::exchangeLimit();
    Target target;
    if (std::string bad = parseTarget(address, target); !bad.empty()) return {{}, bad};
    std::string key = target.scheme + "://" + target.host + ":" + std::to_string(target.port) + " via " +
                      detail::proxyFor(proxyEnv(), target.scheme, target.host, target.port);
    auto& pool = detail::HandlePool::instance();
    bool fresh = false;
    CURL* h = pool.acquire(key, fresh);
    if (!h) return {{}, "Get " + quote(target.shown) + ": cannot create a client"};
    if (fresh) setDefaults(h);
    std::string lastKey = key;
    bool kept = false;
    GetResult r = exchange(h, target, deadline, lastKey, kept);
    pool.release(h, lastKey, kept);
    return r;
}

std::optional<FileInfo> getFileInfoAt(std::string_view apiURL, std::string_view id) {
    std::string address(apiURL);
    address += "/file/";
    address += escapeSegment(id);
    address += "/info";
    GetResult r = get(address);
    if (!r.error.empty()) {
        log::Error("req failed: %v", r.error);
        return std::nullopt;
    }
    FileInfo info;
    if (std::string err = decodeFileInfo(r.body, info); !err.empty()) {
        log::Error("unmarshal failed: %v. json: %s", err, r.body);
        return std::nullopt;
    }
    return info;
}

std::optional<FileInfo> GetFileInfo(std::string_view id) { return getFileInfoAt(conf::ApiURL(), id); }

}  // namespace larkvault::larkapi
