// The result of parsing or executing: empty when all went well.
#pragma once

#include <string>
#include <utility>

namespace platform::tmpl {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    bool ok() const noexcept { return message_.empty(); }
    // True when something failed, like a non-nil error.
    explicit operator bool() const noexcept { return !message_.empty(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

}  // namespace platform::tmpl
