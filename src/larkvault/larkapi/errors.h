#pragma once
// libcurl's results in the words the reference client uses for the same
// failures, which the log lines carry.
#include <curl/curl.h>

#include <string>

#include "larkvault/larkapi/target.h"

namespace larkvault::larkapi::detail {

// Why an exchange failed before any answer arrived.
std::string requestError(CURL* h, CURLcode rc, const char* errbuf, const Target& t);

// Why reading a body failed once its answer had arrived.
std::string readError(CURL* h, CURLcode rc, const char* errbuf);

}  // namespace larkvault::larkapi::detail
