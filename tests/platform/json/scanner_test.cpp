/*
 * Runs a JSON scanner over small documents and compares error texts, decoded strings and number
 * literals with fixed expectations. Whole documents go through the check helper, which turns one
 * scan into its error text, so valid and faulty input are compared in the same way. The string and
 * number tests call the scanner directly and also look at where it stopped. The tests share no
 * state, since each scan gets its own Scanner.
 */
#include <gtest/gtest.h>

#include "platform/json/scanner.h"

namespace {

using platform::json::Scanner;

// The error of checking `doc` as one whole value, or "" when it is valid.
std::string check(std::string_view doc) {
    Scanner s(doc);
    if (!s.skip_value()) return s.error();
    s.skip_space();
    // skip_value stops behind the first value, so the rest has to be looked at here. For "01" it
    // takes the 0 and leaves the 1, which becomes "invalid character '1' after top-level value".
    // Blanks are skipped first because they may follow a value.
    if (!s.at_end()) {
        s.bad_char("after top-level value");
        return s.error();
    }
    return "";
}

TEST(Scanner, ValidDocuments) {
    for (const char* doc : {"0", "-0.5e+3", "true", "null", R"("")", "[]", "{}", " [1, [2, {}], {\"a\": [null]}] ",
                            R"({"a":{"b":{"c":"\u00e9\ud83d\ude00\/"}}})"}) {
        EXPECT_EQ(check(doc), "") << doc;
    }
}

// The reference decoder's texts for the same faults.
TEST(Scanner, SyntaxErrors) {
    // Input that ends between tokens gives "unexpected end of JSON input", but input that ends
    // inside a literal or number is reported as if a blank followed, as for "tru" and "1.".
    struct {
        const char* doc;
        const char* error;
    } cases[] = {
        {"", "unexpected end of JSON input"},
        {"[1,", "unexpected end of JSON input"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"[1 2]", "invalid character '2' after array element"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {"tru", "invalid character ' ' in literal true (expecting 'e')"},
        {"nul!", "invalid character '!' in literal null (expecting 'l')"},
        {"-", "invalid character ' ' in numeric literal"},
        {"1.", "invalid character ' ' after decimal point in numeric literal"},
        {"1e+", "invalid character ' ' in exponent of numeric literal"},
        {"01", "invalid character '1' after top-level value"},
        {"\"a\tb\"", "invalid character '\\t' in string literal"},
        {R"("\x")", "invalid character 'x' in string escape code"},
        {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
        {"1 \xA0", "invalid character '\\u00a0' after top-level value"},  // the byte as a code point
        {"1 \xC3\xA9", "invalid character '\xC3\x83' after top-level value"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.doc), c.error) << c.doc;
}

TEST(Scanner, NestingIsBoundedWithoutUsingTheStack) {
    const std::string deep_ok(Scanner::kMaxDepth, '[');
    EXPECT_EQ(check(deep_ok + std::string(Scanner::kMaxDepth, ']')), "");
    // The brackets balance, so depth is the only thing wrong here.
    EXPECT_EQ(check(deep_ok + "[" + std::string(Scanner::kMaxDepth + 1, ']')),
              "invalid character '[' exceeded max depth");
}

TEST(Scanner, StringsAreDecoded) {
    // The pair d83d, de00 joins to 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8.
    // A half without its partner becomes U+FFFD, and the escape behind it is still decoded on its
    // own.
    struct {
        const char* doc;
        const char* text;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83d|\ude00")", "\xEF\xBF\xBD|\xEF\xBF\xBD"},  // lone surrogates
        {R"("\ud83d\u0041")",
         "\xEF\xBF\xBD"
         "A"},
        {"\"a\xFF\xC3\"", "a\xEF\xBF\xBD\xEF\xBF\xBD"},  // invalid UTF-8
        {"\"\xF0\x9F\x98\x80 long enough for the fast path\"", "\xF0\x9F\x98\x80 long enough for the fast path"},
    };
    for (const auto& c : cases) {
        Scanner s(c.doc);
        std::string out;
        ASSERT_TRUE(s.string(&out)) << c.doc << ": " << s.error();
        EXPECT_EQ(out, c.text) << c.doc;
        // The closing quote must have been consumed too.
        EXPECT_TRUE(s.at_end()) << c.doc;
    }
}

TEST(Scanner, NumbersGiveTheirLiteral) {
    Scanner s("-12.5e3,");
    // Starts as true so that the false expected below can only come from number().
    bool integral = true;
    std::string_view lit;
    ASSERT_TRUE(s.number(integral, lit));
    EXPECT_EQ(lit, "-12.5e3");
    EXPECT_FALSE(integral);
    EXPECT_EQ(s.peek(), ',');
}

}  // namespace
