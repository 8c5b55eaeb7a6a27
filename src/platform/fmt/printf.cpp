// The format-string walk: flags, argument indexes, width, precision, verb.

#include <cmath>
#include <optional>

#include "platform/fmt/detail.h"
#include "platform/fmt/fmt.h"

namespace platform::fmt {

namespace {

using detail::Spec;

constexpr int kMaxNumber = 1000000;  // larger widths and precisions are refused

// Digits at format[i...]; nullopt when there are none. A number past
// kMaxNumber makes the rest of the format unusable (i is set to its end).
std::optional<int> parse_number(std::string_view format, std::size_t& i) {
    int n = 0;
    bool any = false;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // Tested before the multiplication, so n * 10 + 9 stays well inside int.
        if (n > kMaxNumber) {
            i = format.size();
            return std::nullopt;
        }
        n = n * 10 + (format[i] - '0');
        any = true;
        ++i;
    }
    if (!any) return std::nullopt;
    return n;
}

// The int an Arg holds, for '*' widths and precisions.
std::optional<int> int_value(const Arg& a) {
    std::int64_t n;
    if (a.kind() == Arg::Kind::Int) {
        n = a.as_int();
    } else if (a.kind() == Arg::Kind::Uint && a.as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
        n = static_cast<std::int64_t>(a.as_uint());
    } else {
        return std::nullopt;
    }
    // Negative values pass, since a negative width means left-justified; the caller rejects a
    // negative precision. The bound also keeps the cast and the later negation within int.
    if (n > kMaxNumber || n < -kMaxNumber) return std::nullopt;
    return static_cast<int>(n);
}

// Makes one pass over a format. The position in args_ and the fact that an index was used carry
// over from verb to verb, so an object is good for a single run().
class Printf {
public:
    Printf(std::string& out, std::string_view format, std::span<const Arg> args)
        : out_(out), format_(format), args_(args) {}

    void run() {
        const std::size_t end = format_.size();
        std::size_t i = 0;
        while (i < end) {
            const std::size_t start = i;
            while (i < end && format_[i] != '%') ++i;
            out_.append(format_.substr(start, i - start));
            if (i >= end) break;
            ++i;  // the '%'
            // A bad index spoils only the verb it belongs to.
            good_index_ = true;
            Spec spec;
            for (; i < end; ++i) {
                const char c = format_[i];
                if (c == '#') {
                    spec.sharp = true;
                } else if (c == '0') {
                    spec.zero = !spec.minus;  // zeros only ever pad on the left
                } else if (c == '+') {
                    spec.plus = true;
                } else if (c == '-') {
                    spec.minus = true;
                    // Together with the check under '0' this makes %0-5d and %-05d mean the same.
                    spec.zero = false;
                } else if (c == ' ') {
                    spec.space = true;
                } else {
                    break;
                }
            }

            // True while an index has been read that nothing has used yet. It may serve a '*' or
            // the verb, but a literal width or a precision after it makes the verb a BADINDEX.
            bool after_index = parse_index(i);

            if (i < end && format_[i] == '*') {
                ++i;
                const auto w = next_int();
                if (!w) {
                    out_ += "%!(BADWIDTH)";
                } else {
                    spec.has_width = true;
                    spec.width = *w;
                    // A width of -6 taken from the values acts like the literal %-6d.
                    if (spec.width < 0) {
                        spec.width = -spec.width;
                        spec.minus = true;
                        spec.zero = false;
                    }
                }
                after_index = false;
            } else {
                const auto w = parse_number(format_, i);
                if (w) {
                    spec.has_width = true;
                    spec.width = *w;
                    if (after_index) good_index_ = false;  // "%[3]2d"
                }
            }

            if (i + 1 < end && format_[i] == '.') {
                ++i;
                if (after_index) good_index_ = false;  // "%[3].2d"
                after_index = parse_index(i);
                if (i < end && format_[i] == '*') {
                    ++i;
                    const auto p = next_int();
                    // A rejected precision leaves has_prec unset, so the verb still prints its
                    // value as if none were given.
                    if (p && *p >= 0) {
                        spec.has_prec = true;
                        spec.prec = *p;
                    } else {
                        out_ += "%!(BADPREC)";
                    }
                    after_index = false;
                } else {
                    spec.has_prec = true;
                    // A point with no digits after it means precision 0.
                    spec.prec = parse_number(format_, i).value_or(0);
                }
            }

            // An index still waiting to be used blocks a second one, so in "%[1][2]d" the second
            // "[" is taken as the verb.
            if (!after_index) after_index = parse_index(i);

            // Also reached when an oversized number moved i to the end.
            if (i >= end) {
                out_ += "%!(NOVERB)";
                break;
            }
            // Decoded as a code point so that a non-ASCII verb is consumed whole and repeated
            // intact in a marker.
            auto [verb, size] = detail::decode_rune(format_.substr(i));
            i += static_cast<std::size_t>(size);

            if (verb == '%') {
                out_ += '%';  // takes no value and ignores width and precision
            } else if (!good_index_) {
                // Neither this marker nor the next consumes a value, so the following verb starts
                // from the same position.
                marker(verb, "BADINDEX");
            } else if (arg_ >= args_.size()) {
                marker(verb, "MISSING");
            } else {
                if (verb == 'v') {
                    // Under %v these two flags choose a form of output; left in place, the number
                    // formatters would read them as a request for a sign or a prefix.
                    spec.plus_v = spec.plus;
                    spec.sharp_v = spec.sharp;
                    spec.plus = spec.sharp = false;
                }
                detail::print_arg(out_, args_[arg_++], verb, spec);
            }
        }

        // Once an index has appeared anywhere, values may be skipped on purpose, so leftovers are
        // reported only for purely sequential formats: "%d" with 1 and "a" gives 1%!(EXTRA
        // string=a).
        if (!reordered_ && arg_ < args_.size()) {
            out_ += "%!(EXTRA ";
            for (std::size_t k = arg_; k < args_.size(); ++k) {
                if (k > arg_) out_ += ", ";
                const Arg& a = args_[k];
                if (a.is_nil()) {
                    out_ += "<nil>";
                } else {
                    out_ += a.type_name();
                    out_ += '=';
                    detail::print_arg(out_, a, 'v', Spec{});
                }
            }
            out_ += ')';
        }
    }

private:
    void marker(char32_t verb, const char* what) {
        out_ += "%!";
        detail::append_rune(out_, verb);
        out_ += '(';
        out_ += what;
        out_ += ')';
    }

    // An explicit argument index "[n]" at format[i]: selects value n (from 1)
    // for what follows. Returns whether a well-formed index was read.
    bool parse_index(std::size_t& i) {
        if (i >= format_.size() || format_[i] != '[') return false;
        reordered_ = true;
        const auto close = format_.find(']', i + 1);
        // Nothing here can be an index, so only the "[" is skipped and "%[d" reports BADINDEX for
        // d.
        if (format_.size() - i < 3 || close == std::string_view::npos) {
            ++i;
            good_index_ = false;
            return false;
        }
        std::size_t j = i + 1;
        const auto n = parse_number(format_, j);
        // j must land on the "]", which refuses "[2x]". Reading goes on behind the bracket, so the
        // marker can still name the verb.
        if (!n || j != close) {
            i = close + 1;
            good_index_ = false;
            return false;
        }
        i = close + 1;
        if (*n >= 1 && static_cast<std::size_t>(*n) <= args_.size()) {
            arg_ = static_cast<std::size_t>(*n - 1);
        } else {
            // An index out of range still counts as read, and arg_ stays where it was.
            good_index_ = false;
        }
        return true;
    }

    // The next value as a '*' width or precision; consumed even when unusable.
    std::optional<int> next_int() {
        if (arg_ >= args_.size()) return std::nullopt;
        return int_value(args_[arg_++]);
    }

    std::string& out_;
    std::string_view format_;
    std::span<const Arg> args_;
    // The next value to use. An index moves it and later verbs go on from there, so "%[2]d %d"
    // takes values 2 and 3.
    std::size_t arg_ = 0;
    bool reordered_ = false;
    bool good_index_ = true;
};

}  // namespace

void append(std::string& out, std::string_view format, std::span<const Arg> args) { Printf(out, format, args).run(); }

std::string sprintf(std::string_view format, std::span<const Arg> args) {
    std::string out;
    append(out, format, args);
    return out;
}

std::string sprint(std::span<const Arg> args) {
    std::string out;
    bool prev_string = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Only a String counts as text here, an Error does not: 1, 2, "a", 3 gives "1 2a3".
        const bool is_string = args[i].kind() == Arg::Kind::String;
        if (i > 0 && !is_string && !prev_string) out += ' ';
        detail::print_arg(out, args[i], 'v', detail::Spec{});
        prev_string = is_string;
    }
    return out;
}

std::string sprintln(std::span<const Arg> args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        detail::print_arg(out, args[i], 'v', detail::Spec{});
    }
    out += '\n';
    return out;
}

// float_text is used directly, without the sign handling of format_float, so a positive infinity
// reads +Inf and other positive values carry no sign.
std::string shortest(double v) { return detail::float_text(v, 'g', -1); }

std::string plain_decimal(double v) { return detail::float_text(v, 'f', -1); }

}  // namespace platform::fmt
