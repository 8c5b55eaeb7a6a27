// The throw-site recorder for programs that do not opt into it (the server's
// main links lv_http_trace, whose throw_trace.cpp replaces this file): nothing
// is recorded, so a failing handler's trace is taken where it is caught.
#include "platform/http/throw_trace.h"

namespace platform::http::throw_trace {

void arm(Record&) noexcept {}
void disarm() noexcept {}
std::string last(const Record&, std::size_t) { return {}; }

}  // namespace platform::http::throw_trace
