#pragma once
// The plain-text error answers of the file server.
#include <string_view>

#include "platform/http/response_writer.h"

namespace platform::fileserver {

// Status, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff" and
// `text` followed by a line break.
void send_error(http::ResponseWriter& w, int status, std::string_view text);

// The answer for a failed open or stat: 404 when the file is not there, 403
// when it may not be read, 500 otherwise.
void send_open_error(http::ResponseWriter& w, int err);

}  // namespace platform::fileserver
