#pragma once
// HTTP/1.x request parsing, strict about framing: whatever could be read two
// ways (a body length given twice, folded header lines, a transfer coding we
// do not know) is refused rather than guessed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/refusal.h"
#include "platform/http/request.h"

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

// Splits a request-target into raw_path, path, raw_query, has_query and
// url_prefix. Origin-form "/p?q", "*", absolute-form "http://h/p?q" (the URL's
// path; "http:/p" has a path too) and, for CONNECT, authority-form
// "host:port" and "*" (an empty path).
std::optional<Refusal> parse_target(std::string_view method, std::string_view target, Request& req);

// Percent-decodes a path; false on a "%" not followed by two hex digits.
bool percent_decode_path(std::string_view in, std::string& out);

// Decodes a chunked body as it arrives.
class ChunkedDecoder {
public:
    enum class Status { need_more, done, error, too_large };

    // A chunk-size line, its CRLF included, must be shorter than this.
    static constexpr std::size_t kMaxSizeLine = 4096;

    explicit ChunkedDecoder(std::uint64_t max_body) : max_body_(max_body) {}

    // Consumes bytes from `data`, appending decoded body bytes to `body`
    // (nothing is appended when `body` is null: the bytes are dropped), at
    // most `max_out` of them. `consumed` tells how many bytes of `data` were
    // used: need_more with bytes left over means `max_out` was reached.
    Status feed(std::string_view data, std::string* body, std::size_t& consumed,
                std::uint64_t max_out = UINT64_MAX);

    // The reason of an error: "invalid byte in chunk length", ...
    const std::string& error() const { return error_; }
    std::uint64_t total() const { return total_; }

private:
    enum class State { size_line, data, data_cr, data_lf, trailer, finished };
    Status fail(std::string reason);

    State state_ = State::size_line;
    std::uint64_t max_body_;
    std::uint64_t remaining_ = 0;
    std::uint64_t total_ = 0;
    std::size_t line_len_ = 0;  // bytes of the current size or trailer line seen so far
    std::string line_;          // the current size line
    std::size_t trailer_bytes_ = 0;
    bool trailer_cr_ = false;  // a trailer line's CR seen, its LF next
    std::string error_;
};

}  // namespace platform::http
