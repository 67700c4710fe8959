// SSSE3 Paeth kernel: as the SSE2 one, with the single-instruction 16-bit
// absolute value. Chosen at run time when the processor has SSSE3.
#include "read/read.hpp"

#if defined(__x86_64__)
#include <tmmintrin.h>

#include "read/unfilter_simd.hpp"

namespace dalk {

namespace {

template <uint32_t N>
__attribute__((target("ssse3"))) void paeth_pixels_ssse3(uint8_t *row, const uint8_t *prev,
                                                         uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = zero, c = zero;  // 16-bit lanes
    uint32_t i = 0;
    for (; i + N <= n; i += N) {
        const __m128i b = _mm_unpacklo_epi8(simd::load_pixel<N>(prev + i), zero);
        const __m128i pa_s = _mm_sub_epi16(b, c);
        const __m128i pb_s = _mm_sub_epi16(a, c);
        const __m128i pa = _mm_abs_epi16(pa_s), pb = _mm_abs_epi16(pb_s);
        const __m128i pc = _mm_abs_epi16(_mm_add_epi16(pa_s, pb_s));
        const __m128i use_b = _mm_cmplt_epi16(pb, pa);
        __m128i pred = _mm_or_si128(_mm_and_si128(use_b, b), _mm_andnot_si128(use_b, a));
        const __m128i use_c = _mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb));
        pred = _mm_or_si128(_mm_and_si128(use_c, c), _mm_andnot_si128(use_c, pred));
        const __m128i x = _mm_and_si128(
            _mm_add_epi16(_mm_unpacklo_epi8(simd::load_pixel<N>(row + i), zero), pred), low);
        simd::store_pixel<N>(row + i, _mm_packus_epi16(x, x));
        a = x;
        c = b;
    }
    simd::paeth_tail(row, prev, i, n, N);
}

}  // namespace

void unfilter_paeth_ssse3(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp) {
    switch (bpp) {
        case 3:
            paeth_pixels_ssse3<3>(row, prev, rowbytes);
            break;
        case 4:
            paeth_pixels_ssse3<4>(row, prev, rowbytes);
            break;
        case 6:
            paeth_pixels_ssse3<6>(row, prev, rowbytes);
            break;
        case 8:
            paeth_pixels_ssse3<8>(row, prev, rowbytes);
            break;
        default:
            unfilter_paeth_sse2(row, prev, rowbytes, bpp);
            break;
    }
}

}  // namespace dalk

#endif
