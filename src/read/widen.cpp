// Widening of an Adam7 pass row in place: each pixel repeated to fill its
// cell, last pixel first (each writes at or after its own place, so nothing
// unread is overwritten).
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/kernels.hpp"

namespace dalk {

namespace {

template <uint32_t N>
void widen_pixels(uint8_t *row, uint32_t w, uint32_t k) {
    for (uint32_t x = w; x-- > 0;) {
        uint8_t px[N];
        std::memcpy(px, row + size_t{x} * N, N);
        uint8_t *out = row + size_t{x} * k * N;
        for (uint32_t j = k; j-- > 0;) std::memcpy(out + size_t{j} * N, px, N);
    }
}

void widen_bytes(uint8_t *row, uint32_t w, uint32_t k) {
    for (uint32_t x = w; x-- > 0;) std::memset(row + size_t{x} * k, row[x], k);
}

#if defined(__x86_64__)
// Pixels of 2, 4 and 8 bytes: the pixel repeated across a vector, k copies
// in one or two stores (k * N is 4 to 64 bytes).
template <uint32_t N>
void widen_pixels_sse2(uint8_t *row, uint32_t w, uint32_t k) {
    const uint32_t span = k * N;
    for (uint32_t x = w; x-- > 0;) {
        __m128i v;
        if constexpr (N == 2) {
            uint16_t p;
            std::memcpy(&p, row + size_t{x} * 2, 2);
            v = _mm_set1_epi16(short(p));
        } else if constexpr (N == 4) {
            uint32_t p;
            std::memcpy(&p, row + size_t{x} * 4, 4);
            v = _mm_set1_epi32(int(p));
        } else {
            uint64_t p;
            std::memcpy(&p, row + size_t{x} * 8, 8);
            v = _mm_set1_epi64x(int64_t(p));
        }
        uint8_t *out = row + size_t{x} * span;
        if (span == 4) {
            const uint32_t q = uint32_t(_mm_cvtsi128_si32(v));
            std::memcpy(out, &q, 4);
        } else if (span == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), v);
        } else {
            for (uint32_t b = 0; b < span; b += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + b), v);
        }
    }
}
#endif

}  // namespace

void widen_plain(uint8_t *row, uint32_t width, uint32_t repeat, uint32_t pixel_bytes) {
    switch (pixel_bytes) {
        case 1:
            widen_bytes(row, width, repeat);
            break;
        case 2:
            widen_pixels<2>(row, width, repeat);
            break;
        case 3:
            widen_pixels<3>(row, width, repeat);
            break;
        case 4:
            widen_pixels<4>(row, width, repeat);
            break;
        case 6:
            widen_pixels<6>(row, width, repeat);
            break;
        default:
            widen_pixels<8>(row, width, repeat);
            break;
    }
}

#if defined(__x86_64__)
void widen_sse2(uint8_t *row, uint32_t width, uint32_t repeat, uint32_t pixel_bytes) {
    switch (pixel_bytes) {
        case 2:
            widen_pixels_sse2<2>(row, width, repeat);
            break;
        case 4:
            widen_pixels_sse2<4>(row, width, repeat);
            break;
        case 8:
            widen_pixels_sse2<8>(row, width, repeat);
            break;
        default:
            widen_plain(row, width, repeat, pixel_bytes);
            break;
    }
}
#endif

}  // namespace dalk
