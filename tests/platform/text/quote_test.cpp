/*
 * Checks how text and single code points are turned into quoted literals, and which texts could
 * stand between backquotes unchanged. Printable characters stay as they are, the others become the
 * shortest fitting escape, and bytes that aren't valid UTF-8 are shown one by one as \x escapes.
 */
#include <gtest/gtest.h>

#include "platform/text/quote.h"

namespace {

using namespace platform::text;
using namespace std::literals;

// What Go's strconv.Quote gives for the same text.
TEST(Quote, EscapesWhatWouldNotShow) {
    struct {
        // A view, so that the row with a NUL can carry its full length.
        std::string_view in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {"\x00\x01\x1f\x7f"sv, R"("\x00\x01\x1f\x7f")"},
        {"'", R"("'")"},
        {"caf\xC3\xA9 \xE2\x98\xBA \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x98\xBA \xF0\x9F\x98\x80\""},
        {"\xC2\xA0|\xC2\xAD|\xE2\x80\x8B|\xE2\x80\xA8|\xE3\x80\x80", R"("\u00a0|\u00ad|\u200b|\u2028|\u3000")"},
        {"\xEF\xBB\xBF|\xEE\x80\x80|\xEF\xB7\x90|\xEF\xBF\xBE", R"("\ufeff|\ue000|\ufdd0|\ufffe")"},
        {"\xF3\xA0\x80\x81|\xF3\xB0\x80\x80", R"("\U000e0001|\U000f0000")"},
        {"\xFF|\xC3|\xED\xA0\x80", R"("\xff|\xc3|\xed\xa0\x80")"},
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Quote, AsciiOnlyAndSingleQuotes) {
    std::string out;
    append_quoted(out, "h\xC3\xA9 \xF0\x9F\x98\x80\"'", '"', true);
    EXPECT_EQ(out, R"("h\u00e9 \U0001f600\"'")");
    out.clear();
    append_quoted(out, "it's \"so\"", '\'');
    EXPECT_EQ(out, R"('it\'s "so"')");
}

TEST(QuoteRune, OneCodePoint) {
    struct {
        char32_t in;
        const char* out;
    } cases[] = {
        {'x', "'x'"},
        {'\'', R"('\'')"},
        {'"', R"('"')"},
        {'\\', R"('\\')"},
        {'\n', R"('\n')"},
        {0x7F, R"('\x7f')"},
        {0xA0, R"('\u00a0')"},
        {0xE9, "'\xC3\xA9'"},
        {0xD800, "'\xEF\xBF\xBD'"},
        {0x110000, "'\xEF\xBF\xBD'"},
    };
    // A surrogate or a value past U+10FFFF is no valid code point and is quoted as U+FFFD.
    for (const auto& c : cases) EXPECT_EQ(quote_rune(c.in), c.out) << std::hex << static_cast<std::uint32_t>(c.in);
}

TEST(CanBackquote, OnlyTextThatNeedsNoEscape) {
    EXPECT_TRUE(can_backquote(""));
    // The tab is the one control character shown to be accepted; a line break, DEL and the byte
    // order mark are refused below.
    EXPECT_TRUE(can_backquote("tab\tand \"quotes\" and \xC3\xA9"));
    EXPECT_FALSE(can_backquote("a`b"));
    EXPECT_FALSE(can_backquote("line\n"));
    EXPECT_FALSE(can_backquote("\x7f"));
    EXPECT_FALSE(can_backquote("\xFF"));
    EXPECT_FALSE(can_backquote("\xEF\xBB\xBF"));
}

}  // namespace
