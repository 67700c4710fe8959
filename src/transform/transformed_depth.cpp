// The widest pixel the requested transformations can make of the file's
// pixels: the reader sizes its row buffers from it, and the pipeline checks
// its rows against it.
#include "transform/transform.hpp"

namespace dalk {

uint32_t max_transformed_pixel_depth(const dalk_struct *ctx) {
    const uint32_t t = ctx->transformations;
    const uint8_t ct = ctx->geom.color_type;
    uint32_t d = ctx->geom.pixel_depth;

    if ((t & DALK_XF_PACK_PIXELS) && ctx->geom.bit_depth < 8) d = 8;
    if (t & DALK_XF_EXPAND) {
        if (ct == DALK_COLOR_TYPE_PALETTE) {
            d = ctx->xf.trans_count ? 32 : 24;
        } else if (ct == DALK_COLOR_TYPE_GRAY) {
            if (d < 8) d = 8;
            if (ctx->xf.trans_count) d *= 2;
        } else if (ct == DALK_COLOR_TYPE_RGB && ctx->xf.trans_count) {
            d = d * 4 / 3;
        }
    }
    if (t & DALK_XF_FILLER) {
        if (ct == DALK_COLOR_TYPE_PALETTE)
            d = 32;
        else if (ct == DALK_COLOR_TYPE_GRAY)
            d = d <= 8 ? 16 : 32;
        else if (ct == DALK_COLOR_TYPE_RGB)
            d = d <= 32 ? 32 : 64;
    }
    if (t & DALK_XF_GRAY_TO_RGB) {
        if ((ctx->xf.trans_count && (t & DALK_XF_EXPAND)) || (t & DALK_XF_FILLER) ||
            ct == DALK_COLOR_TYPE_GRAY_ALPHA)
            d = d <= 16 ? 32 : 64;
        else if (d <= 8)
            d = ct == DALK_COLOR_TYPE_RGB_ALPHA ? 32 : 24;
        else
            d = ct == DALK_COLOR_TYPE_RGB_ALPHA ? 64 : 48;
    }
    if (t & DALK_XF_USER) {
        // A callback that declares only one of depth and channels keeps the
        // other as the pipeline left it: assume the widest (16 bits, 4
        // channels) rather than the product with 0, which would leave the
        // row buffer too small for what the callback writes.
        uint32_t ud = ctx->user_xf.user_result_depth, uc = ctx->user_xf.user_result_channels;
        if (ud != 0 || uc != 0) {
            if (ud == 0) ud = 16;
            if (uc == 0) uc = 4;
            if (ud * uc > d) d = ud * uc;
        }
    }
    return d;
}

}  // namespace dalk
