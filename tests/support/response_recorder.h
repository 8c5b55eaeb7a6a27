#pragma once
// A ResponseWriter that keeps what a handler sent, for unit tests that do not
// need a socket. It applies no server defaults (no sniffing, no Date).
#include <unistd.h>
#include <string>

#include "platform/http/response_writer.h"

namespace testsupport {

class ResponseRecorder : public platform::http::ResponseWriter {
public:
    platform::http::Headers& header() override { return headers_; }
    void write_header(int status) override {
        if (status_ == 0) {
            status_ = status;
            sent_headers_ = headers_;
        }
    }
    bool write(std::string_view data) override {
        write_header(200);
        body_.append(data);
        return true;
    }
    bool send_file(int fd, std::uint64_t offset, std::uint64_t count) override {
        write_header(200);
        std::string buf(count, '\0');
        ssize_t n = ::pread(fd, buf.data(), count, static_cast<off_t>(offset));
        if (n < 0) return false;
        body_.append(buf.data(), static_cast<size_t>(n));
        return true;
    }
    bool flush() override {
        write_header(200);
        return true;
    }
    bool header_written() const override { return status_ != 0; }
    int status() const override { return status_; }

    // What the handler left, as a client would see it: 200 when it wrote nothing.
    int code() const { return status_ == 0 ? 200 : status_; }
    const platform::http::Headers& sent_headers() const { return status_ == 0 ? headers_ : sent_headers_; }
    const std::string& body() const { return body_; }

private:
    platform::http::Headers headers_;
    platform::http::Headers sent_headers_;
    std::string body_;
    int status_ = 0;
};

}  // namespace testsupport
