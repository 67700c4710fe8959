// SSE2 filter candidates and sum of magnitudes; results equal the plain
// versions in filter_kernels.cpp byte for byte.
#include "write/write.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace dalk {

namespace {

// Unaligned, since rows start one byte past the filter type and the left neighbour sits at i -
// bpp.
inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// SSE2 has no 16-bit absolute value, so the larger of v and -v is taken; it would fail only for
// -32768, which paeth16 never reaches.
inline __m128i abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Each mask lane must be all ones or all zeros, as the compares leave it.
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Paeth predictor on eight 16-bit lanes.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
    // The lanes hold zero-extended bytes, so differences stay within 255 and their sum within 510.
    // With p = a + b - c, p - a is b - c and p - b is a - c.
    __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    // Strict compares give ties to a, then b. For a = 10, b = 20, c = 10 the distances are 10, 0
    // and 10, so b is chosen.
    __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    return select(not_a, select(not_b, c, b), a);
}

}  // namespace

// p is never read here: choose_row_filter passes null when there is no previous row.
void candidate_sub_sse2(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                        uint32_t end, uint32_t bpp) {
    uint32_t i = begin;
    // i counts from the row's start, so a later block skips this loop and looks back into the raw
    // bytes of the block before.
    for (; i < end && i < bpp; ++i) out[i] = x[i];
    for (; i < end && end - i >= 16; i += 16)
        store(out + i, _mm_sub_epi8(load(x + i), load(x + i - bpp)));
    // The plain version takes the last 0 to 15 bytes.
    candidate_sub_plain(x, p, out, i, end, bpp);
}

void candidate_up_sse2(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                       uint32_t end, uint32_t bpp) {
    uint32_t i = begin;
    for (; i < end && end - i >= 16; i += 16)
        store(out + i, _mm_sub_epi8(load(x + i), load(p + i)));
    candidate_up_plain(x, p, out, i, end, bpp);
}

void candidate_average_sse2(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                            uint32_t end, uint32_t bpp) {
    uint32_t i = begin;
    for (; i < end && i < bpp; ++i) out[i] = static_cast<uint8_t>(x[i] - (p[i] >> 1));
    const __m128i one = _mm_set1_epi8(1);
    for (; i < end && end - i >= 16; i += 16) {
        // For a = 3, b = 4 pavgb gives 4 and the odd bit of the xor is 1, leaving 3.
        __m128i a = load(x + i - bpp), b = load(p + i);
        // pavgb rounds up; take the carried bit back off for floor.
        __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        store(out + i, _mm_sub_epi8(load(x + i), avg));
    }
    candidate_average_plain(x, p, out, i, end, bpp);
}

void candidate_paeth_sse2(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                          uint32_t end, uint32_t bpp) {
    uint32_t i = begin;
    for (; i < end && i < bpp; ++i) out[i] = static_cast<uint8_t>(x[i] - p[i]);
    const __m128i zero = _mm_setzero_si128();
    for (; i < end && end - i >= 16; i += 16) {
        __m128i a = load(x + i - bpp), b = load(p + i), c = load(p + i - bpp);
        __m128i lo = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                             _mm_unpacklo_epi8(c, zero));
        __m128i hi = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                             _mm_unpackhi_epi8(c, zero));
        // Each lane is one of a, b or c, so the pack never saturates.
        store(out + i, _mm_sub_epi8(load(x + i), _mm_packus_epi16(lo, hi)));
    }
    candidate_paeth_plain(x, p, out, i, end, bpp);
}

// A result above limit may be a partial sum.
uint32_t sum_abs_sse2(const uint8_t *row, uint32_t count, uint32_t limit) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t sum = 0;
    uint32_t i = 0;
    // The limit is looked at once per 256 bytes, as in the plain version.
    while (count - i >= 16) {
        __m128i acc = zero;
        // For count = 300 the passes take 256 and 32 bytes, leaving 12 to the plain loop.
        uint32_t stop = count - i >= 256 ? i + 256 : i + ((count - i) & ~15u);
        for (; i < stop; i += 16) {
            __m128i v = load(row + i);
            // min(v, -v) as unsigned bytes is |v as signed| (128 for 0x80).
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
        }
        // psadbw leaves one sum per 64-bit half.
        sum += static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
        if (sum > limit) return static_cast<uint32_t>(sum);
    }
    uint32_t total = static_cast<uint32_t>(sum);
    // The sum is at most limit here, so the remaining allowance cannot wrap.
    return total + sum_abs_plain(row + i, count - i, limit - total);
}

}  // namespace dalk

#endif
