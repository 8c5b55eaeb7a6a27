// Where execution streams its output.
#pragma once

#include <string>
#include <string_view>

namespace platform::tmpl {

class Writer {
public:
    virtual ~Writer() = default;
    // False ends the execution with a write error.
    virtual bool write(std::string_view bytes) = 0;
};

// Collects the output in memory.
class StringWriter final : public Writer {
public:
    bool write(std::string_view bytes) override {
        out.append(bytes);
        return true;
    }
    std::string out;
};

}  // namespace platform::tmpl
