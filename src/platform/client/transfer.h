#pragma once
// Runs one libcurl transfer to its end on the calling task's loop.
//
// A transfer started inside a request task is driven by the task's loop
// while the task is suspended, so a slow peer holds no thread; elsewhere the
// calling thread drives it on a loop of its own, kept for the thread's later
// transfers so that their connections stay warm too.
#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/client/connection_pool.h"

namespace platform::task {
class EventLoop;
}

namespace platform::client {

// Sets up the client's part of an event loop (the multi handle and its
// descriptors) ahead of the loop's first transfer.
void prepareLoop(platform::task::EventLoop& loop);

// The pool's rules for the whole process; before the first transfer.
void setPoolLimits(const PoolLimits& limits);

struct TransferResult {
    CURLcode code = CURLE_OK;
    bool aborted = false;    // stopped by `abortCheck` or because the waiting task was cancelled
    bool cancelled = false;  // the task that waited was cancelled (its client left, the server stops)
};

// Where the body goes: returns how much it took; less stops the transfer.
using BodySink = std::size_t (*)(const char* data, std::size_t size, void* sinkData);

// Runs the transfer that `easy` is set up for. `poolKey` names the
// connection it needs ("scheme://host:port via proxy"): transfers with the
// same key share connections. `abortCheck`, when given, is asked about once
// a second; true stops the transfer.
TransferResult perform(CURL* easy, const std::string& poolKey, BodySink sink, void* sinkData,
                       const std::function<bool()>& abortCheck);

}  // namespace platform::client
