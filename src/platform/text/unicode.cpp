#include "platform/text/unicode.h"

#include <algorithm>
#include <iterator>

#include "platform/text/ascii.h"

namespace platform::text {

namespace {

struct Range {
    char32_t lo, hi;
};

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
constexpr Range kPrintable[] = {
#include "platform/text/printable_table.inc"
};

// Letters and decimal digits.
constexpr Range kWord[] = {
#include "platform/text/word_table.inc"
};

template <std::size_t N>
bool in_table(const Range (&table)[N], char32_t r) noexcept {
    // The first range whose end is at or past r.
    const Range* range =
        std::lower_bound(std::begin(table), std::end(table), r, [](const Range& x, char32_t c) { return x.hi < c; });
    return range != std::end(table) && range->lo <= r;
}

}  // namespace

bool is_print(char32_t r) noexcept {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    return in_table(kPrintable, r);
}

bool is_letter_or_digit(char32_t r) noexcept {
    if (r < 0x80) return is_alnum(static_cast<unsigned char>(r));
    return in_table(kWord, r);
}

}  // namespace platform::text
