// Filler channels: adding one to grey and RGB rows on read, and removing one
// (a filler on write, the alpha channel on read) with strip_filler.
//
// The fast versions move a pixel per word access. Stores may spill one
// pixel's worth of scratch into the next pixel's place (overwritten next)
// or just past the new row end (still inside the wider old row).
#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

namespace dalk {

using namespace rowops;

namespace {

// Gate shared by both filler adders. Rows it refuses, such as palette rows, rows that already have
// alpha or samples below 8 bits, are left with bytes and format unchanged.
bool takes_filler(const dalk_row_info *ri) {
    return (ri->color_type == DALK_COLOR_TYPE_GRAY || ri->color_type == DALK_COLOR_TYPE_RGB) &&
           (ri->bit_depth == 8 || ri->bit_depth == 16);
}

// Which strip applies: 4 -> 3 samples, 2 -> 1, or none.
uint32_t strip_kind(const dalk_row_info *ri, bool drop) {
    // A colour type without alpha but with one channel too many marks a filler, which goes
    // whatever drop says; a real alpha channel goes only with drop. The result is also the
    // incoming channel count, which strip_filler_plain multiplies into its input stride.
    const uint32_t ct = ri->color_type;
    if ((ct == DALK_COLOR_TYPE_RGB || (ct == DALK_COLOR_TYPE_RGB_ALPHA && drop)) &&
        ri->channels == 4)
        return 4;
    if ((ct == DALK_COLOR_TYPE_GRAY || (ct == DALK_COLOR_TYPE_GRAY_ALPHA && drop)) &&
        ri->channels == 2)
        return 2;
    return 0;
}

}  // namespace

// Widens the row in place, so the buffer must hold the row at its new width. Each loop runs from
// the last pixel back, because output pixel i starts at or after input pixel i and would otherwise
// cover samples still to be read.
void add_filler_row(dalk_row_info *ri, uint8_t *row, uint32_t filler, uint32_t flags) {
    if (!takes_filler(ri)) return;
    const uint32_t n = ri->width;
    const uint8_t f = static_cast<uint8_t>(filler);
    const uint8_t fh = static_cast<uint8_t>(filler >> 8);
    const bool trailing = flags & DALK_FLAG_FILLER_TRAILING;
    const bool rgb = ri->color_type == DALK_COLOR_TYPE_RGB;
    if (ri->bit_depth == 8 && !rgb) {
        for (uint32_t i = n; i-- > 0;) {
            const uint8_t g = row[i];
            const uint8_t px[2] = {trailing ? g : f, trailing ? f : g};
            std::memcpy(row + size_t{i} * 2, px, 2);
        }
    } else if (ri->bit_depth == 8) {
        for (uint32_t i = n; i-- > 0;) {
            const uint8_t *in = row + size_t{i} * 3;
            // The pixel is gathered here first because input and output overlap near the row
            // start: pixel 1 is read from bytes 3 to 5 and written to bytes 4 to 7.
            uint8_t px[4];
            if (trailing) {
                px[0] = in[0], px[1] = in[1], px[2] = in[2], px[3] = f;
            } else {
                px[1] = in[0], px[2] = in[1], px[3] = in[2], px[0] = f;
            }
            store32(row + size_t{i} * 4, load32(px));
        }
    } else if (!rgb) {
        for (uint32_t i = n; i-- > 0;) {
            // The sample is loaded before the filler is stored: at pixel 0 a leading filler lands
            // on the very bytes the sample came from.
            const uint16_t g = load16(row + size_t{i} * 2);
            uint8_t *o = row + size_t{i} * 4;
            const uint8_t fill[2] = {f, fh};
            std::memcpy(o + (trailing ? 2 : 0), fill, 2);
            store16(o + (trailing ? 0 : 2), g);
        }
    } else {
        for (uint32_t i = n; i-- > 0;) {
            uint8_t px[8];
            const size_t at = trailing ? 0 : 2;
            std::memcpy(px + at, row + size_t{i} * 6, 6);
            px[trailing ? 6 : 0] = f;
            px[trailing ? 7 : 1] = fh;
            store64(row + size_t{i} * 8, load64(px));
        }
    }
    // Only the channel count grows; color_type stays grey or RGB, and strip_kind later recognises
    // a filler by that mismatch.
    set_format(ri, ri->bit_depth, ri->channels + 1u);
}

void add_filler_row_plain(dalk_row_info *ri, uint8_t *row, uint32_t filler, uint32_t flags) {
    if (!takes_filler(ri)) return;
    const uint32_t bytes = ri->bit_depth / 8;
    const uint32_t in_stride = ri->channels * bytes, out_stride = in_stride + bytes;
    const bool trailing = flags & DALK_FLAG_FILLER_TRAILING;
    // The filler sample is written low byte first, whatever the depth.
    const uint8_t fill[2] = {static_cast<uint8_t>(filler), static_cast<uint8_t>(filler >> 8)};
    for (uint32_t i = ri->width; i-- > 0;) {
        const uint8_t *in = row + size_t{i} * in_stride;
        uint8_t *out = row + size_t{i} * out_stride;
        uint8_t px[8];
        // For 16-bit RGB, bytes is 2 and in_stride 6: a leading filler takes bytes 0 and 1 with
        // colour in 2 to 7, a trailing one takes bytes 6 and 7 with colour in 0 to 5.
        const uint32_t colour_at = trailing ? 0 : bytes, fill_at = trailing ? in_stride : 0;
        for (uint32_t k = 0; k < in_stride; ++k) px[colour_at + k] = in[k];
        for (uint32_t k = 0; k < bytes; ++k) px[fill_at + k] = fill[k];
        for (uint32_t k = 0; k < out_stride; ++k) out[k] = px[k];
    }
    set_format(ri, ri->bit_depth, ri->channels + 1u);
}

// Narrows the row in place, front to back, since each output pixel starts at or before its input
// pixel.
void strip_filler(dalk_row_info *ri, uint8_t *row, uint32_t flags) {
    const bool drop = flags & DALK_FLAG_STRIP_ALPHA;
    const bool trailing = flags & DALK_FLAG_FILLER_TRAILING;
    const uint32_t kind = strip_kind(ri, drop);
    const uint32_t n = ri->width;
    bool stripped = true;
    if (kind == 4 && ri->bit_depth == 8) {
        // Pixel i is loaded before the store at 3i, which ends below pixel
        // i + 1.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t v = load32(row + size_t{i} * 4);
            // A leading filler is the first byte in memory, which is the low byte of a
            // little-endian word and the high byte otherwise. The shift pushes it out and moves
            // the three colour bytes to the front.
            const uint32_t rgb = trailing ? v : little_endian ? v >> 8 : v << 8;
            store32(row + size_t{i} * 3, rgb);
        }
    } else if (kind == 4 && ri->bit_depth == 16) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t v = load64(row + size_t{i} * 8);
            const uint64_t rgb = trailing ? v : little_endian ? v >> 16 : v << 16;
            store64(row + size_t{i} * 6, rgb);
        }
    } else if (kind == 2 && ri->bit_depth == 8) {
        keep_even_bytes(row, row + (trailing ? 0 : 1), n);
    } else if (kind == 2 && ri->bit_depth == 16) {
        for (uint32_t i = 0; i < n; ++i)
            store16(row + size_t{i} * 2, load16(row + size_t{i} * 4 + (trailing ? 0 : 2)));
    } else {
        stripped = false;
    }
    if (stripped) set_format(ri, ri->bit_depth, ri->channels - 1u);
    // Runs whether or not a channel was removed, and only after strip_kind has looked at the alpha
    // bit.
    if (drop) ri->color_type &= static_cast<uint8_t>(~DALK_COLOR_MASK_ALPHA);
}

void strip_filler_plain(dalk_row_info *ri, uint8_t *row, uint32_t flags) {
    const bool drop = flags & DALK_FLAG_STRIP_ALPHA;
    const bool trailing = flags & DALK_FLAG_FILLER_TRAILING;
    const uint32_t kind = strip_kind(ri, drop);
    if (kind != 0 && (ri->bit_depth == 8 || ri->bit_depth == 16)) {
        const uint32_t bytes = ri->bit_depth / 8;
        const uint32_t in_stride = kind * bytes, out_stride = in_stride - bytes;
        // With leading filler in 16-bit RGBA, pixel 1 moves from bytes 10 to 15 down to 6 to 11;
        // reads stay at or ahead of writes, so copying forwards loses nothing.
        const uint32_t skip = trailing ? 0 : bytes;
        for (uint32_t i = 0; i < ri->width; ++i)
            for (uint32_t k = 0; k < out_stride; ++k)
                row[size_t{i} * out_stride + k] = row[size_t{i} * in_stride + skip + k];
        set_format(ri, ri->bit_depth, ri->channels - 1u);
    }
    if (drop) ri->color_type &= static_cast<uint8_t>(~DALK_COLOR_MASK_ALPHA);
}

}  // namespace dalk
