/*
 * Builds an HTTP/1.x answer from a handler's calls and sends it through a Sink, delaying the
 * header until the framing can be chosen. An answer moves through three steps: write_header fixes
 * the status and snapshots the fields, commit turns them into header text in out_, and emit sends
 * out_ together with the buffered body_. write, send_file, flush and finish each trigger the
 * earlier steps if they have not happened yet. Once broken_ is set, these four return false and
 * nothing more is sent. finish comes last and tells whether the connection can be reused.
 */
#include "platform/http/response_sender.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "platform/http/http_date.h"
#include "platform/http/status_text.h"

#include "platform/sniff/sniff.h"
#include "platform/text/ascii.h"

namespace platform::http {

namespace {

constexpr std::size_t kSniffBytes = 512;

// HTTP gives 1xx, 204 and 304 answers no body, so for these neither body bytes nor body framing
// are written.
bool body_allowed_for(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

std::string detect_type(std::string_view data) { return platform::sniff::detect_content_type(data); }

// A declared length as handlers write it: digits, blanks around them allowed.
bool parse_decimal(std::string_view s, std::uint64_t& out) {
    return platform::text::parse_uint(platform::text::trim_ows(s), out);
}

using platform::text::has_token;
using platform::text::is_token_char;

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    // Only the value is scanned, and the closing CRLF is added after the loop so that it survives.
    size_t start = out.size();
    out += value;
    // A line break inside a value would start a field of its own.
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
    out += "\r\n";
}

}  // namespace

// "x-REQUEST-id" becomes "X-Request-Id": a letter is raised at the start and after each hyphen,
// and lowered elsewhere. The token check covers the whole name first, so no name is changed
// halfway.
std::string canonical_header_key(std::string_view name) {
    std::string s(name);
    for (unsigned char c : s)
        if (!is_token_char(c)) return s;
    bool upper = true;
    for (char& c : s) {
        if (upper && c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        upper = c == '-';
    }
    return s;
}

// What is needed from `req` is copied, so it need not outlive the constructor; `sink` is kept by
// reference and must.
ResponseSender::ResponseSender(Sink& sink, const Request& req, bool keep_alive)
    : sink_(sink), version_(req.version), is_head_(req.method == "HEAD"), close_after_(!keep_alive) {}

// Both phases hand out the same headers_ object. A reference taken before write_header sees it
// emptied, until the next header() call refills it from sent_.
Headers& ResponseSender::header() {
    if (!headers_restored_) {
        // After write_header the handler may still look at the headers, but
        // what it changes there is no longer sent.
        headers_ = sent_;
        headers_restored_ = true;
    }
    return headers_;
}

// The first status wins, and a repeated call returns before the range check, so it cannot throw.
// Nothing is sent yet.
void ResponseSender::write_header(int status) {
    if (status_ != 0) return;
    if (status < 100 || status > 999) throw std::invalid_argument("invalid WriteHeader code " + std::to_string(status));
    status_ = status;
    body_allowed_ = body_allowed_for(status);
    sent_ = std::move(headers_);
    headers_ = Headers();
    headers_restored_ = false;
    if (auto cl = sent_.get("Content-Length")) {
        std::uint64_t n = 0;
        if (parse_decimal(*cl, n)) {
            has_declared_length_ = true;
            declared_length_ = n;
        } else {
            // A length that does not parse is dropped, which leaves commit free to frame the body
            // itself.
            sent_.del("Content-Length");
        }
    }
    // The server chooses the framing itself.
    sent_.del("Transfer-Encoding");
    if (has_token(sent_.value("Connection"), "close")) close_after_ = true;
}

// Looks at no more than 512 bytes, buffered ones first: with 500 in body_ and 100 in `more`, 12
// are taken from `more`.
std::string ResponseSender::sniff(std::string_view more) const {
    if (body_.size() >= kSniffBytes || more.empty()) return detect_type(std::string_view(body_).substr(0, kSniffBytes));
    std::string head = body_;
    head.append(more.substr(0, kSniffBytes - body_.size()));
    return detect_type(head);
}

// `done` means that the whole body is already in hand. `more` holds bytes that will follow body_;
// they count for the length and the type here but are not stored.
void ResponseSender::commit(bool done, std::string_view more) {
    committed_ = true;
    std::uint64_t pending = body_.size() + more.size();
    // A HEAD answer for which nothing was written gets no length, as the handler may simply have
    // skipped the body, and 0 would be a claim about it.
    const bool writes_length = done && body_allowed_ && !has_declared_length_ && (!is_head_ || pending > 0);
    const bool streams_body = body_allowed_ && !is_head_ && !has_declared_length_ && !writes_length;
    // An HTTP/1.0 body without a length ends with the connection.
    HeaderDecision d = sink_.before_header(close_after_ || (streams_body && version_ < 11));
    if (d.abandon) {
        broken_ = true;
        return;
    }
    if (d.close) close_after_ = true;
    // The handler's own Connection field makes way for the "close" line added below.
    if (d.announce_close) sent_.del("Connection");
    std::string_view text = status_text(status_);
    out_.reserve(256);
    out_ += version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    // write_header admits only 100 to 999, so three digits are enough: 404 gives 4, then 40 % 10 =
    // 0, then 4.
    const char code[4] = {char('0' + status_ / 100), char('0' + status_ / 10 % 10), char('0' + status_ % 10), ' '};
    out_.append(code, 4);
    if (text.empty())
        out_ += "status code " + std::to_string(status_);
    else
        out_ += text;
    out_ += "\r\n";

    // The handler's fields, ordered by name the way Go writes them.
    const auto& fields = sent_.fields();
    if (!fields.empty()) {
        std::vector<std::pair<std::string, size_t>> order;
        order.reserve(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) order.emplace_back(canonical_header_key(fields[i].first), i);
        // Stable, so that repeated fields such as two Set-Cookie keep the order in which the
        // handler added them.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, i] : order) append_field(out_, key, fields[i].second);
    }

    if (!sent_.has("Date")) append_field(out_, "Date", current_http_date());

    if (writes_length) {
        out_ += "Content-Length: ";
        out_ += std::to_string(pending);
        out_ += "\r\n";
    }
    if (!sent_.has("Content-Type") && body_allowed_ && pending > 0) append_field(out_, "Content-Type", sniff(more));

    if (streams_body && version_ >= 11) chunked_ = true;
    bool announce_close = close_after_ && version_ >= 11 && !has_token(sent_.value("Connection"), "close");
    // Has to precede the keep-alive test below, or an HTTP/1.0 body that ends with the connection
    // would be announced as keep-alive.
    if (streams_body && version_ < 11) close_after_ = true;  // the end of the body is the end of the connection

    // Only departures from the version's default are written: HTTP/1.1 stays open unless told
    // otherwise, HTTP/1.0 closes. An HTTP/1.0 answer that closes gets the line only if the sink
    // asks for it.
    if (announce_close || d.announce_close)
        out_ += "Connection: close\r\n";
    else if (!close_after_ && version_ < 11 && !sent_.has("Connection"))
        out_ += "Connection: keep-alive\r\n";
    if (chunked_) out_ += "Transfer-Encoding: chunked\r\n";
    out_ += "\r\n";
}

// Sends out_, body_, `more` and the chunk tail in that order, then empties both buffers. `last`
// adds the final chunk of a chunked body.
bool ResponseSender::emit(std::string_view more, bool last, bool file_follows) {
    if (broken_) return false;
    bool send_body = body_allowed_ && !is_head_;
    std::size_t body_len = send_body ? body_.size() + more.size() : 0;
    // An empty chunk must not be written here, because size 0 ends a chunked body. 4096 bytes give
    // the line "1000".
    if (chunked_ && body_len > 0) {
        char line[24];
        int n = std::snprintf(line, sizeof line, "%zx\r\n", body_len);
        out_.append(line, size_t(n));
    }
    iovec iov[4];
    int count = 0;
    std::string tail;
    iov[count++] = {out_.data(), out_.size()};
    if (send_body) {
        iov[count++] = {body_.data(), body_.size()};
        iov[count++] = {const_cast<char*>(more.data()), more.size()};
        if (chunked_) {
            // For a last chunk of "hello" the wire carries "5", "hello", then "0" and an empty
            // line, each part ended by CRLF.
            if (body_len > 0) tail = "\r\n";
            if (last) tail += "0\r\n\r\n";
            iov[count++] = {tail.data(), tail.size()};
        }
    }
    bool ok = file_follows ? sink_.send_before_file(iov, count) : sink_.send(iov, count);
    // The iovecs point into these buffers, so they are cleared only after the sink has returned.
    out_.clear();
    body_.clear();
    if (!ok) broken_ = true;
    return ok;
}

bool ResponseSender::write(std::string_view data) {
    if (broken_) return false;
    if (status_ == 0) write_header(200);
    if (!body_allowed_) return false;
    if (data.empty()) return true;
    // A write that would pass the declared length is refused whole; no part of it is sent or
    // counted.
    if (has_declared_length_ && written_ + data.size() > declared_length_) return false;
    written_ += data.size();
    // Before the header: small answers wait whole, for their Content-Length.
    // After it: the body goes out a buffer-full per send, not a send per write.
    if (body_.size() + data.size() <= (committed_ ? kStreamBytes : kBufferBytes)) {
        body_.append(data);
        return true;
    }
    if (!committed_) {
        // With 2000 bytes buffered, 100 more pass the 2048 limit: the header is built without a
        // computed length, and the 100 bytes then join body_, as 2100 is within the 16384 allowed
        // from here on.
        commit(false, data);
        // The header waits for the first buffer-full of body, so that a page
        // goes out in one send rather than its header and first bytes alone.
        if (!broken_ && !is_head_ && body_.size() + data.size() <= kStreamBytes) {
            body_.append(data);
            return true;
        }
    }
    // The body of a HEAD answer is counted in written_ and then thrown away; only the header goes
    // out.
    if (is_head_) {
        body_.clear();
        return emit({}, false);
    }
    return emit(data, false);
}

bool ResponseSender::send_file(int fd, std::uint64_t offset, std::uint64_t count) {
    if (broken_) return false;
    if (status_ == 0) write_header(200);
    if (!body_allowed_) return false;
    if (has_declared_length_ && written_ + count > declared_length_) return false;
    if (!committed_) {
        std::string head;
        if (!sent_.has("Content-Type") && body_.size() < kSniffBytes && count > 0) {
            head.resize(std::min<std::uint64_t>(kSniffBytes - body_.size(), count));
            // pread leaves the descriptor's own position alone. On failure `head` is empty and the
            // type rests on body_ alone.
            ssize_t n = ::pread(fd, head.data(), head.size(), off_t(offset));
            head.resize(n > 0 ? size_t(n) : 0);
        }
        // `head` serves only to detect the type; its bytes reach the peer later, as part of the
        // file.
        commit(false, head);
    }
    written_ += count;
    // A zero count must stop here in chunked mode, since a size line of 0 would end the body.
    if (is_head_ || count == 0) return emit({}, false);
    if (chunked_) {
        // One chunk: what is buffered goes out first as a chunk of its own.
        if (!body_.empty() && !emit({}, false, true)) return false;
        char line[24];
        int n = std::snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(count));
        // If body_ was empty, out_ may still hold the header, and the size line goes out with it.
        // For 5000 bytes the line is "1388".
        out_.append(line, size_t(n));
        chunked_ = false;  // emit the size line raw
        bool ok = emit({}, false, true);
        // Restored before the result is tested, so finish still knows that it must send the final
        // chunk.
        chunked_ = true;
        if (!ok) return false;
        if (!sink_.send_file(fd, offset, count)) {
            broken_ = true;
            return false;
        }
        // Closes the file's chunk, whose data went past emit and so got no tail there.
        iovec crlf{const_cast<char*>("\r\n"), 2};
        if (!sink_.send(&crlf, 1)) broken_ = true;
        return !broken_;
    }
    if (!emit({}, false, true)) return false;
    if (!sink_.send_file(fd, offset, count)) {
        broken_ = true;
        return false;
    }
    return true;
}

bool ResponseSender::flush() {
    if (broken_) return false;
    if (status_ == 0) write_header(200);
    // The body is not complete at this point, so without a declared length even a short answer
    // becomes chunked, or on HTTP/1.0 runs to the close.
    if (!committed_) commit(false, {});
    if (out_.empty() && body_.empty()) return true;
    return emit({}, false);
}

// Here commit knows the full body, and an answer still wholly buffered gets its exact
// Content-Length. False does not always mean a failed send: it also covers an answer after which
// the connection must close.
bool ResponseSender::finish() {
    if (broken_) return false;
    if (status_ == 0) write_header(200);
    if (!committed_) commit(true, {});
    // Called even with nothing buffered, because a chunked body still needs its final chunk.
    if (!emit({}, true)) return false;
    // A body shorter than the declared length leaves the peer waiting for the
    // rest: the connection cannot carry another answer.
    if (has_declared_length_ && body_allowed_ && !is_head_ && written_ < declared_length_) return false;
    return !close_after_;
}

}  // namespace platform::http
