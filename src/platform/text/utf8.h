#pragma once
// UTF-8 decoding and encoding of code points.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace platform::text {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

constexpr bool is_surrogate(char32_t r) noexcept { return r >= 0xD800 && r <= 0xDFFF; }

// One code point from the front of s and its length in bytes. An invalid or
// truncated sequence (overlong forms, surrogates and values past U+10FFFF
// included) gives (kRuneError, 1), so every byte is consumed once; an empty s
// gives (kRuneError, 0).
std::pair<char32_t, int> decode_rune(std::string_view s) noexcept;

// decode_rune at s[i], for readers that must tell an invalid byte from an
// encoded U+FFFD: valid is false for an invalid byte and at the end of s.
struct DecodedRune {
    char32_t rune;
    std::size_t width;
    bool valid;
};
inline DecodedRune decode_rune_at(std::string_view s, std::size_t i) noexcept {
    const auto [r, w] = decode_rune(s.substr(i));
    return {r, static_cast<std::size_t>(w), r != kRuneError || w > 1};
}

// The number of code points in s, each invalid byte counting as one.
std::size_t rune_count(std::string_view s) noexcept;

// The first n code points of s, counted as rune_count counts them; all of s
// when it has fewer. What a quoting cut to n characters shows.
std::string_view first_runes(std::string_view s, std::size_t n) noexcept;

// True when every byte of s belongs to a valid sequence.
bool valid_utf8(std::string_view s) noexcept;

// Appends the UTF-8 of r; a surrogate or a value past U+10FFFF is written as
// U+FFFD.
void append_utf8(std::string& out, char32_t r);

}  // namespace platform::text
