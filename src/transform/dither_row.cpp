// Colour rows to palette indices through the full lookup (every pixel takes
// its nearest entry; there is no error diffusion), and remap of palette rows
// into the reduced palette.
#include "transform/transform.hpp"

namespace dalk {

namespace {

inline uint32_t cell(uint32_t r, uint32_t g, uint32_t b) {
    return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
}

// Palette rows below 8 bits are remapped field by field: their palette was
// rearranged too, so leaving them alone would show the wrong colours. A
// remapped index that does not fit the field (only possible with a palette
// larger than the depth allows) is masked rather than spilled.
void remap_low(dalk_row_info *ri, uint8_t *row, const uint8_t *remap) {
    const int d = ri->bit_depth;
    const uint32_t mask = (1u << d) - 1;
    int shift = 8 - d;
    uint8_t *p = row;
    for (uint32_t i = 0; i < ri->width; ++i) {
        const uint32_t v = remap[(*p >> shift) & mask] & mask;
        *p = static_cast<uint8_t>((*p & ~(mask << shift)) | (v << shift));
        if (shift == 0) {
            shift = 8 - d;
            ++p;
        } else {
            shift -= d;
        }
    }
}

}  // namespace

void dither_row(dalk_row_info *row_info, uint8_t *row, const uint8_t *rgb_to_index,
                const uint8_t *index_remap) {
    const uint32_t n = row_info->width;
    const uint8_t type = row_info->color_type;
    if ((type == DALK_COLOR_TYPE_RGB || type == DALK_COLOR_TYPE_RGB_ALPHA) &&
        row_info->bit_depth == 8 && rgb_to_index != nullptr) {
        const uint32_t stride = type == DALK_COLOR_TYPE_RGB ? 3 : 4;
        const uint8_t *in = row;
        for (uint32_t i = 0; i < n; ++i, in += stride)
            row[i] = rgb_to_index[cell(in[0], in[1], in[2])];
        row_info->color_type = DALK_COLOR_TYPE_PALETTE;
        row_info->channels = 1;
        row_info->pixel_depth = row_info->bit_depth;
        row_info->rowbytes = rowbytes_for(n, row_info->pixel_depth);
        return;
    }
    if (type != DALK_COLOR_TYPE_PALETTE || index_remap == nullptr) return;
    switch (row_info->bit_depth) {
        case 8:
            for (uint32_t i = 0; i < n; ++i) row[i] = index_remap[row[i]];
            break;
        case 1:
        case 2:
        case 4:
            remap_low(row_info, row, index_remap);
            break;
        default:
            break;
    }
}

}  // namespace dalk
