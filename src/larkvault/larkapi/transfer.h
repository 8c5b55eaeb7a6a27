#pragma once
// Runs one libcurl transfer to its end.
//
// Each pooled easy handle has a share object of its own, whose connection
// cache holds the handle's one connection; the pool decides how long it
// stays. Transfers are run by one multi handle per event loop, so a loop
// watches the sockets and the timer of all its transfers in one place. A
// transfer started inside a request task is driven by the task's loop while
// the task is suspended, so a slow back-end holds no thread; elsewhere the
// calling thread drives it on a private loop and waits.
#include <curl/curl.h>

#include <functional>

namespace boost::asio {
class io_context;
}

namespace larkvault::larkapi {

// Sets up the back-end client's part of an event loop (the multi handle and
// its descriptors) ahead of the loop's first exchange.
void prepareLoop(boost::asio::io_context& io);

}  // namespace larkvault::larkapi

namespace larkvault::larkapi::detail {

// A new easy handle with its own connection cache, or null.
CURL* newHandle();
// Closes the handle and its connection.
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
