#pragma once
// The process-wide pool of back-end connections.
//
// libcurl keeps a connection inside the easy handle that used it; sharing one
// connection cache between threads through a share object is a known unsafe
// spot of libcurl. So the pool holds idle easy handles instead, each with at
// most one live connection (in the handle's own multi handle), and hands them
// to whichever thread or loop asks next.
// TLS sessions are shared between handles (that is safe to share).
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace larkvault::larkapi::detail {

class HandlePool {
public:
    static HandlePool& instance();

    // A handle holding an idle connection to `key` ("scheme://host:port via
    // proxy") when the pool has one, else a new handle (`fresh`), which the
    // caller configures once. Handles keep their options between uses.
    CURL* acquire(const std::string& key, bool& fresh);
    // Gives the handle back after an exchange whose last connection went to
    // `key`. A handle without a live connection (`kept` false), or beyond the
    // idle limits, is closed.
    void release(CURL* handle, const std::string& key, bool kept);

private:
    HandlePool();
    struct Idle {
        CURL* handle;
        std::string key;
        std::chrono::steady_clock::time_point since;
    };
    void expire(std::chrono::steady_clock::time_point now, std::deque<CURL*>& closing);

    std::mutex mu_;
    std::deque<Idle> idle_;  // oldest first
    CURLSH* share_;
    std::mutex shareLocks_[CURL_LOCK_DATA_LAST];

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);
};

}  // namespace larkvault::larkapi::detail
