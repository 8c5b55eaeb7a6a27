#include "larkvault/log/log.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/task/output.h"

namespace larkvault::log {

namespace {

constexpr std::string_view kPrefix = "vivar ";
constexpr std::size_t kTailBytes = 20;

// The process logger. Until Init runs, lines go to standard output as well,
// so an early call is never lost or fatal.
struct Logger {
    std::atomic<int> fd{STDOUT_FILENO};
    std::mutex lock;
};

Logger& logger() {
    static Logger instance;
    return instance;
}

}  // namespace

void Init() { logger().fd.store(STDOUT_FILENO); }

void SetOutputForTesting(int fd) { logger().fd.store(fd); }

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
    const std::string line = ComposeLine(lvl, f, v);
    Logger& l = logger();
    const std::lock_guard guard(l.lock);
    // A failed write loses the line and nothing else: a broken pipe raises
    // no signal (the process outlives a log reader that restarts).
    (void)platform::task::write_fully(l.fd.load(), line);
}

}  // namespace detail
}  // namespace larkvault::log
