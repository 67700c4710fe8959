// Expansion of palette rows to RGB(A), of grey below 8 bits to 8 bits, and
// of a tRNS colour to an alpha channel; and the unscaled unpacking of 1, 2
// and 4-bit rows to one byte per sample (the caller asked for one pixel per
// byte, not for 8-bit levels).
//
// The palette is read only below palette_count and the alpha table only
// below alpha_count (both limited to 256): a short or missing palette gives
// black for the indices it lacks, as the zero-filled rest of the palette
// storage would, without reading past whatever the caller supplied.
#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

namespace dalk {

using namespace rowops;

namespace {

uint32_t limit_256(uint32_t n) {
    return n < 256 ? n : 256;
}

void spread_palette_indices(dalk_row_info *ri, uint8_t *row) {
    if (ri->bit_depth < 8) {
        spread_any(row, ri->width, ri->bit_depth, false);
        set_format(ri, 8, 1);
    }
}

// Pixel k of the palette as 4 bytes R G B A in row order.
using palette_lut = uint8_t[256][4];

void build_lut(palette_lut &lut, const dalk_palette_entry *palette, uint32_t palette_count,
               const uint8_t *alpha, uint32_t alpha_count) {
    palette_count = palette != nullptr ? limit_256(palette_count) : 0;
    alpha_count = alpha != nullptr ? limit_256(alpha_count) : 0;
    for (uint32_t k = 0; k < 256; ++k) {
        if (k < palette_count) {
            lut[k][0] = palette[k].red;
            lut[k][1] = palette[k].green;
            lut[k][2] = palette[k].blue;
        } else {
            lut[k][0] = lut[k][1] = lut[k][2] = 0;
        }
        lut[k][3] = k < alpha_count ? alpha[k] : 255;
    }
}

}  // namespace

void expand_palette(dalk_row_info *ri, uint8_t *row, const dalk_palette_entry *palette,
                    uint32_t palette_count, const uint8_t *alpha, uint32_t alpha_count) {
    if (ri->color_type != DALK_COLOR_TYPE_PALETTE) return;
    spread_palette_indices(ri, row);
    if (ri->bit_depth != 8) return;
    const uint32_t n = ri->width;
    // A table of whole pixels, so that each index moves one word (narrow
    // rows would spend more on the table than on the pixels).
    if (n < 64) {
        expand_palette_plain(ri, row, palette, palette_count, alpha, alpha_count);
        return;
    }
    palette_lut lut;
    build_lut(lut, palette, palette_count, alpha, alpha_count);
    if (alpha != nullptr) {
        // Output pixel i covers bytes 4i..4i+3, at or after index i: from
        // the last pixel back, no index is overwritten before it is read.
        for (uint32_t i = n; i-- > 0;) std::memcpy(row + size_t{i} * 4, lut[row[i]], 4);
        ri->color_type = DALK_COLOR_TYPE_RGB_ALPHA;
        set_format(ri, 8, 4);
    } else {
        uint32_t i = n;
        // The ragged end pixel by pixel, then groups of four pixels as three
        // 4-byte words (little-endian machines; others byte by byte). A
        // group's indices are read before its twelve bytes are written, and
        // those start at or after the indices still to be read.
        const uint32_t group = little_endian ? 4 : 1;
        for (; i % group != 0;) {
            --i;
            std::memcpy(row + size_t{i} * 3, lut[row[i]], 3);
        }
        while (i != 0) {
            i -= 4;
            const uint32_t a = load32(lut[row[i]]) & 0xffffff,
                           b = load32(lut[row[i + 1]]) & 0xffffff,
                           c = load32(lut[row[i + 2]]) & 0xffffff,
                           d = load32(lut[row[i + 3]]) & 0xffffff;
            uint8_t *o = row + size_t{i} * 3;
            store32(o, a | b << 24);
            store32(o + 4, b >> 8 | c << 16);
            store32(o + 8, c >> 16 | d << 8);
        }
        ri->color_type = DALK_COLOR_TYPE_RGB;
        set_format(ri, 8, 3);
    }
}

void expand_palette_plain(dalk_row_info *ri, uint8_t *row, const dalk_palette_entry *palette,
                          uint32_t palette_count, const uint8_t *alpha, uint32_t alpha_count) {
    if (ri->color_type != DALK_COLOR_TYPE_PALETTE) return;
    spread_palette_indices(ri, row);
    if (ri->bit_depth != 8) return;
    palette_count = palette != nullptr ? limit_256(palette_count) : 0;
    alpha_count = alpha != nullptr ? limit_256(alpha_count) : 0;
    const uint32_t n = ri->width;
    const uint32_t stride = alpha != nullptr ? 4 : 3;
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t k = row[i];
        uint8_t *px = row + size_t{i} * stride;
        if (stride == 4) px[3] = k < alpha_count ? alpha[k] : 255;
        if (k < palette_count) {
            px[2] = palette[k].blue;
            px[1] = palette[k].green;
            px[0] = palette[k].red;
        } else {
            px[2] = px[1] = px[0] = 0;
        }
    }
    ri->color_type = alpha != nullptr ? DALK_COLOR_TYPE_RGB_ALPHA : DALK_COLOR_TYPE_RGB;
    set_format(ri, 8, stride);
}

void expand_pixels(dalk_row_info *ri, uint8_t *row, const dalk_color16 *transparent) {
    const uint32_t n = ri->width;
    if (ri->color_type == DALK_COLOR_TYPE_GRAY) {
        uint32_t trans_gray = transparent != nullptr ? transparent->gray : 0;
        if (ri->bit_depth < 8) {
            static constexpr uint8_t scale[5] = {0, 255, 85, 0, 17};
            if (ri->bit_depth != 1 && ri->bit_depth != 2 && ri->bit_depth != 4) return;
            trans_gray *= scale[ri->bit_depth];
            spread_any(row, n, ri->bit_depth, true);
            set_format(ri, 8, 1);
        }
        if (transparent == nullptr) return;
        if (ri->bit_depth == 8) {
            // A level that does not fit a byte matches no pixel.
            for (uint32_t i = n; i-- > 0;) {
                const uint8_t g = row[i];
                row[2 * size_t{i}] = g;
                row[2 * size_t{i} + 1] = g == trans_gray ? 0 : 255;
            }
        } else if (ri->bit_depth == 16) {
            for (uint32_t i = n; i-- > 0;) {
                const uint8_t *in = row + size_t{i} * 2;
                const uint8_t hi = in[0], lo = in[1];
                const uint8_t a = (uint32_t{hi} << 8 | lo) == trans_gray ? 0 : 255;
                uint8_t *out = row + size_t{i} * 4;
                out[0] = hi, out[1] = lo, out[2] = a, out[3] = a;
            }
        } else {
            return;
        }
        ri->color_type = DALK_COLOR_TYPE_GRAY_ALPHA;
        set_format(ri, ri->bit_depth, 2);
    } else if (ri->color_type == DALK_COLOR_TYPE_RGB && transparent != nullptr) {
        const uint32_t tr = transparent->red, tg = transparent->green, tb = transparent->blue;
        if (ri->bit_depth == 8) {
            for (uint32_t i = n; i-- > 0;) {
                const uint8_t *in = row + size_t{i} * 3;
                const uint8_t r = in[0], g = in[1], b = in[2];
                uint8_t *out = row + size_t{i} * 4;
                out[0] = r, out[1] = g, out[2] = b;
                out[3] = (r == tr && g == tg && b == tb) ? 0 : 255;
            }
        } else if (ri->bit_depth == 16) {
            for (uint32_t i = n; i-- > 0;) {
                uint8_t px[6];
                std::memcpy(px, row + size_t{i} * 6, 6);
                const bool match = read_be_uint16(px) == tr && read_be_uint16(px + 2) == tg &&
                                   read_be_uint16(px + 4) == tb;
                uint8_t *out = row + size_t{i} * 8;
                std::memcpy(out, px, 6);
                out[6] = out[7] = match ? 0 : 255;
            }
        } else {
            return;
        }
        ri->color_type = DALK_COLOR_TYPE_RGB_ALPHA;
        set_format(ri, ri->bit_depth, 4);
    }
}

void unpack_row(dalk_row_info *ri, uint8_t *row) {
    if (ri->bit_depth >= 8) return;
    if (ri->bit_depth != 1 && ri->bit_depth != 2 && ri->bit_depth != 4) return;
    spread_any(row, ri->width * uint32_t{ri->channels}, ri->bit_depth, false);
    set_format(ri, 8, ri->channels);
}

}  // namespace dalk
