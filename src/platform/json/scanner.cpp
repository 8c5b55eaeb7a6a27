/*
 * Checks JSON grammar over the bytes from p_ to end_ and words the errors. The readers for
 * literals, numbers and strings start on a value's first byte and leave p_ just past it;
 * skip_value() strings them together to pass over a whole nested value. A failure stores its
 * message in error_ and returns false, which the callers hand straight up. depth_ counts the open
 * containers and limits the nesting.
 */
#include "platform/json/scanner.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/text/utf8.h"

namespace platform::json {
namespace {

using text::hex_value;
using text::is_digit;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The end of the run of plain ASCII string bytes at p: eight at a time while
// none of them is a quote, a backslash, a control byte or a non-ASCII byte.
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Nonzero if some byte of v is zero: subtracting 1 from a zero byte sets its top bit. A borrow
    // may also mark a byte above it, so the result tells whether there is a zero, not where.
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (end - p >= 8) {
        std::uint64_t w;
        // Copying allows a load from any alignment.
        std::memcpy(&w, p, 8);
        // Four tests in one word: top bit set, below 0x20, a quote, a backslash. The XOR turns the
        // byte looked for into zero, and a control byte such as 0x0A minus 0x20 becomes 0xEA, with
        // its top bit set.
        std::uint64_t special =
            (w & highs) | ((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'));
        // The byte loop below finds the exact place, and also handles a tail shorter than 8.
        if (special) break;
        p += 8;
    }
    while (p != end && is_plain(*p)) ++p;
    return p;
}

// Four hex digits after "\u" at q, or nullopt.
std::optional<std::uint32_t> peek_u4(const unsigned char* q, const unsigned char* end) {
    // All six bytes of the escape must be there. This only looks ahead, so an escape that is no
    // partner can still be read from its backslash.
    if (end - q < 6 || q[0] != '\\' || q[1] != 'u') return std::nullopt;
    std::uint32_t r = 0;
    for (int i = 2; i < 6; ++i) {
        int h = hex_value(q[i]);
        if (h < 0) return std::nullopt;
        r = r << 4 | h;
    }
    return r;
}

}  // namespace

void Scanner::skip_space() noexcept {
    while (p_ != end_ && is_space(*p_)) ++p_;
}

bool Scanner::fail(std::string message) {
    error_ = std::move(message);
    return false;
}

bool Scanner::unexpected_end() { return fail("unexpected end of JSON input"); }

bool Scanner::bad_char(std::string_view context) {
    // The byte taken as a code point, quoted as the reference decoder does.
    unsigned char c = at_end() ? ' ' : *p_;
    return fail("invalid character " + text::quote_rune(c) + " " + std::string(context));
}

bool Scanner::push(unsigned char c) {
    // Exactly kMaxDepth open containers are accepted; one more fails.
    if (++depth_ > kMaxDepth) return fail("invalid character " + text::quote_rune(c) + " exceeded max depth");
    return true;
}

// Judges by the first byte alone, so "txt" counts as a bool here and fails only when it is read.
// Null means that no value starts with this byte.
const char* Scanner::value_kind(unsigned char c) noexcept {
    switch (c) {
        case '{': return "object";
        case '[': return "array";
        case '"': return "string";
        case 't':
        case 'f': return "bool";
        case 'n': return "null";
        default: return starts_number(c) ? "number" : nullptr;
    }
}

// The caller has matched the first letter, so comparing starts at the second. For "trux" the
// message names 'x' and says that 'e' was expected.
bool Scanner::literal(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i, ++p_) {
        if (at_end() || *p_ != static_cast<unsigned char>(word[i])) {
            std::string context = "in literal ";
            context += word;
            context += " (expecting '";
            context += word[i];
            context += "')";
            return bad_char(context);
        }
    }
    return true;
}

// `integral` is only ever cleared, so the caller sets it to true first. On success literal_text
// views the input itself and lasts no longer than it; nothing is converted or checked for range.
bool Scanner::number(bool& integral, std::string_view& literal_text) {
    const unsigned char* start = p_;
    if (*p_ == '-') {
        ++p_;
        if (at_end() || !is_digit(*p_)) return bad_char("in numeric literal");
    }
    // A leading zero is the whole integer part: "01" yields "0" and leaves the '1' for the caller
    // to judge.
    if (*p_ == '0') {
        ++p_;
    } else {
        while (!at_end() && is_digit(*p_)) ++p_;
    }
    if (!at_end() && *p_ == '.') {
        integral = false;
        ++p_;
        if (at_end() || !is_digit(*p_)) return bad_char("after decimal point in numeric literal");
        while (!at_end() && is_digit(*p_)) ++p_;
    }
    if (!at_end() && (*p_ == 'e' || *p_ == 'E')) {
        // An exponent rules out `integral` even where the value is whole, as in 1e5.
        integral = false;
        ++p_;
        if (!at_end() && (*p_ == '+' || *p_ == '-')) ++p_;
        if (at_end() || !is_digit(*p_)) return bad_char("in exponent of numeric literal");
        while (!at_end() && is_digit(*p_)) ++p_;
    }
    literal_text = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    return true;
}

// Starts on the opening quote. The text is appended to `out`, which may hold a part of it after a
// failure; with null the string is only checked.
bool Scanner::string(std::string* out) {
    ++p_;
    for (;;) {
        const unsigned char* run = p_;
        p_ = skip_plain(p_, end_);
        if (out) out->append(reinterpret_cast<const char*>(run), p_ - run);
        if (at_end()) return unexpected_end();
        unsigned char c = *p_;
        if (c == '"') {
            ++p_;
            return true;
        }
        if (c < 0x20) return bad_char("in string literal");
        if (c >= 0x80) {
            const auto [r, w] = text::decode_rune(
                std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_)));
            // A bad byte comes back as kRuneError with width 1, while a U+FFFD really in the input
            // is 3 bytes wide and is copied as it is. Bad bytes are no error: each becomes one
            // U+FFFD.
            const bool valid = !(w == 1 && r == text::kRuneError);
            if (out) {
                if (valid)
                    out->append(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(w));
                else
                    text::append_utf8(*out, text::kRuneError);
            }
            p_ += w;
            continue;
        }
        // Backslash.
        ++p_;
        if (at_end()) return bad_char("in string escape code");
        char decoded;
        switch (*p_) {
            case '"': decoded = '"'; break;
            case '\\': decoded = '\\'; break;
            case '/': decoded = '/'; break;
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            case 'u': {
                std::uint32_t r = 0;
                for (int i = 0; i < 4; ++i) {
                    ++p_;
                    int h = at_end() ? -1 : hex_value(*p_);
                    if (h < 0) return bad_char("in \\u hexadecimal character escape");
                    // Each digit moves the earlier ones up 4 bits: 20AC builds 0x2, 0x20, 0x20A,
                    // 0x20AC.
                    r = r << 4 | h;
                }
                ++p_;
                if (r >= 0xD800 && r <= 0xDFFF) {
                    // A high surrogate takes a following low one as its pair;
                    // anything else leaves it alone, and the next escape is
                    // read on its own.
                    auto low = r <= 0xDBFF ? peek_u4(p_, end_) : std::nullopt;
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        r = 0x10000 + ((r - 0xD800) << 10) + (*low - 0xDC00);
                        p_ += 6;
                    } else {
                        r = text::kRuneError;
                    }
                }
                if (out) text::append_utf8(*out, r);
                // p_ is already past the last digit, so the step shared by the one-letter escapes
                // must be skipped.
                continue;
            }
            default: return bad_char("in string escape code");
        }
        ++p_;
        if (out) *out += decoded;
    }
}

bool Scanner::skip_value() {
    // Kept on the heap in place of recursion, so deep nesting does not use up the call stack.
    std::vector<bool> in_object;  // one entry per open container
    for (;;) {
        skip_space();
        if (at_end()) return unexpected_end();
        unsigned char c = *p_;
        bool opened = false;
        switch (c) {
            case '{':
            case '[': {
                if (!push(c)) return false;
                ++p_;
                skip_space();
                if (at_end()) return unexpected_end();
                unsigned char close = c == '{' ? '}' : ']';
                // An empty container ends here, since the main loop would insist on a first value.
                // It is not in in_object yet, so only the depth is undone.
                if (*p_ == close) {
                    ++p_;
                    pop();
                    break;
                }
                in_object.push_back(c == '{');
                opened = true;
                if (c == '{' && !object_key()) return false;
                break;
            }
            case '"':
                if (!string(nullptr)) return false;
                break;
            case 't':
                if (!literal("true")) return false;
                break;
            case 'f':
                if (!literal("false")) return false;
                break;
            case 'n':
                if (!literal("null")) return false;
                break;
            default: {
                if (!starts_number(c)) return bad_char("looking for beginning of value");
                bool integral = true;
                std::string_view literal_text;
                if (!number(integral, literal_text)) return false;
            }
        }
        if (opened) continue;  // read the container's first value
        // After a value: close containers or move to the next element.
        for (;;) {
            // The outermost value is complete. What follows it is left unread for the caller.
            if (in_object.empty()) return true;
            skip_space();
            if (at_end()) return unexpected_end();
            bool obj = in_object.back();
            if (*p_ == ',') {
                ++p_;
                if (obj) {
                    skip_space();
                    if (at_end()) return unexpected_end();
                    // A comma in an object must be followed by a key, so {"a":1,} fails here at
                    // the brace; [1,] fails at the top of the outer loop.
                    if (!object_key()) return false;
                }
                break;
            }
            if (*p_ == (obj ? '}' : ']')) {
                ++p_;
                pop();
                in_object.pop_back();
                // A closed container is itself a finished value of its parent, so the same checks
                // run again: [[1]] closes twice in this loop.
                continue;
            }
            return bad_char(obj ? "after object key:value pair" : "after array element");
        }
    }
}

// A key and its colon inside a skipped object.
bool Scanner::object_key() {
    // Callers have skipped spaces and made sure that a byte is left.
    if (*p_ != '"') return bad_char("looking for beginning of object key string");
    if (!string(nullptr)) return false;
    skip_space();
    if (at_end()) return unexpected_end();
    if (*p_ != ':') return bad_char("after object key");
    ++p_;
    return true;
}

}  // namespace platform::json
