#pragma once
// multipart/form-data bodies (RFC 7578), as browsers send file forms, read as
// they arrive: the body is fed in pieces of any size and the parts come out
// as their headers, then their bytes in pieces, then their end. What is held
// between pieces is bounded: a part's header block and a tail shorter than
// the delimiter, never a part's body.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

struct FormPart {
    std::string name;                     // the field name
    std::optional<std::string> filename;  // present for file fields
    std::string content_type;             // the part's Content-Type, if any
};

// The boundary parameter of a multipart/form-data Content-Type, or nothing
// when the value is another type or has no usable boundary.
std::optional<std::string> form_boundary(std::string_view content_type);

class FormReader {
public:
    // Each callback returns false to stop the reading; feed() then returns
    // false with an empty error().
    struct Callbacks {
        std::function<bool(const FormPart&)> part;   // a part begins
        std::function<bool(std::string_view)> data;  // the next bytes of its body
        std::function<bool()> end;                   // the part is complete
    };

    // The largest header block of one part.
    static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

    FormReader(std::string_view boundary, Callbacks callbacks);

    // Takes the next bytes of the body. False when the body is malformed
    // (error() says why) or a callback stopped the reading.
    bool feed(std::string_view bytes);
    // The body has ended. False, with a reason, unless the closing delimiter
    // was seen.
    bool finish();

    const std::string& error() const { return error_; }
    // Bytes held between calls; for tests of the memory bound.
    std::size_t held() const { return buf_.size(); }

private:
    enum class State { preamble, after_boundary, headers, body, done, failed };
    bool step(bool& progressed);
    bool fail(std::string why);

    std::string delim_;  // CR LF "--" boundary
    Callbacks cb_;
    State state_ = State::preamble;
    bool padded_ = false;      // padding seen after the current boundary
    std::size_t scanned_ = 0;  // how far a header block was searched for its end
    std::string buf_;
    std::string error_;
};

}  // namespace backend
