/*
 * Serves one open file over HTTP, deciding between the whole file, one byte range and an answer
 * without file bytes. serve_file derives the validators from the file's size and modification
 * time, tests the preconditions, resolves Range against the size and only then sends the status
 * and bytes. The returned Served value tells the caller what was sent. The descriptor is borrowed
 * and stays open.
 */
#include "backend/file_response.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "backend/text.h"
#include "platform/http/http_date.h"

namespace backend {

namespace {

// Succeeds only if the digits fill the whole string: "12x", "-1" and a number beyond 64 bits all
// fail.
bool parse_u64(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// Built in hex from size, seconds and nanoseconds, so a change to one of them changes the tag: 256
// bytes at second 16 and nanosecond 0 give "100-10-0", quotes included.
std::string etag_of(const OpenFile& f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(f.size),
                  static_cast<unsigned long long>(f.mtime_sec), static_cast<unsigned long long>(f.mtime_nsec));
    return buf;
}

// True when the list of entity tags in an If-Match or If-None-Match header
// holds `etag` or "*". Weak tags compare equal to strong ones when `weak_ok`.
bool etag_listed(std::string_view header, std::string_view etag, bool weak_ok) {
    while (!header.empty()) {
        std::size_t comma = header.find(',');
        std::string_view tag = text::trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        if (tag == "*") return true;
        if (tag.substr(0, 2) == "W/") {
            // A strong comparison never accepts a weak tag, even if the rest is equal.
            if (!weak_ok) continue;
            tag.remove_prefix(2);
        }
        if (tag == etag) return true;
    }
    return false;
}

}  // namespace

std::string http_date(std::int64_t unix_seconds) {
    return platform::http::format_http_date(static_cast<std::time_t>(unix_seconds));
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    auto t = platform::http::parse_http_date(text);
    if (!t) return std::nullopt;
    return static_cast<std::int64_t>(*t);
}

// For a size of 1000, "bytes=0-99" gives 0 to 99, and "bytes=900-" and "bytes=-100" both give 900
// to 999. "bytes=1000-" starts past the end and gives the empty range {1, 0}, which leads to a
// 416.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
    header = text::trim(header);
    if (header.substr(0, 6) != "bytes=") return std::nullopt;
    std::string_view spec = text::trim(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return std::nullopt;
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = text::trim(spec.substr(0, dash)), b = text::trim(spec.substr(dash + 1));
    std::uint64_t first, last;
    if (a.empty()) {  // the last b bytes
        if (!parse_u64(b, last)) return std::nullopt;
        if (last == 0 || size == 0) return ByteRange{1, 0};
        // Asking for more than the file holds means all of it; size is not zero here, so size - 1
        // can't wrap.
        return ByteRange{last >= size ? 0 : size - last, size - 1};
    }
    if (!parse_u64(a, first)) return std::nullopt;
    if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else {
        // A reversed range such as "5-2" is malformed, so it is ignored rather than refused; an
        // end past the file is pulled back to the last byte.
        if (!parse_u64(b, last) || last < first) return std::nullopt;
        if (size > 0 && last >= size) last = size - 1;
    }
    if (first >= size) return ByteRange{1, 0};
    return ByteRange{first, last};
}

Served serve_file(platform::http::ResponseWriter& w, const platform::http::Request& r, const OpenFile& f,
                  std::string_view unsatisfiable_body) {
    auto& h = w.header();
    const std::string etag = etag_of(f);
    const std::int64_t mtime = f.mtime_sec;
    h.set("ETag", etag);
    h.set("Last-Modified", http_date(mtime));
    h.set("Accept-Ranges", "bytes");

    // Preconditions in the RFC's order.
    const auto& in = r.headers;
    // The date header is consulted only when If-Match is absent; the pair below works the same
    // way. An unreadable date is ignored.
    if (auto im = in.get("If-Match")) {
        if (!etag_listed(*im, etag, false)) {
            w.write_header(412);
            return Served::not_modified;
        }
    } else if (auto ius = in.get("If-Unmodified-Since")) {
        auto t = parse_http_date(text::trim(*ius));
        if (t && mtime > *t) {
            w.write_header(412);
            return Served::not_modified;
        }
    }
    if (auto inm = in.get("If-None-Match")) {
        if (etag_listed(*inm, etag, true)) {
            w.write_header(304);
            return Served::not_modified;
        }
    } else if (auto ims = in.get("If-Modified-Since")) {
        auto t = parse_http_date(text::trim(*ims));
        if (t && mtime <= *t) {
            w.write_header(304);
            return Served::not_modified;
        }
    }

    std::optional<ByteRange> range;
    if (auto rh = in.get("Range"); rh && f.size > 0) {  // an empty file is sent whole, not refused
        range = parse_range(*rh, f.size);
        if (auto ir = in.get("If-Range")) {
            std::string_view v = text::trim(*ir);
            // A value starting with a quote must equal the tag exactly; others must be a date
            // equal to the modification second. A weak tag is neither, so the range is dropped and
            // the whole file is sent.
            bool still = v.substr(0, 1) == "\"" ? v == etag : parse_http_date(v) == mtime;
            if (!still) range.reset();
        }
    }
    const bool head = r.method == "HEAD";
    if (range && !range->satisfiable()) {
        // The body is now JSON instead of the file, so the caller's Content-Type is replaced and
        // its Content-Disposition removed.
        h.set("Content-Range", "bytes */" + std::to_string(f.size));
        h.set("Content-Type", "application/json; charset=utf-8");
        h.del("Content-Disposition");
        h.set("Content-Length", std::to_string(unsatisfiable_body.size()));
        w.write_header(416);
        if (!head) w.write(unsatisfiable_body);
        return Served::unsatisfiable;
    }
    std::uint64_t first = 0, count = f.size;
    int status = 200;
    if (range) {
        first = range->first;
        // Both ends are inclusive: 0 to 99 is 100 bytes.
        count = range->last - range->first + 1;
        status = 206;
        h.set("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                   std::to_string(f.size));
    }
    h.set("Content-Length", std::to_string(count));
    w.write_header(status);
    if (!head && count > 0) w.send_file(f.fd, first, count);
    // HEAD and empty files also report from_start, so a caller that counts downloads must check
    // the method itself.
    return first == 0 ? Served::from_start : Served::part;
}

}  // namespace backend
