#pragma once
// HTTP/1.x request parsing, strict about framing: whatever could be read two
// ways (a body length given twice, folded header lines, a transfer coding we
// do not know) is refused rather than guessed. The head is parsed here; its
// target and a chunked body each have a file of their own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/chunked_decoder.h"
#include "platform/http/refusal.h"
#include "platform/http/request.h"
#include "platform/http/request_target.h"

namespace platform::http {

// Finds the end of a request header block (the byte after the empty line).
// Lines may end in CRLF or a bare LF. `scan_from` keeps the position between
// calls so that a header arriving in pieces is scanned once; start it at 0.
// Returns 0 while the block is incomplete.
std::size_t find_head_end(std::string_view data, std::size_t& scan_from) noexcept;

struct BodyFraming {
    enum class Kind { none, length, chunked };
    Kind kind = Kind::none;
    std::uint64_t length = 0;  // for Kind::length
};

struct HeadInfo {
    BodyFraming framing;
    // What the request allows: HTTP/1.1 unless a Connection field lists
    // "close" or the first one has it as a word ("x close"), HTTP/1.0 only
    // when the first one has the word "keep-alive"; never after an HTTP/2
    // preface.
    bool keep_alive = true;
    bool expect_continue = false;
    bool expect_unknown = false;  // an Expect other than 100-continue: answered 417
};

// Parses a complete header block (request line, fields, empty line) into
// `req` (everything but body and remote_addr) and `info`.
std::optional<Refusal> parse_request_head(std::string_view block, Request& req, HeadInfo& info);

}  // namespace platform::http
