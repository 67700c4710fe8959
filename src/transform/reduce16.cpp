// 16-bit samples reduced to 8 by keeping their most significant byte (the
// first of each pair), forwards in place.
#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dalk {

namespace rowops {

void keep_even_bytes(uint8_t *out, const uint8_t *in, uint32_t count) {
    uint32_t i = 0;
#if defined(__x86_64__)
    const __m128i low = _mm_set1_epi16(0x00ff);
    // Both source blocks are loaded before the store, which lands below
    // them. Stopping a block early keeps the last load inside the 2 * count
    // bytes even when in is odd-aligned within the row (in = row + 1).
    for (; count - i > 16; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * size_t{i}));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * size_t{i} + 16));
        const __m128i packed = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), packed);
    }
#endif
    for (; i < count; ++i) out[i] = in[2 * size_t{i}];
}

}  // namespace rowops

using namespace rowops;

void reduce_16_row(dalk_row_info *ri, uint8_t *row) {
    if (ri->bit_depth != 16) return;
    keep_even_bytes(row, row, ri->width * uint32_t{ri->channels});
    set_format(ri, 8, ri->channels);
}

void reduce_16_row_plain(dalk_row_info *ri, uint8_t *row) {
    if (ri->bit_depth != 16) return;
    const uint32_t count = ri->width * uint32_t{ri->channels};
    for (uint32_t i = 0; i < count; ++i) row[i] = row[2 * size_t{i}];
    set_format(ri, 8, ri->channels);
}

}  // namespace dalk
