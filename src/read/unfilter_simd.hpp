// Pixel loads and stores of 3, 4, 6 or 8 bytes for the SIMD unfilter
// kernels; never touch a byte outside the pixel.
#pragma once

#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace dalk::simd {

// Pixels of 3 and 6 bytes are assembled from loads of 2 and 1 (4 and 2)
// bytes in registers: going through memory with partial stores and a wider
// load stalls store forwarding on every pixel.
template <uint32_t N>
inline __m128i load_pixel(const uint8_t *p) {
    if constexpr (N == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int(v));
    } else if constexpr (N == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return _mm_cvtsi64_si128(int64_t(v));
    } else if constexpr (N == 3) {
        uint16_t lo;
        std::memcpy(&lo, p, 2);
        return _mm_cvtsi32_si128(int(uint32_t{lo} | uint32_t{p[2]} << 16));
    } else {
        static_assert(N == 6);
        uint32_t lo;
        uint16_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 2);
        return _mm_cvtsi64_si128(int64_t(uint64_t{lo} | uint64_t{hi} << 32));
    }
}

template <uint32_t N>
inline void store_pixel(uint8_t *p, __m128i x) {
    if constexpr (N == 4) {
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(x));
        std::memcpy(p, &v, 4);
    } else if constexpr (N == 8) {
        const uint64_t v = uint64_t(_mm_cvtsi128_si64(x));
        std::memcpy(p, &v, 8);
    } else if constexpr (N == 3) {
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(x));
        const uint16_t lo = uint16_t(v);
        std::memcpy(p, &lo, 2);
        p[2] = uint8_t(v >> 16);
    } else {
        static_assert(N == 6);
        const uint64_t v = uint64_t(_mm_cvtsi128_si64(x));
        const uint32_t lo = uint32_t(v);
        const uint16_t hi = uint16_t(v >> 32);
        std::memcpy(p, &lo, 4);
        std::memcpy(p + 4, &hi, 2);
    }
}

// Scalar finish for bytes [i, n) when n is not a whole number of pixels,
// so the kernels agree with the plain ones for any length.
inline void sub_tail(uint8_t *row, uint32_t i, uint32_t n, uint32_t bpp) {
    for (; i < n; i++)
        if (i >= bpp) row[i] = uint8_t(row[i] + row[i - bpp]);
}

inline void average_tail(uint8_t *row, const uint8_t *prev, uint32_t i, uint32_t n, uint32_t bpp) {
    for (; i < n; i++)
        row[i] = uint8_t(row[i] + ((unsigned{prev[i]} + (i >= bpp ? row[i - bpp] : 0)) >> 1));
}

inline void paeth_tail(uint8_t *row, const uint8_t *prev, uint32_t i, uint32_t n, uint32_t bpp) {
    for (; i < n; i++) {
        if (i < bpp) {
            row[i] = uint8_t(row[i] + prev[i]);
            continue;
        }
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = b > c ? b - c : c - b;
        const int pb = a > c ? a - c : c - a;
        int pc = a + b - 2 * c;
        if (pc < 0) pc = -pc;
        row[i] = uint8_t(row[i] + ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)));
    }
}

}  // namespace dalk::simd

#endif
