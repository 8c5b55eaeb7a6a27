/*
 * Decodes a chunked HTTP message body piece by piece as bytes come in, with a state machine that
 * persists between calls. A chunk runs through size_line, data, data_cr and data_lf and back to
 * size_line; a size of zero leads to trailer and from there to finished. The half-read size line,
 * the bytes left in the chunk and the running total live in members, so the input may be cut at
 * any byte. The caller drops the consumed bytes and passes the rest again with whatever follows.
 */
#include "platform/http/chunked_decoder.h"

#include <algorithm>

#include "platform/http/headers.h"
#include "platform/text/ascii.h"

namespace platform::http {

using platform::text::hex_value;

// The call sites set consumed first, since it is out of reach here. Moving to finished means that
// later input is no longer parsed.
ChunkedDecoder::Status ChunkedDecoder::fail(std::string reason) {
    error_ = std::move(reason);
    state_ = State::finished;
    return Status::error;
}

// need_more has two causes: the input is used up, or max_out body bytes were delivered and more
// chunk data waits, with consumed below data.size(). Body bytes are appended as they are decoded,
// so body may already hold data when error or too_large comes back.
ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view data, std::string* body, std::size_t& consumed,
                                            std::uint64_t max_out) {
    constexpr size_t kMaxTrailer = 64 * 1024;
    std::uint64_t out = 0;
    size_t i = 0;
    while (i < data.size()) {
        switch (state_) {
            case State::size_line: {
                size_t nl = data.find('\n', i);
                size_t take = (nl == std::string_view::npos ? data.size() : nl) - i;
                // Refused as soon as 4 KiB of the line are here, whether its
                // LF is among them or not yet sent: a client that stops there
                // gets its answer without sending more.
                if (line_.size() + take + (nl == std::string_view::npos ? 0 : 1) >= kMaxSizeLine) {
                    consumed = i;
                    return fail("chunk size line too long");
                }
                // Collects a line across calls: "1" followed by "a\r\n" reads as 1a, a chunk of 26
                // bytes.
                line_.append(data.substr(i, take));
                if (nl == std::string_view::npos) {
                    i = data.size();
                    break;
                }
                i = nl + 1;
                std::string_view l = line_;
                // A bare LF here is read as a line end by some peers and as
                // data by others: a way to smuggle requests. Refused.
                if (l.empty() || l.back() != '\r') {
                    consumed = i;
                    return fail("chunked line ends with bare LF");
                }
                l.remove_suffix(1);
                // size [ws] [; extension], the size in hex
                size_t p = 0;
                std::uint64_t size = 0;
                while (p < l.size() && hex_value(static_cast<unsigned char>(l[p])) >= 0) {
                    // Another digit would push the top four bits out of the 64. FFFFFFFFFFFFFFFF
                    // still passes; a seventeenth digit after it does not.
                    if (size >> 60) {
                        consumed = i;
                        return fail("http chunk length too large");
                    }
                    size = size * 16 + std::uint64_t(hex_value(static_cast<unsigned char>(l[p])));
                    ++p;
                }
                if (p == 0) {
                    consumed = i;
                    return fail("invalid byte in chunk length");
                }
                while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) ++p;
                if (p < l.size()) {
                    if (l[p] != ';') {
                        consumed = i;
                        return fail("invalid byte in chunk length");
                    }
                    if (!valid_field_value(l.substr(p + 1))) {
                        consumed = i;
                        return fail("invalid chunk extension");
                    }
                }
                // l is a view into line_, so clearing has to wait until parsing is over.
                line_.clear();
                if (size == 0) {
                    state_ = State::trailer;
                    line_len_ = 0;
                    break;
                }
                // Judged by the announced size, before any byte of the chunk is taken. With
                // max_body_ 10 and total_ 6, a chunk of 4 passes and one of 5 is refused.
                if (size > max_body_ || total_ + size > max_body_) {
                    consumed = i;
                    state_ = State::finished;
                    return Status::too_large;
                }
                remaining_ = size;
                state_ = State::data;
                break;
            }
            case State::data: {
                if (out == max_out) {
                    consumed = i;
                    return Status::need_more;
                }
                // At least 1, so the loop advances: a zero size never enters this state, and the
                // other two bounds were tested above.
                size_t take = size_t(std::min<std::uint64_t>({remaining_, std::uint64_t(data.size() - i), max_out - out}));
                // Without a body the bytes are dropped but still count towards total_ and max_out.
                if (body) body->append(data.substr(i, take));
                i += take;
                remaining_ -= take;
                total_ += take;
                out += take;
                if (remaining_ == 0) state_ = State::data_cr;
                break;
            }
            case State::data_cr:
                if (data[i] != '\r') {
                    consumed = i;
                    return fail("malformed chunked encoding");
                }
                ++i;
                state_ = State::data_lf;
                break;
            case State::data_lf:
                if (data[i] != '\n') {
                    consumed = i;
                    return fail("malformed chunked encoding");
                }
                ++i;
                state_ = State::size_line;
                break;
            case State::trailer: {
                // Trailer fields are read and dropped; an empty line ends the
                // body. Their lines end in CRLF as the size lines do: a bare LF
                // would end the body early for one reader and not for another.
                char c = data[i++];
                // Counts over all trailer lines together, line ends included.
                if (++trailer_bytes_ > kMaxTrailer) {
                    consumed = i;
                    return fail("trailer too large");
                }
                if (trailer_cr_) {
                    trailer_cr_ = false;
                    if (c != '\n') {
                        consumed = i;
                        return fail("malformed chunked encoding");
                    }
                    // line_len_ leaves out CR and LF, so zero here is the empty line: after
                    // "0\r\n", a bare "\r\n" ends the body at once.
                    if (line_len_ == 0) {
                        state_ = State::finished;
                        consumed = i;
                        return Status::done;
                    }
                    line_len_ = 0;
                } else if (c == '\r') {
                    trailer_cr_ = true;
                } else if (c == '\n') {
                    consumed = i;
                    return fail("chunked line ends with bare LF");
                } else {
                    ++line_len_;
                }
                break;
            }
            // Takes nothing, leaving bytes behind the body to the caller.
            case State::finished: consumed = i; return Status::done;
        }
    }
    consumed = i;
    return state_ == State::finished ? Status::done : Status::need_more;
}

}  // namespace platform::http
