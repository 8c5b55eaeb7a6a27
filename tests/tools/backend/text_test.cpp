/*
 * Pins down the three text helpers that the upload and routing code calls: repairing UTF-8,
 * decoding percent escapes and picking one value out of a query string. The tests compare exact
 * results for literal inputs and share no state.
 */
#include "backend/text.h"

#include <gtest/gtest.h>

namespace {

using backend::text::percent_decode;
using backend::text::query_value;
using backend::text::to_valid_utf8;

// The number of replacement characters matters: the cut-short prefix E2 82 collapses into one,
// while C0 AF and ED A0 80 give one for each byte.
TEST(BackendText, InvalidUtf8BecomesReplacementCharacter) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 4-byte sequence kept
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                     // stray byte
        {"\xC3", "\xEF\xBF\xBD"},  // cut short at the end
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                                     // cut short before ASCII
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // UTF-16 surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

// The flag decides whether "+" stands for a space; an escape needs two hex digits.
TEST(BackendText, PercentDecoding) {
    std::string out;
    EXPECT_TRUE(percent_decode("a%2Fb%20c+d", false, out));
    EXPECT_EQ(out, "a/b c+d");
    EXPECT_TRUE(percent_decode("a+b", true, out));
    EXPECT_EQ(out, "a b");
    for (const char* bad : {"%", "%2", "%zz", "ab%2"}) EXPECT_FALSE(percent_decode(bad, false, out)) << bad;
}

TEST(BackendText, QueryValues) {
    EXPECT_EQ(query_value("name=a%20b.txt&x=1", "name"), "a b.txt");
    EXPECT_EQ(query_value("x=1&name=first&name=second", "name"), "first");
    EXPECT_EQ(query_value("description=two+words", "description"), "two words");
    // A bare key is present with an empty value, unlike a missing or undecodable one, which gives
    // nullopt.
    EXPECT_EQ(query_value("name", "name"), "");
    EXPECT_EQ(query_value("other=1", "name"), std::nullopt);
    EXPECT_EQ(query_value("name=%zz", "name"), std::nullopt);
}

}  // namespace
