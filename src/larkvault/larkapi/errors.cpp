/*
 * Turns libcurl failures into the short reasons that log lines carry. requestError serves failures
 * before an answer and readError those while its body is read; each words certain codes itself and
 * leaves the rest to libcurl's own message in lower case.
 */
#include "larkvault/larkapi/errors.h"

#include <cstring>

#include "larkvault/larkapi/client_options.h"
#include "platform/text/ascii.h"
#include "platform/text/errno.h"

namespace larkvault::larkapi::detail {

namespace {

std::string hostPort(CURL* h, const Target& t) {
    char* ip = nullptr;
    long port = 0;
    curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
    // Without a connected address the target's own host is used, and likewise its port below. The
    // address belongs to the curl handle, so it is copied here.
    std::string host = ip && *ip ? ip : t.host;
    // A colon marks an IPv6 address, which needs brackets to set off the port: "::1" and 8080 give
    // "[::1]:8080".
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(port ? port : t.port);
}

std::string osReason(CURL* h) {
    long err = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &err);
    if (err == 0) return {};
    return platform::text::errno_text(static_cast<int>(err));
}

// errbuf must be a terminated string, not null; when it is empty, the code's general description
// is used.
std::string curlReason(CURLcode rc, const char* errbuf) {
    return platform::text::to_lower(*errbuf ? errbuf : curl_easy_strerror(rc));
}

}  // namespace

std::string requestError(CURL* h, CURLcode rc, const char* errbuf, const Target& t) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: return "dial tcp: lookup " + t.host + ": no such host";
        case CURLE_COULDNT_CONNECT: {
            std::string why = osReason(h);
            if (!why.empty()) return "dial tcp " + hostPort(h, t) + ": connect: " + why;
            // With no system error recorded, control leaves the switch for libcurl's own text.
            break;
        }
        case CURLE_OPERATION_TIMEDOUT:
            // libcurl uses one code for all timeouts, so the start of its message tells a failed
            // connect from a late answer. The lengths 20 and 17 cover exactly the quoted words.
            if (std::strncmp(errbuf, "Connection timed out", 20) == 0 ||
                std::strncmp(errbuf, "Failed to connect", 17) == 0)
                return "dial tcp " + hostPort(h, t) + ": i/o timeout";
            return "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
        case CURLE_GOT_NOTHING: return "EOF";
        default: break;
    }
    return curlReason(rc, errbuf);
}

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
            return bodyTooLarge();
        default: break;
    }
    return curlReason(rc, errbuf);
}

}  // namespace larkvault::larkapi::detail
