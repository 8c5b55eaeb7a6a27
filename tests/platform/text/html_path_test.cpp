#include <gtest/gtest.h>

#include "platform/text/html.h"
#include "platform/text/path.h"

namespace {

using namespace platform::text;

TEST(HtmlEscape, TheFiveSpecialBytes) {
    EXPECT_EQ(html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    EXPECT_EQ(html_escape("plain \xC3\xA9 \xFF"), "plain \xC3\xA9 \xFF");
    EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
    std::string out = "kept:";
    append_html_escaped(out, "<");
    EXPECT_EQ(out, "kept:&lt;");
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
    };
    for (const auto& c : cases) EXPECT_EQ(clean_path(c.in), c.out) << c.in;
}

}  // namespace
