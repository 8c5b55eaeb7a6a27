#include "larkvault/larkapi/request.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>

#include "larkvault/conf/config.h"
#include "larkvault/larkapi/client_options.h"
#include "larkvault/larkapi/decode.h"
#include "larkvault/larkapi/errors.h"
#include "larkvault/larkapi/gunzip.h"
#include "larkvault/larkapi/handshake_watch.h"
#include "larkvault/larkapi/target.h"
#include "larkvault/larkapi/transfer.h"
#include "larkvault/log/log.h"
#include "platform/client/easy_handle.h"
#include "platform/client/transfer.h"
#include "platform/text/ascii.h"
#include "platform/text/quote.h"

namespace larkvault::larkapi {

namespace detail {
namespace {
std::atomic<long long> exchangeLimitMs{kDefaultExchangeLimit.count()};
std::atomic<std::size_t> bufferedBytes{0};
std::atomic<std::size_t> bufferedBudget{kDefaultBufferedBudget};
}  // namespace
std::chrono::milliseconds exchangeLimit() { return std::chrono::milliseconds(exchangeLimitMs.load()); }
void setExchangeLimit(std::chrono::milliseconds limit) { exchangeLimitMs.store(limit.count()); }
std::string bodyTooLarge() { return "http: response body larger than " + std::to_string(kMaxBodyBytes) + " bytes"; }
std::string overBudget() {
    return "http: answers being read hold more than " + std::to_string(bufferedBudget.load()) + " bytes in all";
}
std::size_t bufferedAnswerBytes() { return bufferedBytes.load(); }
void setBufferedBudget(std::size_t bytes) { bufferedBudget.store(bytes); }
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using detail::Target;
using platform::text::quote;

// An answer's bytes as they arrive, counted against the process's budget
// once past the size of any normal record.
struct Body {
    std::string raw;
    std::size_t counted = 0;  // bytes of `raw` in the budget
    bool overBudget = false;

    ~Body() { release(); }
    void release() {
        detail::bufferedBytes.fetch_sub(counted);
        counted = 0;
    }
    void clear() {
        release();
        raw.clear();
        overBudget = false;
    }
};

std::size_t collect(const char* data, std::size_t n, void* p) {
    auto* b = static_cast<Body*>(p);
    if (b->raw.size() + n > detail::kMaxBodyBytes) return 0;  // libcurl stops with CURLE_WRITE_ERROR
    if (b->raw.size() + n > detail::kUnbudgetedBytes) {
        const std::size_t add = b->raw.size() + n - b->counted;
        if (detail::bufferedBytes.fetch_add(add) + add > detail::bufferedBudget.load()) {
            detail::bufferedBytes.fetch_sub(add);
            b->overBudget = true;
            return 0;
        }
        b->counted += add;
    }
    b->raw.append(data, n);
    return n;
}

// Only what the client itself needs: libcurl's default "Accept" goes.
curl_slist* requestHeaders() {
    static curl_slist* const list = curl_slist_append(nullptr, "Accept:");
    return list;
}

// The client defaults, set once on each new handle; every exchange runs with
// exactly these.
void setDefaults(CURL* h) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);      // the path goes out as built: ".." stays
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, one hop at a time
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, detail::kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, detail::kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, detail::kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(detail::kIdleTimeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Ask for gzip, but decode it ourselves: libcurl takes a gzip stream that
    // breaks off as complete.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "larkvault-web");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, requestHeaders());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // the proxy is chosen per hop below
    // A record is a few hundred bytes; a small receive buffer keeps each
    // waiting exchange small (the body limit is kept by collect()).
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 4096L);
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string headerValue(CURL* h, const char* name) {
    curl_header* hh = nullptr;
    if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &hh) != CURLHE_OK || !hh || !hh->value) return {};
    return hh->value;
}

// One exchange on one handle: hops through redirects and reads the last
// answer's body.
GetResult exchange(CURL* h, Target target, Clock::time_point deadline) {
    std::string url = target.sent;
    Body raw;
    char errbuf[CURL_ERROR_SIZE];
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    GetResult result;
    std::string shown = target.shown;  // the address named in error descriptions
    detail::HandshakeWatch watch(detail::kTlsHandshakeTimeout);
    const std::function<bool()> abortCheck = [&watch] { return watch.expired(); };
    for (int redirects = 0;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, target.proxy.c_str());  // "" means direct
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left > 1 ? left : 1));
        watch.attach(h, target.scheme == "https");
        raw.clear();
        errbuf[0] = '\0';
        auto done = platform::client::perform(h, target.key, &collect, &raw, abortCheck);
        CURLcode rc = done.code;
        if (rc == CURLE_ABORTED_BY_CALLBACK && watch.timedOut()) {
            result.error = "Get " + quote(shown) + ": net/http: TLS handshake timeout";
            break;
        }
        if (done.aborted) {  // the request that waited is over
            result.error = "Get " + quote(shown) + ": context canceled";
            result.cancelled = done.cancelled;
            break;
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK && status == 0) {
            result.error = "Get " + quote(shown) + ": " + detail::requestError(h, rc, errbuf, target);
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
                std::string bad = detail::parseTarget(url, t);
                if (!bad.empty()) {
                    result.error = bad;
                    break;
                }
                target = t;
                continue;
            }
        }
        // The answer that stays, whatever its status.
        std::string readErr;
        if (raw.overBudget)
            readErr = detail::overBudget();
        else if (rc != CURLE_OK)
            readErr = detail::readError(h, rc, errbuf);
        if (platform::text::equal_fold(headerValue(h, "Content-Encoding"), "gzip")) {
            std::string gzErr = detail::gunzip(raw.raw, result.body);
            if (readErr.empty()) readErr = gzErr;
        } else {
            result.body = std::move(raw.raw);
        }
        result.error = std::move(readErr);
        break;
    }
    return result;
}

GetResult getTarget(const Target& target, Clock::time_point deadline) {
    detail::applyPoolLimits();
    auto h = platform::client::EasyHandle::acquire(&setDefaults);
    if (!h) return {{}, "Get " + quote(target.shown) + ": cannot create a client"};
    return exchange(h.get(), target, deadline);
}

}  // namespace

GetResult get(const std::string& address) {
    auto deadline = Clock::now() + detail::exchangeLimit();
    Target target;
    if (std::string bad = detail::parseTarget(address, target); !bad.empty()) return {{}, bad};
    return getTarget(target, deadline);
}

std::optional<FileInfo> getFileInfoAt(std::string_view apiURL, std::string_view id) {
    auto deadline = Clock::now() + detail::exchangeLimit();
    std::string suffix = "/file/";
    suffix += escapeSegment(id);
    suffix += "/info";
    Target target;
    GetResult r;
    if (std::string bad = detail::targetBelow(apiURL, suffix, target); !bad.empty())
        r.error = std::move(bad);
    else
        r = getTarget(target, deadline);
    if (r.cancelled) return std::nullopt;  // its client has gone: nothing to tell, as for a write to it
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
