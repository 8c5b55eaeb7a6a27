#pragma once
// A strict JSON scanner: the grammar of RFC 8259 checked byte by byte, strings
// decoded (escapes resolved, invalid UTF-8 and lone surrogates as U+FFFD),
// any value checked and skipped with a stack of its own, nesting bounded.
// Syntax errors read as the reference decoder writes them:
// `invalid character 'x' looking for beginning of value`,
// `unexpected end of JSON input`.
//
// A decoder drives it: it reads the parts it maps onto its record with the
// primitives below and skips the rest. Every primitive that can fail returns
// false after recording the error, which stays the first one.
#include <string>
#include <string_view>

namespace platform::json {

class Scanner {
public:
    // Nesting deeper than this is refused as a syntax error, as the reference
    // decoder does; skipping keeps its own stack, so depth never costs the
    // machine stack.
    static constexpr int kMaxDepth = 10000;

    explicit Scanner(std::string_view doc) noexcept
        : p_(reinterpret_cast<const unsigned char*>(doc.data())), end_(p_ + doc.size()) {}

    bool at_end() const noexcept { return p_ == end_; }
    // The byte at the read position; only when not at_end().
    unsigned char peek() const noexcept { return *p_; }
    void advance() noexcept { ++p_; }
    void skip_space() noexcept;

    // The error recorded by the first failure.
    std::string& error() noexcept { return error_; }

    bool fail(std::string message);
    bool unexpected_end();
    // "invalid character C CONTEXT" for the byte at the read position. At the
    // end of input the reference scanner reports its reaction to one trailing
    // space; states that would take a space simply ran out.
    bool bad_char(std::string_view context);

    // Entering a container whose opening byte is c, and leaving it.
    bool push(unsigned char c);
    void pop() noexcept { --depth_; }

    // The rest of `word` after its first byte, at the read position.
    bool literal(std::string_view word);
    // A number by the grammar; `integral` is cleared when it has a fraction or
    // an exponent, and `literal_text` is the literal. The value is not converted.
    bool number(bool& integral, std::string_view& literal_text);
    // A string at its opening quote; with `out`, its decoded text is appended.
    bool string(std::string* out);
    // Any value, nested as deep as the limit allows.
    bool skip_value();

    // The kind a value starting with c has in type errors ("object", "array",
    // "string", "bool", "null", "number"), or nullptr when none starts so.
    static const char* value_kind(unsigned char c) noexcept;
    static bool starts_number(unsigned char c) noexcept { return c == '-' || (c >= '0' && c <= '9'); }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    std::string error_;
    int depth_ = 0;

    bool object_key();
};

}  // namespace platform::json
