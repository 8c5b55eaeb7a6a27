#pragma once
// Runs one libcurl transfer to its end.
//
// Each pooled easy handle has a multi handle of its own, whose connection
// cache holds the handle's one connection. A transfer started inside a
// request task is driven by the task's event loop (libcurl's sockets and
// timer watched there) while the task is suspended, so a slow back-end holds
// no thread; elsewhere the calling thread drives it and waits.
#include <curl/curl.h>

#include <functional>

namespace larkvault::larkapi::detail {

// The multi handle that belongs to `easy`, made on first use.
CURLM* companionMulti(CURL* easy);
// Closes the handle, its connection and its multi handle.
void destroyHandle(CURL* easy);

struct TransferResult {
    CURLcode code = CURLE_OK;
    bool connectionKept = false;  // the connection stays open for the next transfer
    bool aborted = false;         // stopped by `abortCheck` or by cancellation
};

// Runs the transfer that `easy` is set up for. `abortCheck`, when given, is
// asked about once a second; true stops the transfer.
TransferResult perform(CURL* easy, const std::function<bool()>& abortCheck);

}  // namespace larkvault::larkapi::detail
