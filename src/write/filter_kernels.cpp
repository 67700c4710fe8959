// Filter candidates and the sum of magnitudes of a candidate row, plain
// versions. On write every candidate byte depends only on the raw row and
// the previous row, never on earlier outputs, so each filter is a straight
// element-wise loop (the SSE2 versions in filter_kernels_sse2.cpp).
#include "write/write.hpp"

namespace dalk {

void candidate_sub_plain(const uint8_t *x, const uint8_t *, uint8_t *out, uint32_t begin,
                         uint32_t end, uint32_t bpp) {
    uint32_t i = begin;
    for (; i < end && i < bpp; ++i) out[i] = x[i];
    for (; i < end; ++i) out[i] = static_cast<uint8_t>(x[i] - x[i - bpp]);
}

void candidate_up_plain(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                        uint32_t end, uint32_t) {
    for (uint32_t i = begin; i < end; ++i) out[i] = static_cast<uint8_t>(x[i] - p[i]);
}

void candidate_average_plain(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                             uint32_t end, uint32_t bpp) {
    uint32_t i = begin;
    for (; i < end && i < bpp; ++i) out[i] = static_cast<uint8_t>(x[i] - (p[i] >> 1));
    for (; i < end; ++i) out[i] = static_cast<uint8_t>(x[i] - ((x[i - bpp] + p[i]) >> 1));
}

void candidate_paeth_plain(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                           uint32_t end, uint32_t bpp) {
    uint32_t i = begin;
    // With a and c both 0 the predictor is b.
    for (; i < end && i < bpp; ++i) out[i] = static_cast<uint8_t>(x[i] - p[i]);
    for (; i < end; ++i)
        out[i] = static_cast<uint8_t>(x[i] - paeth_predictor(x[i - bpp], p[i], p[i - bpp]));
}

uint32_t sum_abs_plain(const uint8_t *row, uint32_t count, uint32_t limit) {
    uint32_t sum = 0;
    uint32_t i = 0;
    // The limit is looked at once per 256 bytes; the sum stays below
    // limit + 256 * 128, which fits in 32 bits for any limit <= 0x7fffffff.
    while (i < count) {
        uint32_t stop = count - i > 256 ? i + 256 : count;
        for (; i < stop; ++i) {
            uint32_t v = row[i];
            sum += v < 128 ? v : 256 - v;
        }
        if (sum > limit) break;
    }
    return sum;
}

}  // namespace dalk
