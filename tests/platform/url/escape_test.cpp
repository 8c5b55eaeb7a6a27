/*
 * Checks percent-escaping for path segments and query strings, and the way back. The two forms
 * differ in the blank and the plus sign: a query writes a blank as "+" and reads "+" as a blank,
 * while a path uses "%20" and leaves "+" alone when unescaping.
 */
#include <gtest/gtest.h>

#include "platform/url/escape.h"

namespace {

using namespace platform::url;
using namespace std::literals;

// Works on bytes, not characters: U+00E9 becomes two escapes, and an invalid byte or NUL is
// escaped like the rest. A slash is escaped too, so the result stays one segment.
TEST(PathEscapeSegment, KeepsOnlyUnreservedBytes) {
    struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"abcXYZ019-._~", "abcXYZ019-._~"},
        {"a b", "a%20b"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"..", ".."},
        {"100%", "100%25"},
        {"$&+,:;=@!*'()", "%24%26%2B%2C%3A%3B%3D%40%21%2A%27%28%29"},
        {"\xC3\xA9\xFF\x00"sv, "%C3%A9%FF%00"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(path_escape_segment(c.in), c.out) << c.in;
}

// Go's QueryEscape, PathUnescape and QueryUnescape give these.
TEST(QueryAndPathEscapes, Table) {
    struct {
        const char* in;
        const char* query_escaped;
        const char* path_unescaped;   // "error: ..." when it fails
        const char* query_unescaped;  // "error: ..." when it fails
    } cases[] = {
        {"a b+c", "a+b%2Bc", "a b+c", "a b c"},
        {"a%20b%2Bc", "a%2520b%252Bc", "a b+c", "a b+c"},
        {"/x/y?z#w&=\303\251", "%2Fx%2Fy%3Fz%23w%26%3D%C3%A9", "/x/y?z#w&=\303\251", "/x/y?z#w&=\303\251"},
        {"%zz", "%25zz", "error: invalid URL escape \"%zz\"", "error: invalid URL escape \"%zz\""},
        {"%", "%25", "error: invalid URL escape \"%\"", "error: invalid URL escape \"%\""},
        {"a%2", "a%252", "error: invalid URL escape \"%2\"", "error: invalid URL escape \"%2\""},
        {"%C3%A9", "%25C3%25A9", "\303\251", "\303\251"},
        {"", "", "", ""},
        {"~-._!*()", "~-._%21%2A%28%29", "~-._!*()", "~-._!*()"},
    };
    // Turns either outcome into one string for the table; the text is read only when the result is
    // a success.
    auto shown = [](const Unescaped& u) { return u ? *u.text : "error: " + u.error; };
    for (const auto& c : cases) {
        EXPECT_EQ(query_escape(c.in), c.query_escaped) << c.in;
        EXPECT_EQ(shown(path_unescape(c.in)), c.path_unescaped) << c.in;
        EXPECT_EQ(shown(query_unescape(c.in)), c.query_unescaped) << c.in;
    }
}

TEST(QueryAndPathEscapes, SegmentEscapeRoundTrips) {
    std::string all;
    // The counter is an int because a char can't reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) all += char(b);
    auto back = path_unescape(path_escape_segment(all));
    // Has to be an ASSERT, as the next line reads the text, which is there only on success.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back.text, all);
}

}  // namespace
