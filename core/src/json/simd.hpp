// SSE2 scans (baseline on x86-64) with a portable fallback.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::simd {

// A string's stops: a quote, a backslash or a byte below 0x20.
inline bool is_string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Whether a word of bytes holds a stop (exact for the word as a whole; its
// bits do not place the stop).
template <class Word>
inline bool word_has_string_stop(Word w) {
    constexpr Word ones = static_cast<Word>(0x0101010101010101ull), highs = static_cast<Word>(0x8080808080808080ull);
    const Word q = w ^ (ones * '"');
    const Word b = w ^ (ones * '\\');
    return (((w - ones * 0x20) & ~w) | ((q - ones) & ~q) | ((b - ones) & ~b)) & highs;
}

#if defined(__SSE2__)
// Bit k set where byte k of the block is a stop.
inline unsigned block_string_stops(__m128i v) {
    const __m128i ctl = _mm_set1_epi8(0x1F);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                     _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The whole 16-byte blocks of find_string_stop: the index of the first stop
// in them, or else the index from which fewer than 16 bytes remain. A reader
// going through a whole document meets those last bytes once, so it can leave
// them to find_string_stop out of line.
inline std::size_t find_string_stop_in_blocks(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    while (i + 16 <= n) {
        const unsigned mask = block_string_stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    return i;
}

// Index of the first byte in [i, n) that is a quote, a backslash or below
// 0x20; n when there is none.
inline std::size_t find_string_stop(const char* p, std::size_t i, std::size_t n) {
    i = find_string_stop_in_blocks(p, i, n);
    // Most often the blocks found it.
    if (i < n && is_string_stop(static_cast<unsigned char>(p[i]))) return i;
    // Eight bytes at a time.
    while (i + 8 <= n) {
        std::uint64_t w;
        __builtin_memcpy(&w, p + i, 8);
        if (word_has_string_stop(w)) break;
        i += 8;
    }
    while (i < n && !is_string_stop(static_cast<unsigned char>(p[i]))) ++i;
    return i;
}

// Whether [a, a + n) and [b, b + n) hold the same bytes: a key's length in
// overlapping words from both ends, no call.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8 && n <= 32) {
        auto load = [](const char* p) {
            std::uint64_t w;
            __builtin_memcpy(&w, p, 8);
            return w;
        };
        std::uint64_t diff = (load(a) ^ load(b)) | (load(a + n - 8) ^ load(b + n - 8));
        if (n > 16) diff |= (load(a + 8) ^ load(b + 8)) | (load(a + n - 16) ^ load(b + n - 16));
        return diff == 0;
    }
    if (n >= 4 && n < 8) {
        auto load = [](const char* p) {
            std::uint32_t w;
            __builtin_memcpy(&w, p, 4);
            return w;
        };
        return ((load(a) ^ load(b)) | (load(a + n - 4) ^ load(b + n - 4))) == 0;
    }
    return __builtin_memcmp(a, b, n) == 0;
}

// The first and the last k bytes of [s, s + n) copied to d, k <= n <= 2k.
template <std::size_t k>
[[gnu::always_inline]] inline void copy_pair(char* d, const char* s, std::size_t n) {
    char head[k], tail[k];
    __builtin_memcpy(head, s, k);
    __builtin_memcpy(tail, s + n - k, k);
    __builtin_memcpy(d, head, k);
    __builtin_memcpy(d + n - k, tail, k);
}

// Copies n bytes to d and answers d + n: a short copy (a key, indentation, a
// small value or string) in a few overlapping moves, no call.
[[gnu::always_inline]] inline char* copy_bytes(char* d, const char* s, std::size_t n) {
    if (n > 32) {
        __builtin_memcpy(d, s, n);
    } else if (n >= 16) {
        copy_pair<16>(d, s, n);
    } else if (n >= 8) {
        copy_pair<8>(d, s, n);
    } else if (n >= 4) {
        copy_pair<4>(d, s, n);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
    return d + n;
}

// Copies the string s[0, n) to d up to its first stop and answers the stop's
// index, or n when there is none and all of it is copied. Bytes of d past the
// stop, below n, may be written too. A string's last bytes are taken in one
// step with the bytes before them, never read past its end.
[[gnu::always_inline]] inline std::size_t copy_until_string_stop(char* d, const char* s, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
            if (const unsigned mask = block_string_stops(v)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        if (i < n) {
            // The last 16 bytes, of which the first 16 - (n - i) are looked at already.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), v);
            if (const unsigned mask = block_string_stops(v) >> (16 - (n - i)))
                return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        return n;
    }
#endif
    // The first and the last word of the string, overlapping.
    const auto copy_words = [&]<class Word>(Word head, Word tail) {
        __builtin_memcpy(&head, s, sizeof(Word));
        __builtin_memcpy(&tail, s + n - sizeof(Word), sizeof(Word));
        __builtin_memcpy(d, &head, sizeof(Word));
        __builtin_memcpy(d + n - sizeof(Word), &tail, sizeof(Word));
        return word_has_string_stop(head) || word_has_string_stop(tail);
    };
    bool stop = false;
    if (n >= 8) {
        stop = copy_words(std::uint64_t{}, std::uint64_t{});
    } else if (n >= 4) {
        stop = copy_words(std::uint32_t{}, std::uint32_t{});
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            d[i] = s[i];
            stop = stop || is_string_stop(static_cast<unsigned char>(s[i]));
        }
    }
    return stop ? find_string_stop(s, 0, n) : n;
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
