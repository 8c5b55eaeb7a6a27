/*
 * Pins the edges of the ASCII helpers: case changes, trimming, HTML spaces, hex digits, unsigned
 * numbers and tokens. The tests share no state, so their order doesn't matter. Accepted input
 * stands next to near misses, such as the largest 64-bit number beside the one after it, so that a
 * bound moved by one fails.
 */
#include <gtest/gtest.h>

#include "platform/text/ascii.h"

namespace {

using namespace platform::text;

TEST(AsciiCase, OnlyAsciiLettersChange) {
    EXPECT_EQ(to_lower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
    // These four signs are the direct neighbours of A-Z and a-z in ASCII, so a range check that is
    // off by one would change them.
    EXPECT_EQ(to_upper("MiXeD [@`{]"), "MIXED [@`{]");
    EXPECT_TRUE(equal_fold("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(equal_fold("a", "ab"));
    EXPECT_FALSE(equal_fold("@", "`"));  // 0x40 and 0x60 differ by the case bit, but are no letters
    EXPECT_FALSE(equal_fold("\xC3\x89", "\xC3\xA9"));
    EXPECT_TRUE(has_prefix_fold("TEXT/html", "text/"));
    EXPECT_FALSE(has_prefix_fold("tex", "text/"));
}

TEST(Trim, EachSet) {
    EXPECT_EQ(trim_ows(" \t a b \t"), "a b");
    // Only blanks and tabs go here; line breaks stay, unlike with trim_space.
    EXPECT_EQ(trim_ows("\r\na\r\n"), "\r\na\r\n");
    EXPECT_EQ(trim_space("\t\n\v\f\r a \t\n\v\f\r"), "a");
    EXPECT_EQ(trim_space("   "), "");
    EXPECT_EQ(trim("--a-b--", "-"), "a-b");
    EXPECT_EQ(trim_left("  a  ", " "), "a  ");
    EXPECT_EQ(trim_left("  ", " "), "");
}

TEST(HtmlSpace, TheFiveBytesOfHtmlAndNoOther) {
    for (char c : {' ', '\t', '\n', '\f', '\r'}) EXPECT_TRUE(is_html_space(c)) << int(c);
    // C's vertical tab, and the next line and no-break space of Latin-1.
    for (int c : {int{'\v'}, 0, int{'a'}, 0x85, 0xA0}) EXPECT_FALSE(is_html_space(static_cast<unsigned char>(c))) << c;
}

TEST(Hex, DigitsBothWays) {
    EXPECT_EQ(hex_value('0'), 0);
    EXPECT_EQ(hex_value('9'), 9);
    EXPECT_EQ(hex_value('a'), 10);
    EXPECT_EQ(hex_value('F'), 15);
    // Mostly the direct neighbours of the three digit ranges: "/" and ":" around 0-9, "@" and "G"
    // around A-F, "`" and "g" around a-f.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' '}) {
        EXPECT_EQ(hex_value(c), -1) << c;
        EXPECT_FALSE(is_hex_digit(c)) << c;
    }
    EXPECT_TRUE(is_hex_digit('f') && is_hex_digit('A') && is_hex_digit('0'));
    // All three calls append to the same string: "ab", then "0001F600" padded to 8 digits and in
    // capitals, then "2345".
    std::string out;
    append_hex(out, 0xAB, 2);
    append_hex(out, 0x1F600, 8, true);
    append_hex(out, 0x12345, 4);  // the low digits only
    EXPECT_EQ(out, "ab0001F6002345");
}

TEST(ParseUint, DigitsOnlyAndNoOverflow) {
    struct {
        const char* in;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"0042", true, 42},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1x", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at 7, a value no row expects, to show that a failed parse leaves the caller's
        // variable alone.
        std::uint64_t v = 7;
        EXPECT_EQ(parse_uint(c.in, v), c.ok) << c.in;
        EXPECT_EQ(v, c.ok ? c.value : 7u) << c.in;
    }
}

TEST(Tokens, CharactersAndLists) {
    EXPECT_TRUE(is_token("X-Custom_1!#$%&'*+.^`|~"));
    for (const char* bad : {"", "a b", "a:b", "a\"b", "(a)", "a,b", "\xC3\xA9"}) EXPECT_FALSE(is_token(bad)) << bad;
    struct {
        const char* list;
        const char* token;
        bool has;
    } cases[] = {
        {"close", "close", true},   {"keep-alive, Close", "close", true}, {" \tgzip\t ,chunked", "gzip", true},
        {"closed", "close", false}, {"x-close", "close", false},          {"", "close", false},
    };
    // Whole list items are compared, without regard to case or the blanks around them, so "closed"
    // and "x-close" don't count as "close".
    for (const auto& c : cases) EXPECT_EQ(has_token(c.list, c.token), c.has) << c.list;
}

}  // namespace
