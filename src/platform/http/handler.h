#pragma once
#include <functional>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::http {

// A handler answers one request. It may block (back-end requests, page output):
// the server runs it on a thread of its own. Throwing ends that connection.
using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace platform::http
