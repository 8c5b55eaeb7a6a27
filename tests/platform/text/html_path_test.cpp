/*
 * Checks HTML escaping byte by byte, including the two ways to treat NUL, and the purely textual
 * cleaning of slash-separated paths. No file needs to exist for the path cases.
 */
#include <gtest/gtest.h>

#include "platform/text/html.h"
#include "platform/text/path.h"

namespace {

using namespace platform::text;
using namespace std::literals;

TEST(HtmlEscape, TheFiveSpecialBytes) {
    EXPECT_EQ(html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    EXPECT_EQ(html_escape("plain \xC3\xA9 \xFF"), "plain \xC3\xA9 \xFF");
    // Existing entities aren't recognized, so escaping a text twice changes it again; callers must
    // escape once.
    EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
    std::string out = "kept:";
    append_html_escaped(out, "<");
    EXPECT_EQ(out, "kept:&lt;");
}

TEST(HtmlEscape, NulKeptOrShownAsReplacementCharacter) {
    // The sv suffix keeps the length of the literal; as a plain C string the text would end at the
    // first NUL.
    const std::string_view in = "a\0<\0"sv;
    std::string kept, replaced;
    append_html_escaped(kept, in);
    append_html_escaped(replaced, in, HtmlNul::Replace);
    EXPECT_EQ(kept, "a\0&lt;\0"sv);
    EXPECT_EQ(replaced, "a\xEF\xBF\xBD&lt;\xEF\xBF\xBD");
}

// What Go's path.Clean gives for the same paths.
TEST(CleanPath, Table) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"a/b/", "a/b"},
        {"a//b", "a/b"},
        {"a/./b", "a/b"},
        {"a/b/..", "a"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"a/../../b/./c/..", "../b"},
        {"/..", "/"},
        {"/../a/../../b", "/b"},
        {"/a/b/../../..", "/"},
        {"abc/.../def", "abc/.../def"},
        {"./tpl/a.html", "tpl/a.html"},  // the template scan's joined names
        {"tpl//sub/./b", "tpl/sub/b"},
        {"../x/./y", "../x/y"},
        {"./", "."},
    };
    // For "a/../../b/./c/..", the first ".." removes "a", the second has nothing left to remove
    // and stays, and "c" is removed again: "../b". In a rooted path such a leftover ".." is
    // dropped.
    for (const auto& c : cases) EXPECT_EQ(clean_path(c.in), c.out) << c.in;
}

}  // namespace
