#pragma once
// A request body as it arrives from the client.
//
// A handler that wants the body reads it in pieces; reading waits for the
// client's bytes by suspending the request's task, so a slow upload holds no
// thread and no more memory than the caller's buffer. A body that no handler
// reads is discarded by the server after the handler returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::http {

class BodyReader {
public:
    virtual ~BodyReader() = default;

    // Reads up to `n` bytes into `buf`. Returns the count, 0 at the end of the
    // body, or -1 when the body cannot be read to its end (malformed framing,
    // client gone); error() then says why.
    virtual std::ptrdiff_t read(char* buf, std::size_t n) = 0;
    virtual const std::string& error() const = 0;
};

// Reads what is left of the body into `out` (appended), at most `max`
// bytes. False when the body could not be read to its end or is longer.
inline bool read_all(BodyReader& r, std::string& out, std::size_t max = std::size_t(-1)) {
    char buf[16 * 1024];
    for (;;) {
        std::ptrdiff_t n = r.read(buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        if (out.size() + std::size_t(n) > max) return false;
        out.append(buf, std::size_t(n));
    }
}

// A body held in memory, for handlers called in-process (tests, tools).
class StringBodyReader final : public BodyReader {
public:
    explicit StringBodyReader(std::string_view data) : data_(data) {}
    std::ptrdiff_t read(char* buf, std::size_t n) override {
        std::size_t k = n < data_.size() - pos_ ? n : data_.size() - pos_;
        data_.copy(buf, k, pos_);
        pos_ += k;
        return std::ptrdiff_t(k);
    }
    const std::string& error() const override { return error_; }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace platform::http
