#pragma once
// The redirect answer of the near-miss rules.
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::router {

// The location that sends `r` to `new_path`: the path percent-encoded as a
// URL path, then cleaned once more (a trailing "/" kept), and "?" and the raw
// query when the request had one. An absolute-form target keeps its scheme
// and authority in front of the path, which is then not cleaned. Non-ASCII
// bytes of the query are still raw here; see write_redirect.
std::string redirect_location(const http::Request& r, std::string_view new_path);

// Answers `code` (301 or 307) with the location in "Location", every byte
// outside ASCII written as %xx. A GET answer carries a short HTML link.
void write_redirect(http::ResponseWriter& w, const http::Request& r, std::string_view new_path, int code);

}  // namespace platform::router
