// Grey (and grey-alpha) rows of 8 or 16 bits replicated into red, green and
// blue, in place from the last pixel back.
#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

namespace dalk {

using namespace rowops;

namespace {

// Other depths and rows that already have colour are left untouched, row info included.
bool replicable(const dalk_row_info *ri) {
    return (ri->bit_depth == 8 || ri->bit_depth == 16) && !(ri->color_type & DALK_COLOR_MASK_COLOR);
}

// Runs after the pixel loops, which rely on the old format. The channel count goes from 1 to 3, or
// from 2 to 4 with alpha.
void finish(dalk_row_info *ri) {
    ri->color_type |= DALK_COLOR_MASK_COLOR;
    set_format(ri, ri->bit_depth, ri->channels + 2u);
}

}  // namespace

void gray_to_rgb_row(dalk_row_info *ri, uint8_t *row) {
    if (!replicable(ri)) return;
    const uint32_t n = ri->width;
    const bool alpha = ri->color_type & DALK_COLOR_MASK_ALPHA;
    if (ri->bit_depth == 8 && !alpha) {
        uint32_t i = n;
        // Takes single pixels off the end until a multiple of four is left: with n = 10, pixels 9
        // and 8 go here, then blocks 4-7 and 0-3 below.
        for (; i % 4 != 0;) {
            --i;
            const uint8_t g = row[i];
            uint8_t *o = row + size_t{i} * 3;
            o[0] = o[1] = o[2] = g;
        }
        // Four greys become twelve bytes written at once; the greys are
        // read first, and lie at or before the bytes written.
        while (i != 0) {
            i -= 4;
            const uint32_t g4 = load32(row + i);
            uint8_t out[12];
            for (int k = 0; k < 4; ++k) {
                const uint8_t g =
                    static_cast<uint8_t>(little_endian ? g4 >> (8 * k) : g4 >> (24 - 8 * k));
                out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = g;
            }
            std::memcpy(row + size_t{i} * 3, out, 12);
        }
    } else if (ri->bit_depth == 8) {
        for (uint32_t i = n; i-- > 0;) {
            // Both samples are read before the write, since pixel 0 writes bytes 0-3 over its own
            // input in bytes 0-1.
            const uint8_t g = row[2 * size_t{i}], a = row[2 * size_t{i} + 1];
            const uint8_t px[4] = {g, g, g, a};
            std::memcpy(row + size_t{i} * 4, px, 4);
        }
    } else if (!alpha) {
        for (uint32_t i = n; i-- > 0;) {
            const uint16_t g = load16(row + size_t{i} * 2);
            uint8_t *o = row + size_t{i} * 6;
            store16(o + 4, g);
            store16(o + 2, g);
            store16(o, g);
        }
    } else {
        for (uint32_t i = n; i-- > 0;) {
            // Going backwards, pixel i writes from byte 8 * i, so the unread pixels, which end at
            // byte 4 * i, stay intact.
            const uint16_t g = load16(row + size_t{i} * 4), a = load16(row + size_t{i} * 4 + 2);
            uint8_t *o = row + size_t{i} * 8;
            store16(o + 6, a);
            store16(o + 4, g);
            store16(o + 2, g);
            store16(o, g);
        }
    }
    finish(ri);
}

// Gives the same pixels as gray_to_rgb_row with one loop for all four formats, copying bytes
// without regard to their order.
void gray_to_rgb_row_plain(dalk_row_info *ri, uint8_t *row) {
    if (!replicable(ri)) return;
    const uint32_t bytes = ri->bit_depth / 8;  // per sample
    const bool alpha = ri->color_type & DALK_COLOR_MASK_ALPHA;
    const uint32_t in_stride = (alpha ? 2 : 1) * bytes, out_stride = (alpha ? 4 : 3) * bytes;
    for (uint32_t i = ri->width; i-- > 0;) {
        const uint8_t *in = row + size_t{i} * in_stride;
        // Holds the largest output pixel, four 16-bit samples, and keeps pixel 0 from overwriting
        // input still to be read.
        uint8_t px[8];
        for (uint32_t b = 0; b < bytes; ++b) {
            px[b] = px[bytes + b] = px[2 * bytes + b] = in[b];
            if (alpha) px[3 * bytes + b] = in[bytes + b];
        }
        std::memcpy(row + size_t{i} * out_stride, px, out_stride);
    }
    finish(ri);
}

}  // namespace dalk
