#include "platform/http/request_parser.h"

#include <cstring>

#include "platform/http/headers.h"
#include "platform/text/ascii.h"

namespace platform::http {

namespace {

using platform::text::is_token;
using platform::text::trim_ows;

bool valid_host(std::string_view h) noexcept {
    for (unsigned char c : h) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (c == 0 || !std::strchr("!$%&'()*+,-.:;=[]_~", c)) return false;
    }
    return true;
}

// A Content-Length: digits only, up to the largest signed 64-bit number.
bool parse_length(std::string_view s, std::uint64_t& out) noexcept {
    std::uint64_t v = 0;
    if (s.size() > 19 || !platform::text::parse_uint(s, v) || v > std::uint64_t(INT64_MAX)) return false;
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
// run), and last Expect. The faults that only we refuse (folded lines, an
// empty name or length, Transfer-Encoding in HTTP/1.0 or beside
// Content-Length) come after Go's own, before Expect.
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

}  // namespace platform::http
