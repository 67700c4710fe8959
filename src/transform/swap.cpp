// Alpha moved from after the colour samples to before them (RGBA -> ARGB,
// GA -> AG). The 16-bit byte swap and the red/blue swap are shared with the
// writer (swap_16, swap_red_blue in write/write_transform.cpp).
#include <bit>

#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

namespace dalk {

using namespace rowops;

namespace {

// A pixel word rotated so that its last sample in memory comes first.
template <typename T>
inline T last_sample_first(T v, int sample_bits) {
    return little_endian ? std::rotl(v, sample_bits) : std::rotr(v, sample_bits);
}

}  // namespace

void swap_alpha_row(dalk_row_info *ri, uint8_t *row) {
    const uint32_t n = ri->width;
    if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 8) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *p = row + size_t{i} * 4;
            store32(p, last_sample_first(load32(p), 8));
        }
    } else if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 16) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *p = row + size_t{i} * 8;
            store64(p, last_sample_first(load64(p), 16));
        }
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 8) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *p = row + size_t{i} * 2;
            store16(p, last_sample_first(load16(p), 8));
        }
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 16) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *p = row + size_t{i} * 4;
            store32(p, last_sample_first(load32(p), 16));
        }
    }
}

}  // namespace dalk
