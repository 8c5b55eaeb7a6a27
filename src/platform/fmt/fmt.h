#pragma once
// printf-style formatting with the verbs, flags and default value forms of
// Go's fmt package. A mismatch between format and values never throws: it
// prints a visible marker such as "%!d(string=hi)" or "%!v(MISSING)".
//
// Where Go shows its own internals we do something simpler: an error under a
// verb that does not fit it prints "%!d(error=message)", %#v of an error
// quotes its message, %p accepts no value (there are no pointers here), and
// which characters %q escapes follows the common non-printing ranges rather
// than the full Unicode tables.

#include <array>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "platform/fmt/arg.h"

namespace platform::fmt {

// Appends `format` with `args` filled in (Go's Sprintf).
void append(std::string& out, std::string_view format, std::span<const Arg> args);
std::string sprintf(std::string_view format, std::span<const Arg> args);

// Go's Sprint: default forms, a space between operands when neither is a text.
std::string sprint(std::span<const Arg> args);
// Go's Sprintln: default forms, always a space between operands, "\n" at the end.
std::string sprintln(std::span<const Arg> args);

// %v of a float64: shortest round-trip digits, exponent form when the decimal
// exponent is below -4 or at least 6 (1e+06, 1e-05).
std::string shortest(double v);
// Shortest round-trip digits, never in exponent form (1000000, 0.00001).
std::string plain_decimal(double v);

// Turns any supported value into an Arg. A type gets its own conversion by
// declaring `platform::fmt::Arg to_fmt_arg(const T&)` beside it (found by
// argument-dependent lookup). Errors of the standard library print as their
// message.
template <class T>
Arg to_arg(const T& v) {
    if constexpr (std::is_same_v<T, Arg>) {
        return v;
    } else if constexpr (requires { to_fmt_arg(v); }) {
        return to_fmt_arg(v);
    } else if constexpr (std::is_same_v<T, std::error_code>) {
        return Arg(Error{v.message()});
    } else if constexpr (std::is_base_of_v<std::exception, T>) {
        return Arg(Error{v.what()});
    } else {
        return Arg(v);
    }
}

template <class... T>
std::string format(std::string_view f, const T&... v) {
    if constexpr (sizeof...(T) == 0) {
        return sprintf(f, {});
    } else {
        const std::array<Arg, sizeof...(T)> args{to_arg(v)...};
        return sprintf(f, args);
    }
}

}  // namespace platform::fmt
