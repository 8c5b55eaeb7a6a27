#include "platform/fileserver/file_answer.h"

#include <sys/random.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "platform/fileserver/byte_range.h"
#include "platform/fileserver/error_answer.h"
#include "platform/fileserver/media_types.h"
#include "platform/fileserver/preconditions.h"
#include "platform/http/http_date.h"
#include "platform/sniff/sniff.h"
#include "platform/text/ascii.h"

namespace platform::fileserver {
namespace {

// Formatting a date costs more than the rest of a small file's header:
// requests for one file in a row share it.
const std::string& last_modified_text(std::time_t seconds) {
    thread_local std::time_t cached_at = -1;
    thread_local std::string cached;
    if (seconds != cached_at || cached.empty()) {
        cached = http::format_http_date(seconds);
        cached_at = seconds;
    }
    return cached;
}

void send_not_modified(http::ResponseWriter& w) {
    w.header().del("Content-Type");
    w.header().del("Content-Length");
    w.write_header(304);
}

// Reads up to the sniffing window from the start of the file. False when the
// file cannot be read by position (a pipe or similar).
bool read_head(int fd, std::string& out) {
    out.resize(sniff::kSniffLen);
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ESPIPE) return false;
        if (n <= 0) break;  // other read failures sniff what was read
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

std::string new_boundary() {
    unsigned char raw[30];
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    for (unsigned char b : raw) text::append_hex(out, b, 2);
    return out;
}

// The bytes in front of one part's data.
std::string part_head(bool first, const std::string& boundary, const ByteRange& r, std::uint64_t size,
                      std::string_view type) {
    std::string s = first ? "--" : "\r\n--";
    s += boundary;
    s += "\r\nContent-Range: ";
    s += r.content_range(size);
    s += "\r\nContent-Type: ";
    s += type;
    s += "\r\n\r\n";
    return s;
}

void send_multipart(http::ResponseWriter& w, bool body, int fd, const std::vector<ByteRange>& ranges,
                    std::uint64_t size, const std::string& type) {
    const std::string boundary = new_boundary();
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    std::uint64_t length = tail.size();
    for (std::size_t i = 0; i < ranges.size(); ++i)
        length += part_head(i == 0, boundary, ranges[i], size, type).size() + ranges[i].length;

    w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    w.header().set("Accept-Ranges", "bytes");
    w.header().set("Content-Length", std::to_string(length));
    w.write_header(206);
    if (!body) return;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (!w.write(part_head(i == 0, boundary, ranges[i], size, type))) return;
        if (!w.send_file(fd, ranges[i].start, ranges[i].length)) return;
    }
    w.write(tail);
}

}  // namespace

void serve_content(http::ResponseWriter& w, const http::Request& req, int fd, const struct stat& st,
                   std::string_view name) {
    const ModTime modtime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (!modtime.unknown()) w.header().set("Last-Modified", last_modified_text(modtime.seconds));

    const PreconditionResult pre = check_preconditions(req, modtime);
    if (pre.outcome == Precondition::failed) {
        w.write_header(412);
        return;
    }
    if (pre.outcome == Precondition::not_modified) {
        send_not_modified(w);
        return;
    }

    // A type the caller set wins; then the extension; then the content.
    std::string type;
    if (auto set = w.header().get("Content-Type")) {
        type = std::string(*set);
    } else {
        const auto ext = extension_of(name);
        auto known = ext.empty() ? std::nullopt : host_media_types().by_extension(ext);
        if (known) {
            type = std::move(*known);
        } else {
            std::string head;
            if (!read_head(fd, head)) {
                send_error(w, 500, "seeker can't seek");
                return;
            }
            type = sniff::detect_content_type(head);
        }
        w.header().set("Content-Type", type);
    }

    const auto size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
    RangeSet rs = parse_range(pre.range, size);
    if (rs.error == RangeError::invalid) {
        send_error(w, 416, "invalid range");
        return;
    }
    if (rs.error == RangeError::no_overlap) {
        w.header().set("Content-Range", "bytes */" + std::to_string(size));
        send_error(w, 416, "invalid range: failed to overlap");
        return;
    }
    // Asking for more than the whole file in pieces is answered with the file,
    // and so are many ranges or ranges that overlap: a request may not make
    // the answer many times the file (a server may ignore such a Range).
    if (total_length(rs.ranges, size) > size || rs.ranges.size() > kMaxRanges || any_overlap(rs.ranges))
        rs.ranges.clear();

    const bool body = req.method != "HEAD";
    if (rs.ranges.size() > 1) {
        send_multipart(w, body, fd, rs.ranges, size, type);
        return;
    }
    int status = 200;
    std::uint64_t offset = 0, count = size;
    if (rs.ranges.size() == 1) {
        status = 206;
        offset = rs.ranges[0].start;
        count = rs.ranges[0].length;
        w.header().set("Content-Range", rs.ranges[0].content_range(size));
    }
    w.header().set("Accept-Ranges", "bytes");
    w.header().set("Content-Length", std::to_string(count));
    w.write_header(status);
    if (body && count > 0) w.send_file(fd, offset, count);
}

}  // namespace platform::fileserver
