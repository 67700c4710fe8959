// Write transformations: each row from the caller's format back to the
// file's, in place and before filtering. pack_swap, swap_16, swap_red_blue
// and invert_gray, which serve the reader too, live with the read
// transformations (transform/swap.cpp, transform/invert.cpp).
//
// The operations trust the row description for the kind of pixels but never
// step beyond its rowbytes where the stride comes from the colour type, so a
// description a row callback left inconsistent cannot lead them outside the
// row.
#include <cstring>

#include "transform/row_ops.hpp"
#include "transform/transform.hpp"
#include "write/write.hpp"

namespace {

using dalk::rowops::invert_bytes;
using dalk::rowops::pixels_within;

// The shift of one channel: v << j (or v >> -j) for j = start,
// start - step, ... while j > -step. A channel with no significant bits, or
// with at least as many as its depth, is left as it is: a count of 0 would
// never end the loop, and a count above the depth would shift the sample's
// top bits out.
struct channel_shift {
    int start;
    int step;  // 0: unshifted
};

channel_shift shift_for(uint32_t depth, uint32_t bits) {
    if (bits == 0 || bits >= depth) return {0, 0};
    return {static_cast<int>(depth - bits), static_cast<int>(bits)};
}

inline uint32_t shifted(uint32_t v, channel_shift c, uint32_t right_mask) {
    uint32_t out = 0;
    for (int j = c.start; j > -c.step; j -= c.step) out |= j > 0 ? v << j : (v >> -j) & right_mask;
    return out;
}

void check_user_row(dalk_struct *ctx, const dalk_row_info *ri) {
    const uint64_t room = ctx->rows.row_buffer_size != 0 ? ctx->rows.row_buffer_size - 1u : 0;
    const uint64_t by_pixels = dalk::rowbytes_for_64(ri->width, ri->pixel_depth);
    const uint64_t by_samples =
        dalk::rowbytes_for_64(ri->width, uint32_t{ri->channels} * uint32_t{ri->bit_depth});
    if (ri->rowbytes > room || by_pixels > room || by_samples > room)
        dalk_error(ctx, "User transform widened the row beyond its buffer");
}

}  // namespace

namespace dalk {

void write_transform_row(dalk_struct *ctx) {
    if (ctx->rows.row_buffer == nullptr) dalk_error(ctx, "NULL row buffer");
    uint8_t *row = ctx->rows.row_buffer + 1;
    dalk_row_info *ri = &ctx->geom.row_info;
    const uint32_t xf = ctx->transformations;

    if ((xf & DALK_XF_USER) && ctx->user_xf.write_transform_fn != nullptr) {
        ctx->user_xf.write_transform_fn(ctx, ri, row);
        // The callback has the row buffer to itself; whatever it claims now
        // must lie inside it, or every later step would run past it.
        check_user_row(ctx, ri);
    }
    if (xf & DALK_XF_FILLER) strip_filler(ri, row, ctx->flags & DALK_FLAG_FILLER_TRAILING);
    if (xf & DALK_XF_PACK_SWAP) pack_swap(ri, row);
    if (xf & DALK_XF_PACK_PIXELS) pack_row(ri, row, ctx->geom.bit_depth);
    if (xf & DALK_XF_SWAP_16) swap_16(ri, row);
    // The samples are put in the file's order (alpha last, red first)
    // before the steps that find channels by position: the shift takes each
    // channel's own significant bits and the alpha inversion the last
    // sample, which on alpha-first or BGR rows would be the wrong ones. Run
    // alone, each step gives the same result in either order.
    if (xf & DALK_XF_SWAP_ALPHA) move_alpha_after_color(ri, row);
    if (xf & DALK_XF_SWAP_RED_BLUE) swap_red_blue(ri, row);
    if (xf & DALK_XF_SHIFT) shift_row(ri, row, &ctx->xf.true_bits);
    if (xf & DALK_XF_INVERT_ALPHA) invert_alpha_for_write(ri, row);
    if (xf & DALK_XF_INVERT_GRAY) invert_gray(ri, row);
}

void pack_row(dalk_row_info *ri, uint8_t *row, uint32_t bit_depth) {
    if (ri->bit_depth != 8 || ri->channels != 1) return;
    if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4) return;
    const uint32_t width = ri->width;
    const uint32_t per_byte = 8 / bit_depth;
    const uint32_t mask = (1u << bit_depth) - 1;
    uint32_t i = 0, o = 0;
    // Output byte o takes samples o * per_byte and on, never behind its own
    // position, so the row packs in place.
    for (; width - i >= per_byte; ++o) {
        uint32_t acc = 0;
        for (uint32_t k = 0; k < per_byte; ++k, ++i) {
            uint32_t v = bit_depth == 1 ? (row[i] != 0) : (row[i] & mask);
            acc = (acc << bit_depth) | v;
        }
        row[o] = static_cast<uint8_t>(acc);
    }
    if (i < width) {
        uint32_t acc = 0, k = 0;
        for (; i < width; ++i, ++k) {
            uint32_t v = bit_depth == 1 ? (row[i] != 0) : (row[i] & mask);
            acc = (acc << bit_depth) | v;
        }
        row[o] = static_cast<uint8_t>(acc << (bit_depth * (per_byte - k)));
    }
    ri->bit_depth = static_cast<uint8_t>(bit_depth);
    ri->pixel_depth = static_cast<uint8_t>(bit_depth * ri->channels);
    ri->rowbytes = rowbytes_for(width, ri->pixel_depth);
}

void shift_row(dalk_row_info *ri, uint8_t *row, const dalk_sig_bits *bits) {
    if (ri->color_type == DALK_COLOR_TYPE_PALETTE) return;
    const uint32_t depth = ri->bit_depth;
    channel_shift ch[4];
    uint32_t channels = 0;
    if (ri->color_type & DALK_COLOR_MASK_COLOR) {
        ch[channels++] = shift_for(depth, bits->red);
        ch[channels++] = shift_for(depth, bits->green);
        ch[channels++] = shift_for(depth, bits->blue);
    } else {
        ch[channels++] = shift_for(depth, bits->gray);
    }
    if (ri->color_type & DALK_COLOR_MASK_ALPHA) ch[channels++] = shift_for(depth, bits->alpha);
    bool any = false;
    for (uint32_t c = 0; c < channels; ++c) any |= ch[c].step != 0;
    if (!any) return;

    if (depth < 8) {
        // Every byte at once with gray's shift; right-shifted parts are
        // masked so that neighbouring samples do not mix.
        const channel_shift g = ch[0];
        uint32_t mask = 0xff;
        if (g.step == 1 && depth == 2) mask = 0x55;
        if (g.step == 3 && depth == 4) mask = 0x11;
        for (uint32_t i = 0; i < ri->rowbytes; ++i)
            row[i] = static_cast<uint8_t>(shifted(row[i], g, mask));
    } else if (depth == 8) {
        uint32_t samples = pixels_within(ri, channels) * channels;
        for (uint32_t i = 0, c = 0; i < samples; ++i) {
            if (ch[c].step != 0) row[i] = static_cast<uint8_t>(shifted(row[i], ch[c], 0xff));
            if (++c == channels) c = 0;
        }
    } else if (depth == 16) {
        uint32_t samples = pixels_within(ri, 2 * channels) * channels;
        for (uint32_t i = 0, c = 0; i < samples; ++i) {
            if (ch[c].step != 0) {
                uint32_t v = read_be_uint16(row + 2 * i);
                write_be_uint16(row + 2 * i, static_cast<uint16_t>(shifted(v, ch[c], 0xffff)));
            }
            if (++c == channels) c = 0;
        }
    }
}

void invert_alpha_for_write(dalk_row_info *ri, uint8_t *row) {
    static constexpr uint8_t rgba8[8] = {0, 0, 0, 0xff, 0, 0, 0, 0xff};
    static constexpr uint8_t rgba16[8] = {0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr uint8_t ga8[8] = {0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff};
    static constexpr uint8_t ga16[8] = {0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff};
    const uint8_t(*pattern)[8];
    uint32_t stride;
    if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 8) {
        pattern = &rgba8, stride = 4;
    } else if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 16) {
        pattern = &rgba16, stride = 8;
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 8) {
        pattern = &ga8, stride = 2;
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 16) {
        pattern = &ga16, stride = 4;
    } else {
        return;
    }
    // 255 - a is a ^ 0xff; the stride divides 8, so the pattern repeats.
    invert_bytes(row, pixels_within(ri, stride) * stride, *pattern);
}

void move_alpha_after_color(dalk_row_info *ri, uint8_t *row) {
    uint32_t stride, alpha_bytes;
    if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 8) {
        stride = 4, alpha_bytes = 1;
    } else if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 16) {
        stride = 8, alpha_bytes = 2;
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 8) {
        stride = 2, alpha_bytes = 1;
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 16) {
        stride = 4, alpha_bytes = 2;
    } else {
        return;
    }
    const uint32_t n = pixels_within(ri, stride);
    const uint32_t color_bytes = stride - alpha_bytes;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t *px = row + size_t{i} * stride;
        uint8_t a[2] = {px[0], px[1]};
        std::memmove(px, px + alpha_bytes, color_bytes);
        std::memcpy(px + color_bytes, a, alpha_bytes);
    }
}

void apply_intrapixel(dalk_row_info *ri, uint8_t *row) {
    if (ri->color_type != DALK_COLOR_TYPE_RGB && ri->color_type != DALK_COLOR_TYPE_RGB_ALPHA)
        return;
    const bool alpha = ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA;
    if (ri->bit_depth == 8) {
        const uint32_t stride = alpha ? 4 : 3;
        const uint32_t n = pixels_within(ri, stride);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *px = row + size_t{i} * stride;
            px[0] = static_cast<uint8_t>(px[0] - px[1]);
            px[2] = static_cast<uint8_t>(px[2] - px[1]);
        }
    } else if (ri->bit_depth == 16) {
        const uint32_t stride = alpha ? 8 : 6;
        const uint32_t n = pixels_within(ri, stride);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *px = row + size_t{i} * stride;
            uint32_t r = read_be_uint16(px), g = read_be_uint16(px + 2), b = read_be_uint16(px + 4);
            write_be_uint16(px, static_cast<uint16_t>(r - g));
            write_be_uint16(px + 4, static_cast<uint16_t>(b - g));
        }
    }
}

}  // namespace dalk
