/*
 * Turns return addresses into text: backtrace_symbols describes each frame, and the mangled name
 * between "(" and "+" is replaced by its C++ form. stack_trace captures up to 128 frames and
 * passes them on without its own.
 */
#include "platform/http/panic_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::http {

namespace {
// "binary(_ZN3foo3barEv+0x1c) [0x...]" -> "binary(foo::bar()+0x1c) [0x...]"
std::string demangle_line(const char* line) {
    std::string s(line);
    size_t open = s.find('(');
    size_t plus = s.find('+', open == std::string::npos ? 0 : open);
    // A frame with no symbol name, as in "binary(+0x1c)", has "+" right after "(" and is returned
    // unchanged.
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return s;
    std::string mangled = s.substr(open + 1, plus - open - 1);
    int status = 0;
    // The demangled name is allocated with malloc, so the deleter must be free.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                std::free);
    if (status != 0 || !name) return s;
    return s.substr(0, open + 1) + name.get() + s.substr(plus);
}
}  // namespace

std::string symbolize_frames(void* const* frames, int count, std::size_t max_bytes) {
    std::string out;
    char** symbols = ::backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        std::string line = symbols ? demangle_line(symbols[i]) : std::string("?");
        line.insert(0, "\t");
        line += '\n';
        // The tab and newline count too, and a line that does not fit is left out whole.
        if (out.size() + line.size() > max_bytes) break;
        out += line;
    }
    std::free(symbols);
    return out;
}

std::string stack_trace(std::size_t max_bytes) {
    void* frames[128];
    int n = ::backtrace(frames, 128);
    // Frame 0 is this function.
    return symbolize_frames(frames + 1, n - 1, max_bytes);
}

}  // namespace platform::http
