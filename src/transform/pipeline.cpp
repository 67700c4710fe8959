// The read row pipeline: a fixed sequence of in-place operations taking the
// row in row_buffer + 1 from the file's format to the caller's, each guarded
// by its request and each keeping row_info up to date.
//
// Departures from a literal reading of the requests, mirrored by
// update_output_format so that the record always announces these rows:
//  - Palette images that are composited already carry the composited
//    colours in their palette (preparation), so their rows expand without
//    the tRNS alpha and are not composited again: each pixel is blended
//    exactly once.
//  - Palette images that are shifted had their palette shifted; the
//    expanded rows are not shifted a second time.
//  - Grey-to-RGB runs late (after inversion, shifting and dithering, which
//    treat grey rows specially) unless a colour background needs colour
//    rows for compositing. Rows replicated early are inverted and shifted as
//    the grey they came from. Grey below 8 bits is spread to 8 bits first.
//  - With a colour-to-grey conversion requested, grey-to-RGB does nothing.
//  - Rows converted to grey with gamma requested come out of the conversion
//    corrected (in linear light); they are neither corrected again nor
//    matched against the tRNS colour of the colour pixels they were.
//  - After the user callback the row must still fit its buffer.
#include <cstdio>

#include "transform/transform.hpp"

namespace dalk {

namespace {

// Stands in for a missing tRNS array of a palette image that has a tRNS
// count: with no entries every index is opaque.
constexpr uint8_t no_alpha_entries[1] = {255};

// Inverts the colour samples of a row that was grey (and replicated early),
// leaving its alpha alone, as invert_gray would have done on the grey row.
void invert_replicated_gray(dalk_row_info *ri, uint8_t *row) {
    const bool alpha = ri->color_type & DALK_COLOR_MASK_ALPHA;
    const uint32_t bytes = ri->bit_depth / 8;  // per sample
    if (bytes == 0) return;
    const uint32_t colour = 3 * bytes, stride = alpha ? 4 * bytes : colour;
    uint8_t *p = row;
    for (uint32_t i = 0; i < ri->width; ++i, p += stride)
        for (uint32_t k = 0; k < colour; ++k) p[k] = static_cast<uint8_t>(~p[k]);
}

// Grey at 1, 2 or 4 bits spread to 8, scaled as the expansion scales it.
void spread_low_gray(dalk_row_info *ri, uint8_t *row) {
    if (ri->color_type == DALK_COLOR_TYPE_GRAY && ri->bit_depth < 8)
        expand_pixels(ri, row, nullptr);
}

// The row buffer holds at least a full-width row of the widest format the
// requests can give (prepare_rows).
uint64_t row_capacity(const dalk_struct *ctx) {
    return rowbytes_for_64(ctx->geom.width, max_transformed_pixel_depth(ctx));
}

void run_user_transform(dalk_struct *ctx, dalk_row_info *ri, uint8_t *row) {
    if (ctx->user_xf.read_transform_fn != nullptr) ctx->user_xf.read_transform_fn(ctx, ri, row);
    if (ctx->user_xf.user_result_depth != 0) ri->bit_depth = ctx->user_xf.user_result_depth;
    if (ctx->user_xf.user_result_channels != 0) ri->channels = ctx->user_xf.user_result_channels;
    const uint32_t pixel_depth = uint32_t{ri->bit_depth} * ri->channels;
    // The callback may have rewritten the row description; what it claims
    // must describe a row inside the buffer, or the rows placed into the
    // caller's memory would run past it. Row sizes are exact (a 12-bit
    // pixel takes one and a half bytes).
    const uint64_t rowbytes = rowbytes_for_64(ri->width, pixel_depth);
    if (pixel_depth > 255 || rowbytes > row_capacity(ctx))
        dalk_error(ctx, "User transform widened the row beyond its buffer");
    ri->pixel_depth = static_cast<uint8_t>(pixel_depth);
    ri->rowbytes = static_cast<uint32_t>(rowbytes);
}

}  // namespace

void transform_row(dalk_struct *ctx) {
    if (ctx->rows.row_buffer == nullptr) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "NULL row buffer for row %ld, pass %d",
                      static_cast<long>(ctx->geom.row_number), static_cast<int>(ctx->geom.pass));
        dalk_error(ctx, msg);
    }
    transform_row_at(ctx, &ctx->geom.row_info, ctx->rows.row_buffer + 1);
}

void transform_row_at(dalk_struct *ctx, dalk_row_info *ri, uint8_t *row) {
    const uint32_t xf = ctx->transformations;
    const bool palette_image = ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE;
    bool replicated_early = false;

    if (xf & DALK_XF_EXPAND) {
        if (ri->color_type == DALK_COLOR_TYPE_PALETTE) {
            const uint8_t *alpha = nullptr;
            uint32_t alpha_count = 0;
            if (ctx->xf.trans_count != 0 && !(xf & DALK_XF_COMPOSITE)) {
                alpha = ctx->xf.palette_alpha;
                alpha_count = alpha != nullptr ? ctx->xf.trans_count : 0;
                if (alpha == nullptr) alpha = no_alpha_entries;
            }
            expand_palette(ri, row, ctx->xf.palette,
                           ctx->xf.palette != nullptr ? ctx->xf.palette_count : 0, alpha,
                           alpha_count);
        } else {
            expand_pixels(ri, row, ctx->xf.trans_count != 0 ? &ctx->xf.transparent_value : nullptr);
        }
    }
    if (ctx->flags & DALK_FLAG_STRIP_ALPHA)
        strip_filler(ri, row, DALK_FLAG_STRIP_ALPHA | DALK_FLAG_FILLER_TRAILING);
    // Rows converted from colour to grey: their tRNS colour no longer
    // describes them, and with gamma requested they are gamma-corrected
    // already (gray_conversion_encodes).
    bool converted = false, encoded = false;
    if (xf & gray_convert_bits) {
        const bool colour = (ri->color_type & DALK_COLOR_MASK_COLOR) != 0;
        const int nongray = rgb_to_gray_row(ctx, ri, row);
        converted = colour && !(ri->color_type & DALK_COLOR_MASK_COLOR);
        encoded = converted && gray_conversion_encodes(ctx, ri->bit_depth);
        if (nongray) {
            ctx->xf.rgb_to_gray_status = 1;
            const uint32_t action = xf & gray_convert_bits;
            if (action == DALK_XF_GRAY_CONVERT_WARN)
                dalk_warning(ctx, "dalk_do_rgb_to_gray found nongray pixel");
            else if (action == DALK_XF_GRAY_CONVERT_ERROR)
                dalk_error(ctx, "dalk_do_rgb_to_gray found nongray pixel");
        }
    }
    if (gray_to_rgb_early(ctx) && !(ri->color_type & DALK_COLOR_MASK_COLOR)) {
        gray_to_rgb_row(ri, row);
        replicated_early = (ri->color_type & DALK_COLOR_MASK_COLOR) != 0;
    }
    const bool composited =
        (xf & DALK_XF_COMPOSITE) && !palette_image &&
        (ctx->xf.trans_count != 0 || (ctx->geom.color_type & DALK_COLOR_MASK_ALPHA));
    if (composited) {
        // Expanded rows carry their tRNS as alpha (or had it stripped on
        // request); the tRNS colour, in the file's sample scale, no longer
        // describes them.
        // Nor does it describe colour rows turned grey: compared with their
        // grey samples (as a zero grey level) it would take black pixels
        // for transparent ones.
        const bool trns_colour = ctx->xf.trans_count != 0 && !(xf & DALK_XF_EXPAND) && !converted;
        const dalk_color16 *key = trns_colour ? &ctx->xf.transparent_value : nullptr;
        // A grey image replicated to RGB for a colour background still has
        // its transparent colour as a grey level only: compare the
        // replicated samples with that grey.
        dalk_color16 grey_key;
        if (key != nullptr && replicated_early) {
            grey_key = *key;
            grey_key.red = grey_key.green = grey_key.blue = key->gray;
            key = &grey_key;
        }
        if (encoded)
            // Already in the output encoding: blend there, with the
            // background in the same encoding, and correct nothing again.
            composite_row(ri, row, key, &ctx->gamma.background, &ctx->gamma.background, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, ctx->gamma.gamma_16_shift);
        else
            composite_row(ri, row, key, &ctx->gamma.background, &ctx->gamma.background_linear,
                          ctx->gamma.gamma_8, ctx->gamma.gamma_8_from_linear,
                          ctx->gamma.gamma_8_to_linear, ctx->gamma.gamma_16,
                          ctx->gamma.gamma_16_from_linear, ctx->gamma.gamma_16_to_linear,
                          ctx->gamma.gamma_16_shift);
    }
    // Palette images had their palette corrected instead; compositing
    // applies gamma itself.
    if ((xf & DALK_XF_GAMMA) && !composited && !palette_image && !encoded)
        gamma_row(ri, row, ctx->gamma.gamma_8, ctx->gamma.gamma_16, ctx->gamma.gamma_16_shift);
    if (xf & DALK_XF_REDUCE_16) ctx->kernels.reduce_16_row(ri, row);
    if (xf & DALK_XF_DITHER) {
        dither_row(ri, row, ctx->dither.rgb_to_index, ctx->dither.index_remap);
        if (ri->rowbytes == 0) dalk_error(ctx, "dalk_do_dither returned rowbytes=0");
    }
    if (xf & DALK_XF_INVERT_GRAY) {
        if (replicated_early)
            invert_replicated_gray(ri, row);
        else
            invert_gray(ri, row);
    }
    if ((xf & DALK_XF_SHIFT) && !palette_image) {
        if (replicated_early) {
            dalk_sig_bits bits = ctx->xf.true_bits;
            bits.red = bits.green = bits.blue = bits.gray;
            unshift_row(ri, row, &bits);
        } else {
            unshift_row(ri, row, &ctx->xf.true_bits);
        }
    }
    if (xf & DALK_XF_PACK_PIXELS) unpack_row(ri, row);
    if (xf & DALK_XF_SWAP_RED_BLUE) swap_red_blue(ri, row);
    const bool replicate_late =
        gray_to_rgb_wanted(ctx) && !(ri->color_type & DALK_COLOR_MASK_COLOR);
    // Spread before the pack swap, which would otherwise reorder pixels the
    // spreading reads in file order (the output is 8 bits anyway).
    if (replicate_late) spread_low_gray(ri, row);
    if (xf & DALK_XF_PACK_SWAP) pack_swap(ri, row);
    if (replicate_late) gray_to_rgb_row(ri, row);
    if (xf & DALK_XF_FILLER) add_filler_row(ri, row, ctx->xf.filler_value, ctx->flags);
    if (xf & DALK_XF_INVERT_ALPHA) invert_alpha_row(ri, row);
    if (xf & DALK_XF_SWAP_ALPHA) swap_alpha_row(ri, row);
    if (xf & DALK_XF_SWAP_16) swap_16(ri, row);
    if (xf & DALK_XF_USER) run_user_transform(ctx, ri, row);
}

}  // namespace dalk
