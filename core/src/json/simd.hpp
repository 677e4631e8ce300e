// SSE2 scans (baseline on x86-64) with a portable fallback.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::simd {

// The whole 16-byte blocks of find_string_stop: the index of the first stop
// in them, or else the index from which fewer than 16 bytes remain. A reader
// going through a whole document meets those last bytes once, so it can leave
// them to find_string_stop out of line.
inline std::size_t find_string_stop_in_blocks(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i ctl = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                   _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
        int mask = _mm_movemask_epi8(hit);
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    return i;
}

// Index of the first byte in [i, n) that is a quote, a backslash or below
// 0x20; n when there is none.
inline std::size_t find_string_stop(const char* p, std::size_t i, std::size_t n) {
    i = find_string_stop_in_blocks(p, i, n);
    // Eight bytes at a time: any byte below 0x20, a quote or a backslash.
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (i + 8 <= n) {
        std::uint64_t w;
        __builtin_memcpy(&w, p + i, 8);
        std::uint64_t q = w ^ (ones * '"');
        std::uint64_t b = w ^ (ones * '\\');
        std::uint64_t hit = ((w - ones * 0x20) & ~w) | ((q - ones) & ~q) | ((b - ones) & ~b);
        if (hit & highs) break;
        i += 8;
    }
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20) return i;
        ++i;
    }
    return n;
}

// Index of the first byte in [i, n) that is not a blank (' ') when it lies in
// the 16 bytes from i; n otherwise (fewer bytes left, or all blanks). One
// block of blanks is the indentation after a line break of a pretty text.
inline std::size_t skip_blank_block(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    if (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) ^ 0xFFFFu;
        if (other) return i + static_cast<std::size_t>(__builtin_ctz(other));
    }
#else
    (void)p;
    (void)i;
#endif
    return n;
}

// Index of the first byte in [i, n) that is not JSON whitespace; n if none.
inline std::size_t skip_whitespace(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ws)) ^ 0xFFFFu;
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    while (i < n) {
        char c = p[i];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return i;
        ++i;
    }
    return n;
}

}  // namespace json::simd
