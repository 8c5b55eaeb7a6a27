#pragma once
// The answers the server gives itself, without a handler: 417 to an Expect
// it cannot meet, and the empty 200 of "OPTIONS *". Socket-free, so that the
// server and a reader driven in-process answer alike.
#include "platform/http/request.h"
#include "platform/http/request_parser.h"
#include "platform/http/response_writer.h"

namespace platform::http {

// Writes the server's own answer to `req` into `w`; false when the request
// is a handler's. The body of "OPTIONS *" is read through req.body_reader,
// up to 4 KiB, then the connection closes.
bool serve_own_answer(ResponseWriter& w, const Request& req, const HeadInfo& info);

}  // namespace platform::http
