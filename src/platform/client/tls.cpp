#include "platform/client/tls.h"

#include <openssl/ssl.h>

#include <mutex>

#include "platform/client/trust_store.h"

namespace platform::client {

namespace {

CURLcode useThreadStore(CURL*, void* sslCtx, void*) {
    // The context takes its own reference; the store stays this thread's.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), threadTrustStore());
    return CURLE_OK;
}

// One lock per kind of shared data libcurl asks for.
std::mutex shareLocks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

CURLSH* sessionShare() {
    // Never freed: handles on any thread may use it until the process ends.
    static CURLSH* const share = [] {
        CURLSH* s = curl_share_init();
        if (!s) return s;
        curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &lockShare);
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &unlockShare);
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return s;
    }();
    return share;
}

}  // namespace

void applyTls(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &useThreadStore);
    // The fast groups first: OpenSSL 3.0 computes P-384 several times
    // slower than X25519 or P-256, and servers take the client's order.
    curl_easy_setopt(easy, CURLOPT_SSL_EC_CURVES, "X25519:P-256:P-384:P-521");
    if (CURLSH* s = sessionShare()) curl_easy_setopt(easy, CURLOPT_SHARE, s);
}

}  // namespace platform::client
