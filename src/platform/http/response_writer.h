#pragma once
// What a handler writes its answer through.
//
// The rules follow the usual server defaults:
// - Headers may be changed until the first write_header() or write().
// - write() without write_header() sends status 200 first.
// - When the handler set no Content-Type, the server sniffs one from the first
//   bytes of the body (up to 512) before the header goes out.
// - Small answers are buffered so they get a Content-Length; larger or
//   unfinished ones are streamed (chunked for HTTP/1.1).
// - For HEAD requests the body is dropped but the headers are kept.
// - Statuses 1xx, 204 and 304 never carry a body; writes for them are dropped.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http/headers.h"

namespace platform::http {

class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;

    // The headers that will be sent. Changing them after the header was sent
    // has no effect.
    virtual Headers& header() = 0;

    // Sends the status line and headers. Only the first call counts.
    virtual void write_header(int status) = 0;

    // Appends body bytes. Returns false when the client is gone or the write
    // failed; later writes then fail too.
    virtual bool write(std::string_view data) = 0;

    // Sends `count` bytes of the open file `fd` starting at `offset`, straight
    // from the file to the socket (sendfile). The handler should have set
    // Content-Length. Returns false on failure like write().
    virtual bool send_file(int fd, std::uint64_t offset, std::uint64_t count) = 0;

    // Sends what is buffered now (header included).
    virtual bool flush() = 0;

    // True once the status line and headers have gone out (or were committed).
    virtual bool header_written() const = 0;
    // The status sent, or 0 when none yet.
    virtual int status() const = 0;
};

}  // namespace platform::http
