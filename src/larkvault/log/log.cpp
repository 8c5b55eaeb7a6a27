#include "larkvault/log/log.h"

#include <unistd.h>

#include "platform/task/output.h"

namespace larkvault::log {

namespace {

constexpr std::string_view kPrefix = "vivar ";
constexpr std::size_t kTailBytes = 20;

// The process logger. Until Init runs, lines go to standard output as well,
// so an early call is never lost or fatal. It lives as long as the process:
// a line it could not write at once may still be on its way.
struct Logger {
    platform::task::LineWriter out{STDOUT_FILENO};
};

Logger& logger() {
    static Logger* instance = new Logger;
    return *instance;
}

}  // namespace

void Init() { logger().out.set_fd(STDOUT_FILENO); }

void SetOutputForTesting(int fd) { logger().out.set_fd(fd); }

namespace detail {

std::string_view PathTail(std::string_view path) {
    return path.size() > kTailBytes ? path.substr(path.size() - kTailBytes) : path;
}

std::string ComposeLine(std::string_view lvl, const Format& f, std::span<const platform::fmt::Arg> v) {
    const char* file = f.loc.file_name();
    const bool known = file != nullptr && *file != '\0';
    std::string head;
    head.reserve(64 + f.msgFmt.size());
    head += '[';
    head += lvl;
    head += "] \xE2\x80\xA6";  // U+2026, written whether or not the path was cut
    if (known) head += PathTail(file);
    head += ':';
    head += std::to_string(known ? f.loc.line() : 0);
    head += ": ";
    head += f.msgFmt;

    std::string line(kPrefix);
    if (v.empty()) {
        line += head;  // verbatim: no verbs are read
        line += '\n';
    } else {
        platform::fmt::append(line, head, v);
        if (line.back() != '\n') line += '\n';
    }
    return line;
}

void Print(std::string_view lvl, const Format& f, std::span<const platform::fmt::Arg> v) {
    // Whole, in order, one write where the output takes it. A request whose
    // line cannot go out now waits for it as a task: its loop goes on with
    // everyone else. A failed write loses the line only (no signal either).
    logger().out.write(ComposeLine(lvl, f, v));
}

}  // namespace detail
}  // namespace larkvault::log
