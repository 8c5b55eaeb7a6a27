#pragma once
// Levelled log lines on standard output:
//   vivar [INF] …<last 20 bytes of the caller's file>:<line>: <message>
// Every call is written; there is no level filter.

#include <array>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <span>
#include <string>
#include <string_view>

#include "platform/fmt/fmt.h"

namespace larkvault::log {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang before 15 gives libstdc++ no std::source_location; its builtins,
// evaluated at the caller like the standard one, tell the same two facts.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        return {file, line};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    const char* file_;
    unsigned line_;
};
#endif

// The message format together with the place of the calling statement.
struct Format {
    std::string_view msgFmt;
    SourceLocation loc;

    Format(const char* s, SourceLocation l = SourceLocation::current()) : msgFmt(s), loc(l) {}
    Format(std::string_view s, SourceLocation l = SourceLocation::current()) : msgFmt(s), loc(l) {}
    Format(const std::string& s, SourceLocation l = SourceLocation::current()) : msgFmt(s), loc(l) {}
};

// Start-up step 1: the process logger, on standard output (fd 1).
void Init();
// Sends the lines to fd instead (tests capture them through a pipe or a file).
void SetOutputForTesting(int fd);

namespace detail {
// The last 20 bytes of path (the whole path when shorter); may cut a
// multi-byte character.
std::string_view PathTail(std::string_view path);
// The complete line, "\n" included.
std::string ComposeLine(std::string_view lvl, const Format& f, std::span<const platform::fmt::Arg> v);
void Print(std::string_view lvl, const Format& f, std::span<const platform::fmt::Arg> v);

template <class... T>
void PrintValues(std::string_view lvl, const Format& f, const T&... v) {
    if constexpr (sizeof...(T) == 0) {
        Print(lvl, f, {});
    } else {
        const std::array<platform::fmt::Arg, sizeof...(T)> args{platform::fmt::to_arg(v)...};
        Print(lvl, f, args);
    }
}
}  // namespace detail

// Values may be texts, numbers, booleans, errors (platform::fmt::Error,
// std::error_code, std::exception), configuration values and fmt::Arg.
template <class... T>
void Debug(Format f, const T&... v) {
    detail::PrintValues("DBG", f, v...);
}
template <class... T>
void Info(Format f, const T&... v) {
    detail::PrintValues("INF", f, v...);
}
template <class... T>
void Warn(Format f, const T&... v) {
    detail::PrintValues("WRN", f, v...);
}
template <class... T>
void Error(Format f, const T&... v) {
    detail::PrintValues("ERR", f, v...);
}

}  // namespace larkvault::log
