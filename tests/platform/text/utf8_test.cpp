/*
 * Checks the UTF-8 decoder, the encoder and the helpers that count, cut and validate by code
 * point. They agree on one rule: an invalid byte counts as one character of width 1, and decoding
 * resumes at the next byte. That lets a loop over damaged text move on, and keeps counts and cuts
 * consistent.
 */
#include <gtest/gtest.h>

#include "platform/text/utf8.h"

namespace {

using namespace platform::text;
using namespace std::literals;

// The width tells apart results that share kRuneError: 0 for empty input, 1 for an invalid byte, 3
// for a U+FFFD that is really in the text.
TEST(DecodeRune, ValidSequencesAndEveryKindOfFault) {
    struct {
        std::string_view in;
        char32_t rune;
        int width;
    } cases[] = {
        {"", kRuneError, 0},
        {"a", 'a', 1},
        {"\x00"sv, 0, 1},
        {"\xC3\xA9x", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xEF\xBF\xBD", kRuneError, 3},      // U+FFFD itself, three bytes
        {"\x80", kRuneError, 1},              // continuation byte first
        {"\xC0\xAF", kRuneError, 1},          // overlong "/"
        {"\xE0\x9F\xBF", kRuneError, 1},      // overlong three-byte form
        {"\xED\xA0\x80", kRuneError, 1},      // surrogate
        {"\xF4\x90\x80\x80", kRuneError, 1},  // past U+10FFFF
        {"\xF5\x80\x80\x80", kRuneError, 1},
        {"\xE2\x82", kRuneError, 1},      // cut short
        {"\xE2\x28\xA1", kRuneError, 1},  // bad continuation
    };
    for (const auto& c : cases) {
        const auto [r, w] = decode_rune(c.in);
        EXPECT_EQ(r, c.rune) << testing::PrintToString(c.in);
        EXPECT_EQ(w, c.width) << testing::PrintToString(c.in);
    }
}

TEST(DecodeRuneAt, TellsAnInvalidByteFromAnEncodedReplacementCharacter) {
    struct {
        std::size_t at;
        char32_t rune;
        std::size_t width;
        bool valid;
    } cases[] = {
        {0, 'x', 1, true},         {1, kRuneError, 3, true},   // U+FFFD itself
        {4, kRuneError, 1, false},                             // a lone continuation byte
        {5, 0xE9, 2, true},        {7, kRuneError, 0, false},  // the end
    };
    // Offsets: "x" at 0, U+FFFD at 1 to 3, the lone 0x80 at 4, U+00E9 at 5 and 6, the end at 7.
    // The end isn't valid either, but its width of 0 sets it apart from a bad byte.
    const std::string_view s = "x\xEF\xBF\xBD\x80\xC3\xA9";
    for (const auto& c : cases) {
        const DecodedRune d = decode_rune_at(s, c.at);
        EXPECT_EQ(d.rune, c.rune) << c.at;
        EXPECT_EQ(d.width, c.width) << c.at;
        EXPECT_EQ(d.valid, c.valid) << c.at;
    }
}

TEST(RuneCount, CountsEachInvalidByteOnce) {
    EXPECT_EQ(rune_count(""), 0u);
    EXPECT_EQ(rune_count("h\xC3\xA9llo"), 5u);
    // 0xE2 announces three bytes but 0xFF breaks the sequence, so 0xE2, 0x82 and 0xFF count one
    // each.
    EXPECT_EQ(rune_count("\xE2\x82\xFF"), 3u);
}

TEST(FirstRunes, CutsAfterWholeCodePoints) {
    struct {
        std::string_view in;
        std::size_t n;
        std::string_view out;
    } cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 5, "abc"},
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
        {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
        {"\xFF\xC0\x80z", 2, "\xFF\xC0"},  // an invalid byte is one character
    };
    // The limit is in characters, not bytes: 2 characters of "h\xC3\xA9llo" are 3 bytes, and a
    // sequence is never split.
    for (const auto& c : cases) EXPECT_EQ(first_runes(c.in, c.n), c.out) << testing::PrintToString(c.in);
}

TEST(ValidUtf8, RejectsAnyInvalidByte) {
    EXPECT_TRUE(valid_utf8(""));
    EXPECT_TRUE(valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(valid_utf8("a\xFF"));
    // Would decode to U+DFFF, a surrogate; the next one is a four-byte sequence without its last
    // byte.
    EXPECT_FALSE(valid_utf8("\xED\xBF\xBF"));
    EXPECT_FALSE(valid_utf8("\xF0\x9F\x98"));
}

// The valid rows sit where the encoded length changes: 0x7FF takes two bytes and 0x800 three,
// 0xFFFF three and 0x10000 four.
TEST(AppendUtf8, EncodesAndReplacesWhatCannotBeEncoded) {
    struct {
        char32_t in;
        std::string_view out;
    } cases[] = {
        {'A', "A"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0xD800, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_utf8(out, c.in);
        EXPECT_EQ(out, c.out) << std::hex << static_cast<std::uint32_t>(c.in);
        // Only encodable values come back unchanged; the other two were written as U+FFFD and
        // would decode to that.
        if (c.in <= kMaxRune && !is_surrogate(c.in)) {
            EXPECT_EQ(decode_rune(out).first, c.in);
        }
    }
}

}  // namespace
