// The format the rows will have after the requested transformations,
// written into the information record so that the caller can size its rows.
//
// The steps follow the row pipeline (pipeline.cpp) and must agree with it
// exactly: a record that announced fewer bytes than the rows have would let
// the rows overrun the caller's buffers. Where the pipeline departs from the
// plain reading of the requests, the same departure is made here:
//  - grey below 8 bits with grey-to-RGB is spread to 8 bits before it is
//    replicated (the replication works on whole samples only);
//  - grey-to-RGB together with a colour-to-grey conversion leaves the rows
//    grey, as reported;
//  - dithering applies only to rows that are colour when it runs, which
//    excludes rows already converted to grey and grey rows replicated late;
//  - a filler is added only to rows of 8 or 16 bits;
//  - the user callback's declared depth and channels are what the rows get,
//    smaller or larger.
#include "transform/transform.hpp"

namespace {

int32_t gamma_to_fixed(float gamma) {
    const double scaled = static_cast<double>(gamma) * 100000.0 + 0.5;
    if (!(scaled > -2147483648.0)) return INT32_MIN;  // also NaN
    if (scaled >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(scaled);
}

}  // namespace

namespace dalk {

void update_output_format(dalk_struct *ctx, dalk_info *info) {
    const uint32_t xf = ctx->transformations;
    uint32_t ct = info->color_type;
    uint32_t bd = info->bit_depth;
    const bool trns = ctx->xf.trans_count != 0;

    if (xf & DALK_XF_EXPAND) {
        if (ct == DALK_COLOR_TYPE_PALETTE) {
            ct = trns ? DALK_COLOR_TYPE_RGB_ALPHA : DALK_COLOR_TYPE_RGB;
            bd = 8;
        } else {
            if (trns) ct |= DALK_COLOR_MASK_ALPHA;
            if (bd < 8) bd = 8;
        }
        info->trans_count = 0;
    }
    if (xf & DALK_XF_COMPOSITE) {
        ct &= ~uint32_t{DALK_COLOR_MASK_ALPHA};
        info->trans_count = 0;
        info->background = ctx->gamma.background;
    }
    if (xf & DALK_XF_GAMMA) {
        info->gamma = ctx->gamma.file_gamma;
        info->gamma_fixed = gamma_to_fixed(ctx->gamma.file_gamma);
    }
    const uint32_t bd_when_replicated_early = bd;
    if ((xf & DALK_XF_REDUCE_16) && bd == 16) bd = 8;
    if (xf & DALK_XF_DITHER) {
        const bool converted_to_gray = (xf & gray_convert_bits) != 0;
        const bool colour_row =
            (ct == DALK_COLOR_TYPE_RGB || ct == DALK_COLOR_TYPE_RGB_ALPHA) && !converted_to_gray;
        const bool replicated = gray_to_rgb_early(ctx) && !(ct & DALK_COLOR_MASK_COLOR) &&
                                bd_when_replicated_early >= 8;
        if ((colour_row || replicated) && ctx->dither.rgb_to_index != nullptr && bd == 8)
            ct = DALK_COLOR_TYPE_PALETTE;
    }
    if ((xf & DALK_XF_PACK_PIXELS) && bd < 8) bd = 8;
    if (xf & DALK_XF_GRAY_TO_RGB) {
        if (gray_to_rgb_wanted(ctx) && !(ct & DALK_COLOR_MASK_COLOR) && bd < 8) bd = 8;
        ct |= DALK_COLOR_MASK_COLOR;
    }
    if (xf & gray_convert_bits) ct &= ~uint32_t{DALK_COLOR_MASK_COLOR};

    uint32_t channels = ((ct & DALK_COLOR_MASK_COLOR) && ct != DALK_COLOR_TYPE_PALETTE) ? 3 : 1;
    if (ctx->flags & DALK_FLAG_STRIP_ALPHA) ct &= ~uint32_t{DALK_COLOR_MASK_ALPHA};
    if (ct & DALK_COLOR_MASK_ALPHA) ++channels;
    if ((xf & DALK_XF_FILLER) && (ct == DALK_COLOR_TYPE_GRAY || ct == DALK_COLOR_TYPE_RGB) &&
        bd >= 8) {
        ++channels;
        if (xf & DALK_XF_ADD_ALPHA) ct |= DALK_COLOR_MASK_ALPHA;
    }
    if (xf & DALK_XF_USER) {
        if (ctx->user_xf.user_result_depth != 0) bd = ctx->user_xf.user_result_depth;
        if (ctx->user_xf.user_result_channels != 0) channels = ctx->user_xf.user_result_channels;
    }

    const uint32_t pixel_depth = channels * bd;
    // Only a user callback's declared format can get here; the row
    // description could not hold it.
    if (pixel_depth > 255) dalk_error(ctx, "User transform depth and channels are too large");
    info->color_type = static_cast<uint8_t>(ct);
    info->bit_depth = static_cast<uint8_t>(bd);
    info->channels = static_cast<uint8_t>(channels);
    info->pixel_depth = static_cast<uint8_t>(pixel_depth);
    const uint64_t rowbytes = rowbytes_for_64(info->width, pixel_depth);
    // As for the header: 0 when the row size does not fit.
    info->rowbytes = rowbytes > UINT32_MAX ? 0 : static_cast<uint32_t>(rowbytes);
}

}  // namespace dalk
