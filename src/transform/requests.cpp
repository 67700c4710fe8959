// Transformation requests. Each records the caller's choice in the context;
// nothing is computed until the image starts. Requests that depend on the
// image read the context's copy of the header, so they belong after
// dalk_read_info. A null context is ignored, as by every other call.
#include "transform/transform.hpp"

namespace {

constexpr int32_t default_red_weight = 6968;     // of 32768
constexpr int32_t default_green_weight = 23434;  // blue gets the rest: 2366

}  // namespace

namespace dalk {

// The row buffers are sized, and the tables built, from the requests in
// force when the rows are prepared (dalk_read_update_info,
// dalk_start_read_image or the first row; a writer's first row). A later
// request would make rows outgrow what dalk_get_rowbytes announced and the
// buffers hold, so it is ignored with a warning.
bool request_too_late(dalk_struct *ctx) {
    if (!(ctx->flags & DALK_FLAG_ROWS_READY) && ctx->rows.row_buffer == nullptr) return false;
    dalk_warning(ctx, "Transformation request after the rows were prepared, ignored");
    return true;
}

}  // namespace dalk

using dalk::request_too_late;

void dalk_set_bgr(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_SWAP_RED_BLUE;
}

void dalk_set_swap_alpha(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_SWAP_ALPHA;
}

void dalk_set_invert_alpha(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_INVERT_ALPHA;
}

void dalk_set_invert_mono(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_INVERT_GRAY;
}

// The aliases are not narrower than dalk_set_expand: one bit covers palette,
// low grey depths and tRNS alike.
void dalk_set_expand(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_EXPAND;
}

void dalk_set_gray_1_2_4_to_8(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_EXPAND;
}

void dalk_set_palette_to_rgb(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_EXPAND;
}

void dalk_set_tRNS_to_alpha(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_EXPAND;
}

void dalk_set_gray_to_rgb(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_GRAY_TO_RGB;
}

void dalk_set_strip_16(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_REDUCE_16;
}

// A flag rather than a transformation bit, so that the row driver runs.
void dalk_set_strip_alpha(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->flags |= DALK_FLAG_STRIP_ALPHA;
}

void dalk_set_swap(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    if (ctx->geom.bit_depth == 16) ctx->transformations |= DALK_XF_SWAP_16;
}

void dalk_set_packing(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    if (ctx->geom.bit_depth < 8) {
        ctx->transformations |= DALK_XF_PACK_PIXELS;
        ctx->geom.caller_bit_depth = 8;
    }
}

void dalk_set_packswap(dalk_struct *ctx) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    if (ctx->geom.bit_depth < 8) ctx->transformations |= DALK_XF_PACK_SWAP;
}

void dalk_set_shift(dalk_struct *ctx, const dalk_sig_bits *true_bits) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_SHIFT;
    // A null record would be a caller fault; the bit alone then shifts by
    // nothing (every channel unshifted, see unshift_row).
    if (true_bits != nullptr) ctx->xf.true_bits = *true_bits;
}

int dalk_set_interlace_handling(dalk_struct *ctx) {
    if (ctx == nullptr) return 1;
    // Late, the request is refused, but the count stays true: an
    // interlaced image has 7 passes either way.
    if (ctx->geom.interlaced && !(ctx->transformations & DALK_XF_DEINTERLACE) &&
        request_too_late(ctx))
        return 7;
    if (ctx->geom.interlaced) {
        ctx->transformations |= DALK_XF_DEINTERLACE;
        return 7;
    }
    return 1;
}

void dalk_set_filler(dalk_struct *ctx, uint32_t filler, int placement) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    ctx->transformations |= DALK_XF_FILLER;
    // Only the low byte is kept: the 16-bit filler sample always has a zero
    // high byte.
    ctx->xf.filler_value = static_cast<uint16_t>(filler & 0xff);
    if (placement == DALK_FILLER_TRAILING)
        ctx->flags |= DALK_FLAG_FILLER_TRAILING;
    else
        ctx->flags &= ~DALK_FLAG_FILLER_TRAILING;
    // For a writer: the caller's rows carry the extra channel.
    if (ctx->geom.color_type == DALK_COLOR_TYPE_RGB)
        ctx->geom.caller_channels = 4;
    else if (ctx->geom.color_type == DALK_COLOR_TYPE_GRAY && ctx->geom.bit_depth >= 8)
        ctx->geom.caller_channels = 2;
}

void dalk_set_add_alpha(dalk_struct *ctx, uint32_t filler, int placement) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    dalk_set_filler(ctx, filler, placement);
    ctx->transformations |= DALK_XF_ADD_ALPHA;
}

void dalk_set_user_transform_info(dalk_struct *ctx, void *user_transform_ptr,
                                  int user_transform_depth, int user_transform_channels) {
    if (ctx == nullptr) return;
    ctx->user_xf.user_transform_ptr = user_transform_ptr;
    // The pointer may change at any time; the row format it declares only
    // until the rows are prepared.
    if ((user_transform_depth != ctx->user_xf.user_result_depth ||
         user_transform_channels != ctx->user_xf.user_result_channels) &&
        request_too_late(ctx))
        return;
    ctx->user_xf.user_result_depth = static_cast<uint8_t>(user_transform_depth);
    ctx->user_xf.user_result_channels = static_cast<uint8_t>(user_transform_channels);
}

void *dalk_get_user_transform_ptr(const dalk_struct *ctx) {
    if (ctx == nullptr) return nullptr;
    return ctx->user_xf.user_transform_ptr;
}

void dalk_set_read_user_transform_fn(dalk_struct *ctx,
                                     dalk_user_transform_fn read_user_transform_fn) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    // A null callback is kept as is: the bit still makes the output format
    // honour the declared depth and channels.
    ctx->transformations |= DALK_XF_USER;
    ctx->user_xf.read_transform_fn = read_user_transform_fn;
}

void dalk_set_gamma(dalk_struct *ctx, double screen_gamma, double file_gamma) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    const double product = screen_gamma * file_gamma - 1.0;
    const bool changes = product > 0.05 || product < -0.05;
    // Alpha and palette images are requested even when the correction is
    // the identity: the compositing and palette steps rely on the tables.
    if (changes || (ctx->geom.color_type & DALK_COLOR_MASK_ALPHA) ||
        ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE)
        ctx->transformations |= DALK_XF_GAMMA;
    ctx->gamma.file_gamma = static_cast<float>(file_gamma);
    ctx->gamma.screen_gamma = static_cast<float>(screen_gamma);
}

void dalk_set_background(dalk_struct *ctx, const dalk_color16 *background_color,
                         int background_gamma_code, int need_expand, double background_gamma) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    if (background_gamma_code == DALK_BG_GAMMA_UNSET) {
        dalk_warning(ctx, "Application must supply a known background gamma");
        return;
    }
    // Without a colour there is nothing to composite over; asking for it
    // is a caller fault that must not dereference null.
    if (background_color == nullptr) return;
    ctx->transformations |= DALK_XF_COMPOSITE;
    ctx->gamma.background = *background_color;
    ctx->gamma.background_gamma_kind = static_cast<uint8_t>(background_gamma_code);
    ctx->gamma.background_gamma_value = static_cast<float>(background_gamma);
    if (need_expand) {
        ctx->transformations |= DALK_XF_COMPOSITE_EXPANDED;
        if (!(ctx->geom.color_type & DALK_COLOR_MASK_COLOR)) ctx->mode |= DALK_MODE_GRAY_BACKGROUND;
    } else if (background_color->red == background_color->green &&
               background_color->red == background_color->blue) {
        ctx->mode |= DALK_MODE_GRAY_BACKGROUND;
    }
}

void dalk_set_rgb_to_gray_fixed(dalk_struct *ctx, int error_action, int32_t red, int32_t green) {
    if (ctx == nullptr || request_too_late(ctx)) return;
    switch (error_action) {
        case DALK_GRAY_ACTION_SILENT:
            ctx->transformations |= DALK_XF_GRAY_CONVERT_ERROR | DALK_XF_GRAY_CONVERT_WARN;
            break;
        case DALK_GRAY_ACTION_WARN:
            ctx->transformations |= DALK_XF_GRAY_CONVERT_WARN;
            break;
        case DALK_GRAY_ACTION_ERROR:
            ctx->transformations |= DALK_XF_GRAY_CONVERT_ERROR;
            break;
        default:
            break;
    }
    if (ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE) ctx->transformations |= DALK_XF_EXPAND;

    uint32_t wr = default_red_weight, wg = default_green_weight;
    if (red >= 0 && green >= 0) {
        // Summed in 64 bits: two large weights must not wrap into range.
        if (int64_t{red} + green > 99999) {
            dalk_warning(ctx, "ignoring out of range rgb_to_gray coefficients");
        } else {
            wr = static_cast<uint32_t>(red) * 32768u / 100000u;
            wg = static_cast<uint32_t>(green) * 32768u / 100000u;
        }
    }
    ctx->xf.gray_weight_red = static_cast<uint16_t>(wr);
    ctx->xf.gray_weight_green = static_cast<uint16_t>(wg);
    // The three always sum to 32768, so a grey pixel converts to itself.
    ctx->xf.gray_weight_blue = static_cast<uint16_t>(32768u - wr - wg);
}

void dalk_set_rgb_to_gray(dalk_struct *ctx, int error_action, double red, double green) {
    if (ctx == nullptr) return;
    // Through single precision first, as the weights were always held.
    const auto fixed = [](double w) {
        double v = static_cast<double>(static_cast<float>(w)) * 100000.0 + 0.5;
        // Out-of-range weights become a negative value (the defaults) rather
        // than an undefined conversion.
        if (!(v > -2147483648.0 && v < 2147483647.0)) return int32_t{-1};
        return static_cast<int32_t>(v);
    };
    dalk_set_rgb_to_gray_fixed(ctx, error_action, fixed(red), fixed(green));
}

void dalk_build_grayscale_palette(int bit_depth, dalk_palette_entry *palette) {
    if (palette == nullptr) return;
    uint32_t count, step;
    switch (bit_depth) {
        case 1:
            count = 2, step = 255;
            break;
        case 2:
            count = 4, step = 85;
            break;
        case 4:
            count = 16, step = 17;
            break;
        case 8:
            count = 256, step = 1;
            break;
        default:
            return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * step);
        palette[i] = {v, v, v};
    }
}
