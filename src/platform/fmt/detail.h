#pragma once
// Internals of the formatter shared by its source files; not for users.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fmt/arg.h"
#include "platform/text/quote.h"
#include "platform/text/utf8.h"

namespace platform::fmt::detail {

// Flags, width and precision of one verb.
struct Spec {
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    bool plus_v = false, sharp_v = false;  // %+v and %#v
    bool has_width = false, has_prec = false;
    int width = 0, prec = 0;
};

// The text layer's UTF-8 and quoting, under the names the formatter's files use.
using text::can_backquote;
using text::decode_rune;
using text::is_print;
using text::kMaxRune;
using text::kRuneError;
using text::rune_count;
inline void append_rune(std::string& out, char32_t r) { text::append_utf8(out, r); }
using text::append_quoted;
using text::append_quoted_rune;

void append_padding(std::string& out, int n, bool zero);
// Appends text, padded to the width (counted in code points).
void pad(std::string& out, std::string_view text, const Spec& spec);

void format_text(std::string& out, std::string_view s, char32_t verb, const Spec& spec);
void format_integer(std::string& out, std::uint64_t u, bool is_signed, char32_t verb, const Spec& spec);
void format_float(std::string& out, double v, char32_t verb, const Spec& spec);

// The whole text Go's strconv.FormatFloat gives for verb 'e', 'E', 'f', 'g',
// 'G', 'b', 'x' or 'X'; prec < 0 asks for the shortest round-trip digits.
std::string float_text(double v, char verb, int prec);

void print_arg(std::string& out, const Arg& a, char32_t verb, const Spec& spec);

}  // namespace platform::fmt::detail
