#pragma once
// The chunked transfer coding (RFC 9112 section 7.1) of a request body,
// decoded as it arrives; every line of it must end in CRLF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::http {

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
