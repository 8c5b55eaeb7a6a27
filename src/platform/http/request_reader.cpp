/*
 * Turns the byte stream of a connection into request heads and decoded bodies, one request after
 * another. The caller passes the input it holds, learns from `used` how much was taken, and drops
 * that much before the next call. read_head picks the framing and resets the per-body state that
 * read_body, discard and leftover then share. That state ends in one of two lasting ways,
 * body_done_ or a non-empty body_error_. settle combines leftover and discard for a body the
 * handler did not finish, and next_request returns the reader to idle.
 */
#include "platform/http/request_reader.h"

#include <algorithm>
#include <limits>

namespace platform::http {

// `used` can be above zero even on need_more, when line ends after a POST were skipped. Those
// bytes must be dropped before the next call, since scan_ then counts from the byte after them.
RequestReader::Head RequestReader::read_head(std::string_view in, std::size_t& used) {
    used = 0;
    if (after_post_) {
        // Some old clients end a POST body with an extra CRLF: up to four
        // bytes of CR and LF before the next request line are skipped.
        if (in.size() < 4 && in.find_first_not_of("\r\n") == std::string_view::npos) return Head::need_more;
        std::size_t skip = 0;
        while (skip < 4 && skip < in.size() && (in[skip] == '\r' || in[skip] == '\n')) ++skip;
        if (skip > 0) {
            used = skip;
            in.remove_prefix(skip);
            scan_ = 0;
        }
        // Cleared even if the head is still incomplete, so the skip happens once per POST and not
        // again on each retry.
        after_post_ = false;
    }
    std::size_t end = find_head_end(in, scan_);
    if (end == 0) {
        // Stops a head that never ends from growing without bound. Exactly max_header_bytes_
        // without an empty line still waits for more.
        if (in.size() > max_header_bytes_) {
            refusal_ = http::refusal(431);
            return Head::refused;
        }
        return Head::need_more;
    }
    scan_ = 0;
    // A whole head can arrive in one piece, in which case the check for unfinished heads above
    // never saw its size.
    if (end > max_header_bytes_) {
        refusal_ = http::refusal(431);
        return Head::refused;
    }
    used += end;
    request_ = Request();
    if (auto r = parse_request_head(in.substr(0, end), request_, info_)) {
        refusal_ = *r;
        return Head::refused;
    }
    after_post_ = request_.method == "POST";
    continue_sent_ = false;
    body_error_.clear();
    // An engaged chunked_ is what sends read_body, discard and leftover down the chunked path, so
    // one left from an earlier request would misread a Content-Length body.
    chunked_.reset();
    remaining_ = 0;
    discarded_ = 0;
    if (info_.expect_unknown) info_.framing = {};  // answered 417 at once, the body never read
    switch (info_.framing.kind) {
        case BodyFraming::Kind::none:
            body_done_ = true;
            // -1 marks a length that is not given, as for chunked bodies; a request without a body
            // gets 0.
            request_.content_length = info_.expect_unknown ? -1 : 0;
            break;
        case BodyFraming::Kind::length:
            body_done_ = false;
            remaining_ = info_.framing.length;
            request_.content_length = std::int64_t(info_.framing.length);
            break;
        case BodyFraming::Kind::chunked:
            body_done_ = false;
            chunked_.emplace(std::numeric_limits<std::uint64_t>::max());
            request_.content_length = -1;
            break;
    }
    return Head::ready;
}

// Errors and the end are sticky: once reached, later calls repeat them without touching `in`.
RequestReader::Body RequestReader::read_body(std::string_view in, std::size_t& used, std::string& out,
                                             std::size_t max) {
    used = 0;
    if (!body_error_.empty()) return Body::error;
    if (body_done_) return Body::end;
    if (chunked_) {
        std::size_t before = out.size();
        auto st = chunked_->feed(in, &out, used, max);
        bool got = out.size() > before;
        switch (st) {
            // When the last bytes and the end come in the same call, the data is reported first;
            // body_done_ makes the next call return end.
            case ChunkedDecoder::Status::done: body_done_ = true; return got ? Body::data : Body::end;
            case ChunkedDecoder::Status::need_more: return got ? Body::data : Body::need_more;
            case ChunkedDecoder::Status::error:
            case ChunkedDecoder::Status::too_large:
                // The text must not be empty, because a non-empty body_error_ is itself the error
                // flag.
                body_error_ = chunked_->error().empty() ? "malformed chunked encoding" : chunked_->error();
                return Body::error;
        }
    }
    if (in.empty()) return Body::need_more;
    // With 10 bytes remaining, 4 in `in` and a max of 8192, take is 4 and 6 remain. Bytes past
    // remaining_ stay in `in`, as they belong to the next request.
    std::size_t take = std::size_t(std::min<std::uint64_t>({remaining_, in.size(), max}));
    out.append(in.substr(0, take));
    used = take;
    remaining_ -= take;
    if (remaining_ == 0) body_done_ = true;
    return Body::data;
}

bool RequestReader::continue_expected() const {
    return info_.expect_continue && request_.version >= 11 && !body_done_ && !continue_sent_;
}

bool RequestReader::take_continue() {
    if (!continue_expected()) return false;
    continue_sent_ = true;
    return true;
}

RequestReader::Leftover RequestReader::leftover(bool answer_closes) const {
    if (body_done_) return Leftover::none;
    if (!body_error_.empty()) return Leftover::close;
    // A client still waiting for the 100 may not send its body at all, so trying to drain it could
    // wait for nothing.
    if (continue_expected()) return Leftover::close;
    if (answer_closes || !info_.keep_alive) return Leftover::close;
    // Only a Content-Length body shows its size in advance. A chunked one goes to discard(), which
    // meets the limit while reading.
    if (!chunked_ && remaining_ >= kDiscardLimit) return Leftover::too_large;
    return Leftover::discard;
}

RequestReader::Discard RequestReader::discard(std::string_view in, std::size_t& used) {
    used = 0;
    for (;;) {
        // Past the limit is too much even when the body ended with that byte.
        if (discarded_ > kDiscardLimit) return Discard::too_large;
        if (!body_error_.empty()) return Discard::malformed;
        if (body_done_) return Discard::finished;
        // One byte beyond the limit is let in so that crossing it can be noticed: at 262140
        // dropped, room is 5, and taking all 5 gives 262145, over 262144. The test at the top of
        // the loop keeps this subtraction from wrapping.
        std::uint64_t room = kDiscardLimit + 1 - discarded_;
        std::size_t took = 0;
        if (chunked_) {
            std::uint64_t before = chunked_->total();
            auto st = chunked_->feed(in, nullptr, took, room);
            // Counted by the movement of total() and not by took, which is input consumed and so
            // includes chunk framing.
            discarded_ += chunked_->total() - before;
            if (st == ChunkedDecoder::Status::done) body_done_ = true;
            if (st == ChunkedDecoder::Status::error || st == ChunkedDecoder::Status::too_large)
                body_error_ = chunked_->error().empty() ? "malformed chunked encoding" : chunked_->error();
        } else {
            took = std::size_t(std::min<std::uint64_t>({remaining_, in.size(), room}));
            remaining_ -= took;
            discarded_ += took;
            if (remaining_ == 0) body_done_ = true;
        }
        used += took;
        in.remove_prefix(took);
        // In every other case the loop turns once more, and the tests at its top choose the
        // result.
        if (in.empty() && body_error_.empty() && !body_done_ && discarded_ <= kDiscardLimit) return Discard::need_more;
    }
}

RequestReader::Settled RequestReader::settle(bool answer_closes, std::string& pending,
                                             const std::function<bool()>& more) {
    // Tested before leftover(), which would report a broken body as a plain close.
    if (!body_error_.empty()) return Settled::malformed;
    switch (leftover(answer_closes)) {
        case Leftover::none: return Settled::keep;
        case Leftover::close: return Settled::close;
        case Leftover::too_large: return Settled::close_announced;
        case Leftover::discard: break;
    }
    for (;;) {
        std::size_t used = 0;
        Discard st = discard(pending, used);
        // Erased before more() appends, so bytes are not dropped twice. What is left in `pending`
        // after finished is the start of the next request.
        pending.erase(0, used);
        switch (st) {
            case Discard::finished: return Settled::keep;
            case Discard::too_large: return Settled::close_announced;
            case Discard::malformed: return Settled::malformed;
            case Discard::need_more:
                if (!more()) return Settled::close;  // the client left before the end
                break;
        }
    }
}

// after_post_ is deliberately not reset here: the next read_head needs it to skip line ends
// trailing a POST body.
void RequestReader::next_request() {
    request_ = Request();
    info_ = HeadInfo();
    chunked_.reset();
    remaining_ = 0;
    discarded_ = 0;
    body_done_ = true;
    continue_sent_ = false;
    body_error_.clear();
}

}  // namespace platform::http
