#include "platform/http/request_parser.h"

#include <algorithm>
#include <cstring>

#include "platform/http/headers.h"
#include "platform/text/ascii.h"

namespace platform::http {

namespace {

using platform::text::hex_value;
using platform::text::is_token;
using platform::text::trim_ows;

// Field values: visible bytes, obs-text, space and tab.
bool valid_field_value(std::string_view v) noexcept {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

bool valid_host(std::string_view h) noexcept {
    for (unsigned char c : h) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (c == 0 || !std::strchr("!$%&'()*+,-.:;=[]_~", c)) return false;
    }
    return true;
}

bool parse_length(std::string_view s, std::uint64_t& out) noexcept {
    if (s.empty() || s.size() > 19) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    if (v > std::uint64_t(INT64_MAX)) return false;
    out = v;
    return true;
}

// One line of the block without its line end; false when the block is used up.
bool next_line(std::string_view& rest, std::string_view& line) noexcept {
    if (rest.empty()) return false;
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
        line = rest;
        rest = {};
    } else {
        line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

}  // namespace

std::size_t find_head_end(std::string_view data, std::size_t& scan_from) noexcept {
    size_t pos = scan_from;
    while (pos < data.size()) {
        const void* p = std::memchr(data.data() + pos, '\n', data.size() - pos);
        if (!p) break;
        size_t nl = size_t(static_cast<const char*>(p) - data.data());
        size_t len = nl - pos;
        if (len == 0 || (len == 1 && data[pos] == '\r')) {
            scan_from = nl + 1;
            return nl + 1;
        }
        pos = nl + 1;
    }
    scan_from = pos;
    return 0;
}

bool percent_decode_path(std::string_view in, std::string& out) {
    out.clear();
    if (in.find('%') == std::string_view::npos) {
        out.assign(in);
        return true;
    }
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 2 >= in.size()) return false;
        int hi = hex_value(static_cast<unsigned char>(in[i + 1]));
        int lo = hex_value(static_cast<unsigned char>(in[i + 2]));
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

namespace {

bool is_alpha(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool valid_scheme(std::string_view s) noexcept {
    if (s.empty() || !is_alpha(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// An escape "%XX" at s[i]; in a host only a non-ASCII byte or "%" itself
// may be written so.
bool valid_escape(std::string_view s, size_t i, bool in_host) noexcept {
    if (i + 2 >= s.size()) return false;
    int hi = hex_value(static_cast<unsigned char>(s[i + 1]));
    int lo = hex_value(static_cast<unsigned char>(s[i + 2]));
    if (hi < 0 || lo < 0) return false;
    return !in_host || hi >= 8 || (hi == 2 && lo == 5);
}

bool valid_userinfo(std::string_view u) noexcept {
    for (size_t i = 0; i < u.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(u[i]);
        if (is_alpha(c) || is_digit(c)) continue;
        if (c == '%') {
            if (!valid_escape(u, i, false)) return false;
            i += 2;
            continue;
        }
        if (c == 0 || !std::strchr("-._:~!$&'()*+,;=@", c)) return false;
    }
    return true;
}

// A host name or the inside of an IPv6 literal: URL characters, and bytes
// outside ASCII as they are or escaped.
bool valid_host_name(std::string_view h) noexcept {
    for (size_t i = 0; i < h.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(h[i]);
        if (is_alpha(c) || is_digit(c) || c >= 0x80) continue;
        if (c == '%') {
            if (!valid_escape(h, i, true)) return false;
            i += 2;
            continue;
        }
        if (c == 0 || !std::strchr("-._~!\"$&'()*+,;=:<>[]", c)) return false;
    }
    return true;
}

bool valid_port(std::string_view p) noexcept {
    for (unsigned char c : p)
        if (!is_digit(c)) return false;
    return true;
}

// The authority of an absolute-form or CONNECT target:
// [userinfo "@"] host [":" port], the host a name or a bracketed literal.
bool valid_authority(std::string_view a) noexcept {
    size_t at = a.rfind('@');
    if (at != std::string_view::npos) {
        if (!valid_userinfo(a.substr(0, at))) return false;
        a.remove_prefix(at + 1);
    }
    if (!a.empty() && a.front() == '[') {
        size_t close = a.rfind(']');
        if (close == std::string_view::npos) return false;
        std::string_view after = a.substr(close + 1);
        if (!after.empty() && (after.front() != ':' || !valid_port(after.substr(1)))) return false;
        return valid_host_name(a.substr(1, close - 1));
    }
    size_t colon = a.rfind(':');
    if (colon != std::string_view::npos && !valid_port(a.substr(colon + 1))) return false;
    return valid_host_name(a.substr(0, colon));
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// An absolute-form target: scheme ":" and then "//authority" with the path,
// a path of its own ("http:/api"), or an opaque rest ("mailto:x"). Sets the
// URL prefix and leaves the path and query in `rest`; false when malformed.
bool split_absolute_form(std::string_view target, Request& req, std::string_view& rest) {
    size_t colon = target.find(':');
    if (colon == std::string_view::npos || !valid_scheme(target.substr(0, colon))) return false;
    std::string scheme = lower_ascii(target.substr(0, colon));
    rest = target.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, end);
        if (!valid_authority(authority)) return false;
        req.url_prefix = scheme + "://";
        req.url_prefix += authority;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (rest.empty() || rest.front() == '?') {
        req.url_prefix = scheme + "://";
    } else if (rest.front() == '/') {
        req.url_prefix = scheme + ":";  // a path, and no authority to write
    } else {
        // Opaque: no path; a redirect can only name the same URL again.
        size_t q = rest.find('?');
        req.url_prefix = scheme + ":";
        req.url_prefix += rest.substr(0, q);
        req.url_opaque = true;
        rest = q == std::string_view::npos ? std::string_view() : rest.substr(q);
    }
    return true;
}

}  // namespace

std::optional<Refusal> parse_target(std::string_view method, std::string_view target, Request& req) {
    req.raw_path.clear();
    req.path.clear();
    req.raw_query.clear();
    req.has_query = false;
    req.url_prefix.clear();
    req.url_opaque = false;
    if (target.empty()) {
        if (method == "CONNECT") return std::nullopt;  // an empty authority; nothing to reach
        return bad_request();
    }
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return bad_request();

    std::string_view rest = target;
    if (method == "CONNECT" && target.front() != '/') {
        // The host and port to tunnel to ("host:port", "*" too); whatever
        // follows a "/" or "?" is a path and a query.
        size_t end = target.find_first_of("/?");
        if (!valid_authority(target.substr(0, end))) return bad_request();
        rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
    } else if (target == "*") {
        req.raw_path = "*";
        req.path = "*";
        return std::nullopt;
    } else if (target.front() != '/') {
        if (!split_absolute_form(target, req, rest)) return bad_request();
    }

    size_t q = rest.find('?');
    std::string_view raw_path = rest.substr(0, q);
    if (q != std::string_view::npos) {
        req.has_query = true;
        req.raw_query.assign(rest.substr(q + 1));
    }
    req.raw_path.assign(raw_path);
    if (!percent_decode_path(raw_path, req.path)) return bad_request();
    return std::nullopt;
}

namespace {

// True when the comma-separated list `v` holds `token` (ASCII case ignored).
bool has_list_element(std::string_view v, std::string_view token) noexcept {
    while (!v.empty()) {
        size_t comma = v.find(',');
        if (iequals(trim_ows(v.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    return false;
}

// True when `v` holds `token` as a word: between commas, spaces or tabs.
bool has_word(std::string_view v, std::string_view token) noexcept {
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ',' || v[i] == ' ' || v[i] == '\t')) ++i;
        size_t start = i;
        while (i < v.size() && v[i] != ',' && v[i] != ' ' && v[i] != '\t') ++i;
        if (i > start && iequals(v.substr(start, i - start), token)) return true;
    }
    return false;
}

// Fields that a trailer must not carry, since they frame the message itself.
bool forbidden_in_trailer(std::string_view name) noexcept {
    return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Trailer");
}

}  // namespace

// When a request has more than one fault, the first of these decides, as it
// does for Go's net/http: the request line and target, the form of the field
// lines, more than one Host, the body framing (Transfer-Encoding, then
// Content-Length, then Trailer), the protocol version, a missing or malformed
// Host, field names and values (the first faulty field line, its name before
// its value; Go visits its header map in an order that varies from run to
// run), and last Expect. The faults that only we
// refuse (folded lines, an empty name or length, Transfer-Encoding in HTTP/1.0
// or beside Content-Length) come after Go's own, before Expect.
std::optional<Refusal> parse_request_head(std::string_view block, Request& req, HeadInfo& info) {
    info = HeadInfo{};
    std::string_view rest = block;
    std::string_view line;
    if (!next_line(rest, line)) return bad_request();

    // Request line: method SP target SP version, single spaces.
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return bad_request();
    size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return bad_request();
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method)) return bad_request();
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return bad_request();
    const int major = version[5] - '0';
    // The HTTP/2 connection preface reads as a request for "*" with the
    // method PRI; it is answered as an HTTP/1.1 one, and when it has no fields
    // (a real preface) the connection closes after the answer.
    const bool preface = method == "PRI" && target == "*" && version == "HTTP/2.0";
    req.version = major < 1 || (major == 1 && version[7] == '0') ? 10 : 11;
    req.method.assign(method);
    req.target.assign(target);
    if (auto r = parse_target(method, target, req)) return r;

    // Field lines. A line that is no field ends the parse at once; a bad name
    // or value is answered only after the checks below. `strict` keeps the
    // first fault that Go's net/http lets pass and we refuse (RFC 9112 allows
    // both): it is answered only when none of Go's refusals applies.
    req.headers.clear();
    std::optional<Refusal> bad_field;
    std::optional<Refusal> strict;
    bool any_field = false;
    std::string_view name, value;
    std::string folded;  // the value with its continuation lines, when it has some
    bool is_folded = false;
    auto add_field = [&] {
        if (!any_field) return;
        std::string_view v = is_folded ? std::string_view(folded) : value;
        if (name.empty()) {
            if (!strict) strict = bad_request("invalid header name");
            return;
        }
        if (!bad_field) {
            if (!is_token(name))
                bad_field = bad_request("invalid header name");
            else if (!valid_field_value(v))
                bad_field = bad_request("invalid header value");
        }
        req.headers.add(name, v);
    };
    while (next_line(rest, line)) {
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            // obs-fold: refused, but read as Go reads it, the previous value
            // continued after a space, so that its other checks see the same.
            if (!any_field) return bad_request();
            if (!strict) strict = bad_request();
            if (!is_folded) folded.assign(value);
            is_folded = true;
            if (!folded.empty()) folded += ' ';
            folded += trim_ows(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return bad_request();
        add_field();
        any_field = true;
        is_folded = false;
        name = line.substr(0, colon);
        value = trim_ows(line.substr(colon + 1));
    }
    add_field();

    auto hosts = req.headers.values("Host");
    if (hosts.size() > 1) return bad_request();

    // Body framing. Anything two readers could frame differently is refused.
    auto lengths = req.headers.values("Content-Length");
    auto codings = req.headers.values("Transfer-Encoding");
    if (!codings.empty() && req.version >= 11) {
        if (codings.size() != 1 || !iequals(codings.front(), "chunked")) return unsupported_transfer_encoding();
        if (!lengths.empty() && !strict) strict = bad_request();  // which of the two frames the body?
        info.framing.kind = BodyFraming::Kind::chunked;
    } else {
        // HTTP/1.0 has no transfer codings: a message that names one is framed
        // wrongly (RFC 9112 section 6.1).
        if (!codings.empty() && !strict) strict = bad_request();
        if (!lengths.empty()) {
            // Repeated, the field must repeat the same text: "3" and "03" are
            // one length to us but may be two to another reader.
            for (size_t i = 1; i < lengths.size(); ++i)
                if (lengths[i] != lengths[0]) return bad_request();
            std::uint64_t n = 0;
            if (lengths[0].empty()) {
                if (!strict) strict = bad_request();
            } else if (!parse_length(lengths[0], n)) {
                return bad_request();
            }
            if (n > 0) {
                info.framing.kind = BodyFraming::Kind::length;
                info.framing.length = n;
            }
        }
    }
    if (info.framing.kind == BodyFraming::Kind::chunked) {
        for (auto v : req.headers.values("Trailer")) {
            while (!v.empty()) {
                size_t comma = v.find(',');
                if (forbidden_in_trailer(trim_ows(v.substr(0, comma)))) return bad_request();
                if (comma == std::string_view::npos) break;
                v.remove_prefix(comma + 1);
            }
        }
    }

    if (major != 1 && !preface) return refusal(505, "unsupported protocol version");

    // Host: exactly one for HTTP/1.1, at most one for HTTP/1.0 and for CONNECT,
    // whose target names the host.
    if (hosts.empty() && req.version >= 11 && method != "CONNECT" && !(preface && !any_field))
        return bad_request("missing required Host header");
    if (!hosts.empty() && !valid_host(hosts.front())) return bad_request("malformed Host header");

    if (bad_field) return bad_field;
    if (strict) return strict;

    // Persistence, as Go's net/http reads it. HTTP/1.1 closes on "close" as
    // an element of any Connection field, or as a word of the first one,
    // between blanks or commas ("x close"). HTTP/1.0 stays open only on
    // "keep-alive" as a word of the first Connection field.
    auto connection = req.headers.get("Connection");
    if (preface && !any_field) {
        info.keep_alive = false;
    } else if (req.version >= 11) {
        info.keep_alive = !(connection && has_word(*connection, "close"));
        for (auto v : req.headers.values("Connection"))
            if (has_list_element(v, "close")) info.keep_alive = false;
    } else {
        info.keep_alive = connection && has_word(*connection, "keep-alive");
    }

    if (auto expect = req.headers.get("Expect"); expect && !expect->empty()) {
        // The first field decides. 100-continue as a word of it asks for the
        // interim answer ("x 100-continue", "a, 100-continue"); what else it
        // holds is not ours to refuse.
        if (has_word(*expect, "100-continue"))
            info.expect_continue = true;
        else
            info.expect_unknown = true;
    }
    return std::nullopt;
}

ChunkedDecoder::Status ChunkedDecoder::fail(std::string reason) {
    error_ = std::move(reason);
    state_ = State::finished;
    return Status::error;
}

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
                line_.clear();
                if (size == 0) {
                    state_ = State::trailer;
                    line_len_ = 0;
                    break;
                }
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
                size_t take = size_t(std::min<std::uint64_t>({remaining_, std::uint64_t(data.size() - i), max_out - out}));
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
            case State::finished: consumed = i; return Status::done;
        }
    }
    consumed = i;
    return state_ == State::finished ? Status::done : Status::need_more;
}

}  // namespace platform::http
