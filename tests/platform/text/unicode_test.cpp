#include <gtest/gtest.h>

#include <cstdint>

#include "platform/text/unicode.h"

namespace {

using namespace platform::text;

TEST(IsPrint, TheOneTable) {
    for (char32_t r : {U' ', U'~', U'\u00e9', U'\u263a', U'\U0001f600'}) {
        EXPECT_TRUE(is_print(r)) << std::hex << static_cast<std::uint32_t>(r);
    }
    // Unassigned code points (U+0378) are not printable either, as in Go's tables.
    for (char32_t r : {U'\u001f', U'\u007f', U'\u0085', U'\u00ad', U'\u061c', U'\u2066', U'\ufdef', U'\ufeff',
                       U'\U0001fffe', U'\U000e007f', U'\U0010ffff', U'\u0378'}) {
        EXPECT_FALSE(is_print(r)) << std::hex << static_cast<std::uint32_t>(r);
    }
}

// Go's unicode.IsLetter or unicode.IsDigit, code point by code point.
TEST(IsLetterOrDigit, LettersAndDecimalDigitsOfAnyScript) {
    for (char32_t r : {U'a', U'Z', U'0', U'\u00aa', U'\u00e9', U'\u01c5', U'\u02b0', U'\u0663', U'\u4e2d',
                       U'\U0001d7ce', U'\U0002a6dd'}) {
        EXPECT_TRUE(is_letter_or_digit(r)) << std::hex << static_cast<std::uint32_t>(r);
    }
    // '_', punctuation, symbols, marks, other numbers, spaces, controls, and
    // what Unicode 13.0 had not assigned (U+0378, U+31350).
    for (char32_t r : {U'_', U'-', U'\u00b7', U'\u00b2', U'\u00a0', U'\u0301', U'\u2160', U'\u20ac', U'\u0085',
                       U'\ufffd', U'\u0378', U'\U00031350'}) {
        EXPECT_FALSE(is_letter_or_digit(r)) << std::hex << static_cast<std::uint32_t>(r);
    }
}

}  // namespace
