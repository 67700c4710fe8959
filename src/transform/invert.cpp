// Alpha stored as its complement (255 - a, or 65535 - a), and grey
// inversion, which the writer shares.
#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

namespace dalk {

using namespace rowops;

namespace {

// Bytes of one pixel that hold alpha, repeated over eight bytes; 0 when
// the row has no alpha to invert.
uint64_t alpha_pattern(const dalk_row_info *ri, uint32_t *stride) {
    static constexpr uint8_t rgba8[8] = {0, 0, 0, 0xff, 0, 0, 0, 0xff};
    static constexpr uint8_t rgba16[8] = {0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr uint8_t ga8[8] = {0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff};
    static constexpr uint8_t ga16[8] = {0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff};
    const uint8_t *p;
    if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 8)
        p = rgba8, *stride = 4;
    else if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 16)
        p = rgba16, *stride = 8;
    else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 8)
        p = ga8, *stride = 2;
    else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 16)
        p = ga16, *stride = 4;
    else
        return 0;
    return load64(p);
}

}  // namespace

void invert_alpha_row(dalk_row_info *ri, uint8_t *row) {
    uint32_t stride = 0;
    const uint64_t pattern = alpha_pattern(ri, &stride);
    if (pattern == 0) return;
    // 255 - a is a ^ 0xff; every stride divides 8, so eight bytes at a
    // time see the pattern in phase.
    const uint32_t count = ri->width * stride;
    uint32_t i = 0;
    for (; count - i >= 8; i += 8) store64(row + i, load64(row + i) ^ pattern);
    uint8_t tail[8];
    store64(tail, pattern);
    for (; i < count; ++i) row[i] ^= tail[i & 7];
}

void invert_alpha_row_plain(dalk_row_info *ri, uint8_t *row) {
    uint32_t stride, bytes;
    if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA)
        stride = 4;
    else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA)
        stride = 2;
    else
        return;
    if (ri->bit_depth == 8)
        bytes = 1;
    else if (ri->bit_depth == 16)
        bytes = 2;
    else
        return;
    stride *= bytes;
    for (uint32_t i = 0; i < ri->width; ++i)
        for (uint32_t k = stride - bytes; k < stride; ++k)
            row[size_t{i} * stride + k] = static_cast<uint8_t>(255 - row[size_t{i} * stride + k]);
}

void invert_gray(dalk_row_info *ri, uint8_t *row) {
    static constexpr uint8_t all[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    static constexpr uint8_t ga8[8] = {0xff, 0, 0xff, 0, 0xff, 0, 0xff, 0};
    static constexpr uint8_t ga16[8] = {0xff, 0xff, 0, 0, 0xff, 0xff, 0, 0};
    if (ri->color_type == DALK_COLOR_TYPE_GRAY) {
        invert_bytes(row, ri->rowbytes, all);
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 8) {
        invert_bytes(row, pixels_within(ri, 2) * 2, ga8);
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 16) {
        invert_bytes(row, pixels_within(ri, 4) * 4, ga16);
    }
}

}  // namespace dalk
