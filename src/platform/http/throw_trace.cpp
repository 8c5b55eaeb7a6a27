// Interposes the C++ runtime's __cxa_throw to record the thrower's stack on
// armed threads, then hands over to the runtime's own function. Kept in a
// translation unit of its own, away from <cxxabi.h> and its declaration.
#include "platform/http/throw_trace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <typeinfo>

#include "platform/http/panic_trace.h"

namespace platform::http::throw_trace {

namespace {
constexpr int kMaxFrames = 100;
thread_local bool armed = false;
thread_local int frame_count = 0;
thread_local void* frames[kMaxFrames];
}  // namespace

void arm() noexcept {
    armed = true;
    frame_count = 0;
}

void disarm() noexcept { armed = false; }

std::string last(std::size_t max_bytes) {
    if (frame_count <= 0) return {};
    // Frame 0 is the interposed __cxa_throw itself.
    return symbolize_frames(frames + 1, frame_count - 1, max_bytes);
}

void record() noexcept {
    if (armed) frame_count = ::backtrace(frames, kMaxFrames);
}

}  // namespace platform::http::throw_trace

extern "C" {

using cxa_throw_fn = void (*)(void*, std::type_info*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    static cxa_throw_fn next = reinterpret_cast<cxa_throw_fn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    platform::http::throw_trace::record();
    next(object, type, destroy);
    __builtin_unreachable();
}

}
