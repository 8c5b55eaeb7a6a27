#pragma once
// The process-wide pool of back-end connections.
//
// Sharing one libcurl connection cache between threads is a known unsafe
// spot of libcurl, and libcurl's own cache knows no per-host idle limit. So
// the pool holds idle easy handles, each with at most one live connection in
// a cache of its own, and hands them to whichever loop or thread asks next;
// the idle limits are kept here.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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
        std::thread::id thread;  // the one that gave it back
    };
    void expire(std::chrono::steady_clock::time_point now, std::deque<CURL*>& closing);

    std::mutex mu_;
    std::deque<Idle> idle_;  // oldest first
};

}  // namespace larkvault::larkapi::detail
