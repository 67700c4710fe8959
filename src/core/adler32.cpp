// Adler-32 of the image data, computed by the library rather than by zlib:
// zlib's own is a byte loop and costs as much as a tenth of inflating. The
// SSE2 kernel sums 16 bytes at a time; both give zlib's adler32 exactly.
#include "core/internal.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace dalk {

namespace {

constexpr uint32_t adler_base = 65521;
// Most bytes between reductions with 32-bit sums (zlib's NMAX).
constexpr size_t adler_block = 5552;

}  // namespace

uint32_t adler32_plain(uint32_t adler, const uint8_t *p, size_t n) {
    uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
    while (n > 0) {
        size_t k = n < adler_block ? n : adler_block;
        n -= k;
        while (k-- > 0) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= adler_base;
        s2 %= adler_base;
    }
    return (s2 << 16) | s1;
}

#if defined(__x86_64__)
uint32_t adler32_sse2(uint32_t adler, const uint8_t *p, size_t n) {
    uint64_t s1 = adler & 0xffff, s2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    // Weights 16..1 of the bytes of a 16-byte chunk in s2.
    const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        // Chunks of this block; the sums below stay within 32-bit lanes.
        size_t chunks = (n < adler_block ? n : adler_block) / 16;
        n -= chunks * 16;
        const uint64_t k = chunks;
        __m128i sum = zero;       // bytes of the block (two 64-bit lanes)
        __m128i prefix = zero;    // for each chunk, the bytes of the chunks before it
        __m128i weighted = zero;  // each chunk's bytes times 16..1
        while (chunks-- > 0) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            p += 16;
            prefix = _mm_add_epi32(prefix, sum);
            sum = _mm_add_epi64(sum, _mm_sad_epu8(x, zero));
            weighted = _mm_add_epi32(
                weighted, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w_lo),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w_hi)));
        }
        uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), weighted);
        const uint64_t w = uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), prefix);
        // sum's lanes are 64-bit (low halves hold the value, block-bounded).
        const uint64_t pre = uint64_t{lanes[0]} + lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), sum);
        const uint64_t total = uint64_t{lanes[0]} + lanes[2];
        s2 = (s2 + 16 * k * s1 + 16 * pre + w) % adler_base;
        s1 = (s1 + total) % adler_base;
    }
    return adler32_plain(uint32_t(s2 << 16 | s1), p, n);
}
#endif

}  // namespace dalk
