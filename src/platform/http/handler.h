#pragma once
#include <functional>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::http {

// A handler answers one request. The server runs it as a task on its loop:
// waits inside it (writing to a slow client, reading the body, a back-end
// exchange that knows about tasks) suspend the task, not the thread. A handler
// that blocks its thread for long holds up the other connections of its loop.
// Throwing ends that connection.
using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace platform::http
