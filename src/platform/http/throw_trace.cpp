// Interposes the C++ runtime's __cxa_throw to record the thrower's stack on
// armed threads, then hands over to the runtime's own function. Kept in a
// translation unit of its own, away from <cxxabi.h> and its declaration.
#include "platform/http/throw_trace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <typeinfo>

#include "platform/http/panic_trace.h"

// From platform/task (its header would bring <cxxabi.h> with it).
namespace platform::task {
void** current_task_slot() noexcept;
}

namespace platform::http::throw_trace {

void arm(Record& r) noexcept {
    r.armed = true;
    r.count = 0;
    *platform::task::current_task_slot() = &r;
}

void disarm() noexcept {
    void** slot = platform::task::current_task_slot();
    if (auto* r = static_cast<Record*>(*slot)) r->armed = false;
    *slot = nullptr;
}

std::string last(const Record& r, std::size_t max_bytes) {
    if (r.count <= 0) return {};
    // Frame 0 is the interposed __cxa_throw itself.
    return symbolize_frames(const_cast<void**>(r.frames) + 1, r.count - 1, max_bytes);
}

void record() noexcept {
    auto* r = static_cast<Record*>(*platform::task::current_task_slot());
    if (r && r->armed) r->count = ::backtrace(r->frames, Record::kMaxFrames);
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
