#pragma once
// Conditional requests (RFC 7232) for a representation that has a
// modification time but no entity tag: an entity-tag condition can only match
// "*". Times compare at one-second precision.
#include <ctime>
#include <string_view>

#include "platform/http/request.h"

namespace platform::fileserver {

struct ModTime {
    std::time_t seconds = 0;
    long nanoseconds = 0;
    // The start of the epoch (and year 1, the zero of some file systems'
    // tools) stands for "unknown": no Last-Modified, and the date conditions
    // do not apply.
    bool unknown() const { return (seconds == 0 && nanoseconds == 0) || (seconds == -62135596800 && nanoseconds == 0); }
};

enum class Precondition {
    proceed,
    not_modified,  // 304
    failed,        // 412
};

struct PreconditionResult {
    Precondition outcome = Precondition::proceed;
    // The Range header to honour, empty when there is none or If-Range
    // no longer matches.
    std::string_view range;
};

PreconditionResult check_preconditions(const http::Request& req, ModTime modtime);

// Only for directory listings, which check nothing else.
bool not_modified_since(const http::Request& req, ModTime modtime);

}  // namespace platform::fileserver
