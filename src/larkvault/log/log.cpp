#include "larkvault/log/log.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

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

// Standard output's reader has gone. A thread that blocks SIGPIPE (the
// HTTP server's do, for their sockets) got EPIPE instead of the signal; let
// the signal take its default course here too, as on any other thread.
void endOnBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);  // a pending SIGPIPE is delivered now
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) endOnBrokenPipe();
            return;  // the line is lost; the next call tries again
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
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
    write_all(l.fd.load(), line);
}

}  // namespace detail
}  // namespace larkvault::log
