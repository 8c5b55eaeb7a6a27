/*
 * Cuts a multipart/form-data body into parts while it arrives. form_boundary() finds the boundary
 * to build a FormReader with; feed() then adds each piece to buf_ and repeats step() until it can
 * get no further. The states run from preamble through after_boundary, headers and body, then back
 * to after_boundary for the next part, until two dashes close the form. Each part causes one
 * part() call, any number of data() calls and one end(), unless reading stops early. finish()
 * comes after the last piece and tells whether the form was complete.
 */
#include "backend/multipart.h"

#include "backend/text.h"

namespace backend {

namespace {

// Splits "a; b=c; d=\"e;f\"" at the semicolons outside quotes.
std::vector<std::string_view> params(std::string_view v) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A quote right after a backslash belongs to the text and does not end it.
        if (v[i] == '"' && (i == 0 || v[i - 1] != '\\')) quoted = !quoted;
        if (v[i] == ';' && !quoted) {
            out.push_back(text::trim(v.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last piece is added even when empty, so the result has at least one element and callers
    // may read ps[0] unchecked.
    out.push_back(text::trim(v.substr(start)));
    return out;
}

// A parameter value, unquoted. Browsers write '"', CR and LF in names as
// %22, %0D and %0A; those three are turned back.
std::string param_value(std::string_view v) {
    std::string out;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        // Inside quotes a backslash is dropped and the character after it taken as it is.
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out += v[i];
        }
    } else {
        out = std::string(v);
    }
    std::string decoded;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Near the end this is shorter than three characters and matches nothing. Other escapes
        // stay as written: "100%25" is unchanged.
        std::string_view three = std::string_view(out).substr(i, 3);
        if (three == "%22") {
            decoded += '"';
            i += 2;
        } else if (three == "%0D" || three == "%0d") {
            decoded += '\r';
            i += 2;
        } else if (three == "%0A" || three == "%0a") {
            decoded += '\n';
            i += 2;
        } else
            decoded += out[i];
    }
    return decoded;
}

// `value` is a view into `p` with its quotes still on, so it lives no longer than the header text.
// Only the key is lowered.
bool split_param(std::string_view p, std::string& key, std::string_view& value) {
    std::size_t eq = p.find('=');
    if (eq == std::string_view::npos) return false;
    key = text::to_lower(text::trim(p.substr(0, eq)));
    value = text::trim(p.substr(eq + 1));
    return true;
}

// `block` excludes the blank line that ends it, so its last line has no line break. Headers other
// than the two named here are ignored, but they still need a colon.
bool parse_headers(std::string_view block, FormPart& part, std::string& error) {
    bool disposition = false;
    while (!block.empty()) {
        std::size_t eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error = "a part header line has no colon";
            return false;
        }
        std::string name = text::to_lower(text::trim(line.substr(0, colon)));
        std::string_view value = text::trim(line.substr(colon + 1));
        if (name == "content-type") {
            part.content_type = std::string(value);
        } else if (name == "content-disposition") {
            auto ps = params(value);
            if (text::to_lower(ps[0]) != "form-data") {
                error = "a part is not form-data";
                return false;
            }
            // Held back until all parameters are read, so that filename* wins over filename in
            // either order.
            std::optional<std::string> star;
            for (std::size_t i = 1; i < ps.size(); ++i) {
                std::string key;
                std::string_view v;
                if (!split_param(ps[i], key, v)) continue;
                if (key == "name")
                    part.name = param_value(v);
                else if (key == "filename")
                    part.filename = param_value(v);
                else if (key == "filename*") {
                    // RFC 5987: charset'language'percent-encoded; only UTF-8 is taken.
                    std::size_t q1 = v.find('\''), q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                    // In UTF-8''na%C3%AFve.txt the quotes are at 5 and 6, so decoding starts at 7.
                    // Another charset or a failed decoding leaves `star` unset and the plain
                    // filename in force.
                    std::string decoded;
                    if (q2 != std::string_view::npos && text::to_lower(v.substr(0, q1)) == "utf-8" &&
                        text::percent_decode(v.substr(q2 + 1), false, decoded))
                        star = decoded;
                }
            }
            if (star) part.filename = *star;
            disposition = true;
        }
    }
    if (!disposition) {
        error = "a part has no Content-Disposition";
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> form_boundary(std::string_view content_type) {
    auto ps = params(content_type);
    if (text::to_lower(ps[0]) != "multipart/form-data") return std::nullopt;
    for (std::size_t i = 1; i < ps.size(); ++i) {
        std::string key;
        std::string_view v;
        if (!split_param(ps[i], key, v) || key != "boundary") continue;
        // Only the quotes are removed. Unlike names, a boundary gets no unescaping, and its letter
        // case is kept because it must match the body byte for byte.
        std::string b = (v.size() >= 2 && v.front() == '"' && v.back() == '"') ? std::string(v.substr(1, v.size() - 2))
                                                                               : std::string(v);
        // RFC 2046 limits a boundary to 70 characters.
        if (b.empty() || b.size() > 70) return std::nullopt;
        return b;
    }
    return std::nullopt;
}

// The line break is part of the delimiter, so the one before a boundary line is not handed out as
// the end of a part's data.
FormReader::FormReader(std::string_view boundary, Callbacks callbacks)
    : delim_("\r\n--" + std::string(boundary)), cb_(std::move(callbacks)) {
    // A body may begin with the boundary line itself, without the line break
    // that precedes it everywhere else: one is put in front.
    buf_ = "\r\n";
}

// `why` is taken by value because step() passes error_ itself. The false returned lets callers
// fail and return in one statement.
bool FormReader::fail(std::string why) {
    error_ = std::move(why);
    state_ = State::failed;
    buf_.clear();
    return false;
}

bool FormReader::feed(std::string_view bytes) {
    if (state_ == State::failed) return false;
    if (state_ == State::done) return true;  // the epilogue is ignored
    buf_.append(bytes);
    // One piece may hold several parts, or finish one and begin another, so the machine runs until
    // it needs more bytes.
    for (;;) {
        bool progressed = false;
        if (!step(progressed)) {
            // error_ stays empty here, which tells a stop by a callback from a malformed body. The
            // failed state makes later calls return false too.
            if (state_ != State::failed) state_ = State::failed;  // stopped by a callback
            buf_.clear();
            return false;
        }
        if (!progressed) return true;
    }
}

// One move of the machine over buf_. Sets `progressed` when it consumed
// something or changed state; false on failure.
bool FormReader::step(bool& progressed) {
    switch (state_) {
        case State::preamble: {
            std::size_t at = buf_.find(delim_);
            if (at == std::string::npos) {
                // Keep only what could still be the start of the delimiter.
                if (buf_.size() >= delim_.size()) buf_.erase(0, buf_.size() - (delim_.size() - 1));
                return true;
            }
            // Text before the first boundary is dropped together with the delimiter.
            buf_.erase(0, at + delim_.size());
            state_ = State::after_boundary;
            padded_ = false;
            progressed = true;
            return true;
        }
        case State::after_boundary: {
            // The two dashes of the closing delimiter; or transport padding, then
            // the line break.
            if (!padded_ && buf_.size() >= 2 && buf_.compare(0, 2, "--") == 0) {
                state_ = State::done;
                buf_.clear();
                progressed = true;
                return true;
            }
            std::size_t i = 0;
            while (i < buf_.size() && (buf_[i] == ' ' || buf_[i] == '\t')) ++i;
            // Padding may be split between pieces, so padded_ remembers it after the bytes are
            // gone. Two dashes that follow padding no longer close the form.
            if (i > 0) {
                buf_.erase(0, i);
                padded_ = true;
                progressed = true;
            }
            if (buf_.empty()) return true;
            if (buf_.size() == 1) {
                // One byte is enough to refuse most input; only a CR, or a dash without padding
                // before it, can still become valid with the next byte.
                bool may_continue = buf_[0] == '\r' || (buf_[0] == '-' && !padded_);
                return may_continue ? true : fail("a boundary line is not followed by a line break");
            }
            if (buf_.compare(0, 2, "\r\n") != 0) return fail("a boundary line is not followed by a line break");
            buf_.erase(0, 2);
            state_ = State::headers;
            progressed = true;
            return true;
        }
        // A block that opens with a line break is empty: `end` is 0 and parse_headers() refuses it
        // for want of a Content-Disposition.
        case State::headers: {
            // Searched from where the last search stopped, so that a header block
            // arriving byte by byte is not scanned over and over.
            std::size_t end = buf_.compare(0, 2, "\r\n") == 0 ? 0 : buf_.find("\r\n\r\n", scanned_);
            if (end == std::string::npos) {
                // Checked while the end is still missing, so an unending block cannot pile up from
                // piece to piece.
                if (buf_.size() > kMaxHeaderBytes) return fail("a part's headers are too long");
                // Up to three bytes of the four-byte terminator may already be here: after 100
                // bytes the next search starts at 97.
                scanned_ = buf_.size() < 3 ? 0 : buf_.size() - 3;
                return true;
            }
            // Reset for the next part, whose header block starts again at the front of buf_.
            scanned_ = 0;
            if (end > kMaxHeaderBytes) return fail("a part's headers are too long");
            FormPart part;
            if (!parse_headers(std::string_view(buf_).substr(0, end), part, error_)) return fail(error_);
            buf_.erase(0, end == 0 ? 2 : end + 4);
            state_ = State::body;
            progressed = true;
            return cb_.part(part);
        }
        case State::body: {
            std::size_t at = buf_.find(delim_);
            if (at == std::string::npos) {
                // All but a tail that could be the start of the delimiter.
                if (buf_.size() < delim_.size()) return true;
                // With boundary "XY" the delimiter has 6 bytes, so of 20 bytes held 15 go out and
                // 5 stay, in case they begin a delimiter.
                std::size_t give = buf_.size() - (delim_.size() - 1);
                // The view points into buf_, so it is valid only during the call, and the erase
                // has to come after it.
                if (!cb_.data(std::string_view(buf_).substr(0, give))) return false;
                buf_.erase(0, give);
                progressed = true;
                return true;
            }
            // An empty body goes straight to end() without a data() call.
            if (at > 0 && !cb_.data(std::string_view(buf_).substr(0, at))) return false;
            buf_.erase(0, at + delim_.size());
            state_ = State::after_boundary;
            padded_ = false;
            progressed = true;
            return cb_.end();
        }
        // Neither state reports progress, which ends the loop in feed() after the closing
        // delimiter.
        case State::done:
        case State::failed: return true;
    }
    return true;
}

// Only a form that was closed counts as complete. After an earlier failure the first reason is
// kept.
bool FormReader::finish() {
    switch (state_) {
        case State::done: return true;
        case State::failed: return false;
        case State::preamble: return fail("the body does not contain the boundary");
        case State::after_boundary: return fail("a boundary line is not followed by a line break");
        case State::headers: return fail("a part's headers do not end");
        case State::body: return fail("the body ends inside a part");
    }
    return false;
}

}  // namespace backend
