// Text checked many bytes at a time where the processor has masked byte
// loads and stores (AVX-512): a byte belongs to a set when the classes of its
// low and of its high half share a bit. Any set whose rows (the bytes of one
// high half) fall into at most eight patterns can be put so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::tmpl::escape {

#if defined(__x86_64__)
inline const bool kWideScan = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}();
#define LV_WIDE_SCAN [[gnu::target("avx2,avx512bw,avx512vl")]]
#else
inline constexpr bool kWideScan = false;
#endif

// The bytes that are not kept.
struct ByteClasses {
    bool usable = false;
    alignas(32) std::uint8_t lo[32] = {};
    alignas(32) std::uint8_t hi[32] = {};

    ByteClasses() = default;
    explicit ByteClasses(const std::array<bool, 256>& keep) {
        std::uint16_t patterns[8];
        int count = 0;
        for (int h = 0; h < 16; ++h) {
            std::uint16_t row = 0;  // the low halves of this row's bytes that are not kept
            for (int l = 0; l < 16; ++l)
                if (!keep[h << 4 | l]) row = static_cast<std::uint16_t>(row | 1u << l);
            if (!row) continue;
            int k = 0;
            while (k < count && patterns[k] != row) ++k;
            if (k == count) {
                if (count == 8) return;
                patterns[count++] = row;
            }
            hi[h] = static_cast<std::uint8_t>(hi[h] | 1u << k);
        }
        for (int k = 0; k < count; ++k)
            for (int l = 0; l < 16; ++l)
                if (patterns[k] >> l & 1) lo[l] = static_cast<std::uint8_t>(lo[l] | 1u << k);
        // The shuffles look up each 128-bit lane on its own.
        std::memcpy(lo + 16, lo, 16);
        std::memcpy(hi + 16, hi, 16);
        usable = true;
    }
};

#if defined(__x86_64__)
// The first k (at most 32) bytes at p, bytes past them not read, and which
// of them are not kept.
struct Chunk {
    __m256i bytes;
    __mmask32 in, changed;
};

LV_WIDE_SCAN inline Chunk load_chunk(const ByteClasses& c, const char* p, std::size_t k) {
    const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.lo));
    const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.hi));
    const __m256i half = _mm256_set1_epi8(0x0F);
    const __mmask32 in = k >= 32 ? ~__mmask32{0} : (__mmask32{1} << k) - 1;
    const __m256i v = _mm256_maskz_loadu_epi8(in, p);
    const __m256i l = _mm256_shuffle_epi8(lo, _mm256_and_si256(v, half));
    const __m256i h = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), half));
    return {v, in, _mm256_test_epi8_mask(l, h) & in};
}

LV_WIDE_SCAN inline bool all_kept_wide(const ByteClasses& c, std::string_view s) {
    const char* p = s.data();
    for (std::size_t n = s.size(); n;) {
        const std::size_t k = n < 32 ? n : 32;
        if (load_chunk(c, p, k).changed) return false;
        p += k;
        n -= k;
    }
    return true;
}
#else
inline bool all_kept_wide(const ByteClasses&, std::string_view) { return false; }
#endif

}  // namespace platform::tmpl::escape
