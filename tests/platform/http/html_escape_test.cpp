/*
 * Checks that html_escape replaces five markup characters and passes UTF-8 bytes and percent
 * escapes through unchanged.
 */
#include "platform/http/html_escape.h"

#include <gtest/gtest.h>

TEST(HtmlEscape, TheFiveCharactersAndNothingElse) {
    EXPECT_EQ(platform::http::html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
    EXPECT_EQ(platform::http::html_escape("plain \xC3\xA9 %2F"), "plain \xC3\xA9 %2F");
}
