#pragma once
// The request-target (RFC 9112 section 3.2) in its four forms, checked and
// decoded by the URL layer's rules, split into the parts a handler sees.
#include <optional>
#include <string_view>

#include "platform/http/refusal.h"
#include "platform/http/request.h"

namespace platform::http {

// Splits a request-target into raw_path, path, raw_query, has_query and
// url_prefix. Origin-form "/p?q", "*", absolute-form "http://h/p?q" (the URL's
// path; "http:/p" has a path too) and, for CONNECT, authority-form
// "host:port" and "*" (an empty path).
std::optional<Refusal> parse_target(std::string_view method, std::string_view target, Request& req);

}  // namespace platform::http
