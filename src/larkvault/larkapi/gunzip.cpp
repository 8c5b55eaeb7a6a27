/*
 * Inflates a gzip body through a fixed stack buffer, appending to the caller's string until the
 * input ends, an error occurs or the size bound is passed. Failures leave the loop by break so
 * that the zlib state is released in one place.
 */
#include "larkvault/larkapi/gunzip.h"

#include "larkvault/larkapi/client_options.h"

#include <zlib.h>

#include <cstring>

namespace larkvault::larkapi::detail {

std::string gunzip(std::string_view in, std::string& out) {
    if (in.empty()) return {};  // no member at all reads as an empty body
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept the gzip wrapper only.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "gzip: cannot start decompression";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string error;
    char buf[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        int rc = inflate(&z, Z_NO_FLUSH);
        // Output is appended before the result code is examined, which keeps the bytes decoded
        // ahead of an error.
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > kMaxBodyBytes) {
            error = bodyTooLarge();
            break;
        }
        if (rc == Z_STREAM_END) {
            if (z.avail_in == 0) break;
            // The reset keeps the input position, so bytes after a member must start another gzip
            // header.
            inflateReset(&z);  // another member follows
            continue;
        }
        if (rc == Z_OK) continue;
        // No progress with no input left means the stream was cut short.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            error = "unexpected EOF";
        } else if (rc == Z_DATA_ERROR && z.msg &&
                   (std::strcmp(z.msg, "incorrect header check") == 0 ||
                    std::strcmp(z.msg, "unknown compression method") == 0)) {
            error = "gzip: invalid header";
        } else if (rc == Z_DATA_ERROR && z.msg &&
                   (std::strcmp(z.msg, "incorrect data check") == 0 ||
                    std::strcmp(z.msg, "incorrect length check") == 0)) {
            error = "gzip: invalid checksum";
        } else {
            error = std::string("flate: corrupt input: ") + (z.msg ? z.msg : "inflate failed");
        }
        break;
    }
    inflateEnd(&z);
    return error;
}

}  // namespace larkvault::larkapi::detail
