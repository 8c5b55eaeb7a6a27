#pragma once
// The framing of requests on one connection, fed with bytes and touching no
// socket: the request head, then the body as Content-Length or chunked
// bytes, then the next request. The server drives it with what it reads;
// the fuzz target drives it with arbitrary bytes.
//
// A handler runs as soon as its head is complete; it may read the body or
// not. What it leaves is settled before its answer's header goes out, the
// way the usual servers do: up to kDiscardLimit bytes are read and dropped
// so that the connection can carry the next request, whatever the framing;
// beyond that, or when the client waits for "100 Continue" that nobody asked
// for, the connection closes after the answer. An answer that closes the
// connection anyway reads nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/refusal.h"
#include "platform/http/request.h"
#include "platform/http/request_parser.h"

namespace platform::http {

class RequestReader {
public:
    // Body bytes read and dropped after a handler that left them.
    static constexpr std::uint64_t kDiscardLimit = 256 * 1024;

    explicit RequestReader(std::size_t max_header_bytes) : max_header_bytes_(max_header_bytes) {}

    // --- the head ----------------------------------------------------------
    enum class Head { need_more, ready, refused };
    // Looks for a whole head at the start of `in`. `used` is the bytes taken
    // (the head, and blank lines before it). On `ready` the request and its
    // framing are available; on `refused`, refusal() is the answer.
    Head read_head(std::string_view in, std::size_t& used);
    // Bytes of an unfinished head that `in` holds past what was scanned;
    // whether `in` already holds more than the head limit allows.
    bool head_too_large(std::string_view in) const { return in.size() > max_header_bytes_; }

    Request& request() { return request_; }
    const HeadInfo& info() const { return info_; }
    const Refusal& refusal() const { return refusal_; }

    // --- the body ----------------------------------------------------------
    enum class Body { need_more, data, end, error };
    // Decodes body bytes from `in` into `out` (appended, at most `max` of
    // them, `max` > 0). `used` is the input taken; need_more comes only once
    // all of `in` is taken. On `error`, body_error() says why.
    Body read_body(std::string_view in, std::size_t& used, std::string& out, std::size_t max);
    bool body_finished() const { return body_done_; }
    const std::string& body_error() const { return body_error_; }
    // Bytes of a Content-Length body not yet decoded.
    std::uint64_t body_unread() const { return remaining_; }

    // Whether the client waits for "100 Continue" before it sends the body,
    // and the server has not sent it yet.
    bool continue_expected() const;
    // Called as a handler reads the body, while its answer has not started:
    // true when "100 Continue" must go out first (it then counts as sent).
    // It goes out whether or not the body has already arrived, since the
    // client may have sent it without waiting.
    bool take_continue();

    // What becomes of the body a handler left unread.
    enum class Leftover {
        none,       // nothing left: the connection may go on
        discard,    // read and drop it with discard(), then decide
        close,      // close after the answer, nothing read (the client waits for 100, or the answer closes anyway)
        too_large,  // close, and the answer says "Connection: close" whatever the version
    };
    // `answer_closes`: the answer ends the connection whatever the body (the
    // handler asked so, or its body runs to the close); the request's own
    // wish to close is known here. Nothing is then read for the next
    // request's sake.
    Leftover leftover(bool answer_closes = false) const;

    enum class Discard { need_more, finished, too_large, malformed };
    // Reads and drops the body's rest from `in`, `used` being the input
    // taken: more than kDiscardLimit bytes in all is too_large. need_more
    // comes only once all of `in` is taken; on malformed, body_error() says
    // why.
    Discard discard(std::string_view in, std::size_t& used);

    enum class Settled {
        keep,             // the connection may carry the next request
        close,            // close after the answer
        close_announced,  // close, and the answer says "Connection: close" whatever the version
        malformed,        // the body cannot be framed: refused in place of the answer
    };
    // Settles the body a handler left, before its answer goes out: reads and
    // drops what leftover() allows from `pending` (erasing what it takes),
    // and when that runs out calls `more`, which appends input to `pending`
    // or returns false when no more will come. On malformed, body_error()
    // says why.
    Settled settle(bool answer_closes, std::string& pending, const std::function<bool()>& more);

    // Ready for the next request on the same connection.
    void next_request();

private:
    std::size_t max_header_bytes_;
    std::size_t scan_ = 0;     // find_head_end position
    bool after_post_ = false;  // blank lines may follow a POST body
    Request request_;
    HeadInfo info_;
    Refusal refusal_;
    std::optional<ChunkedDecoder> chunked_;
    std::uint64_t remaining_ = 0;
    std::uint64_t discarded_ = 0;
    bool body_done_ = true;
    bool continue_sent_ = false;
    std::string body_error_;
};

}  // namespace platform::http
