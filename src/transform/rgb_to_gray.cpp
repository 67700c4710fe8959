// Colour rows to grey with fixed-point luminance weights (units of 1/32768,
// summing to 32768, so a grey pixel keeps its value). With the linear-light
// tables the weighting is done in linear light. Output goes forwards, one
// grey sample (and the alpha) per pixel.
//
// Weighted pixels leave the tables through gamma_X_from_linear, that is in
// the output encoding. With gamma correction requested that is the screen's
// encoding, so pixels that needed no weighting (equal samples) are brought
// there through the gamma table too, and the pipeline does not correct the
// row a second time (gray_conversion_encodes). Without the request the
// output encoding is the file's (no screen gamma) or within 5% of it.
#include "transform/transform.hpp"

namespace dalk {

namespace {

struct weights {
    uint32_t r, g, b;
    // The weights always sum to 32768, so the result fits the sample; the
    // limit only keeps table indices in range if they ever did not.
    uint32_t operator()(uint32_t red, uint32_t green, uint32_t blue, uint32_t max) const {
        uint32_t w = (r * red + g * green + b * blue) >> 15;
        return w < max ? w : max;
    }
};

int gray_8(const dalk_struct *ctx, const weights &w, uint32_t n, uint8_t *row, bool alpha) {
    const uint8_t *to_lin = ctx->gamma.gamma_8_to_linear;
    const uint8_t *from_lin = ctx->gamma.gamma_8_from_linear;
    const uint8_t *g8 = (ctx->transformations & DALK_XF_GAMMA) ? ctx->gamma.gamma_8 : nullptr;
    const uint32_t stride = alpha ? 4 : 3;
    const uint8_t *in = row;
    uint8_t *out = row;
    int nongray = 0;
    if (to_lin && from_lin) {
        for (uint32_t i = 0; i < n; ++i, in += stride) {
            const uint32_t r = to_lin[in[0]], g = to_lin[in[1]], b = to_lin[in[2]];
            const bool same = r == g && g == b;
            if (!same) nongray = 1;
            const uint8_t a = alpha ? in[3] : 0;
            if (same && !alpha)
                *out++ = g8 != nullptr ? g8[in[2]] : in[2];
            else
                *out++ = from_lin[w(r, g, b, 255)];
            if (alpha) *out++ = a;
        }
    } else {
        for (uint32_t i = 0; i < n; ++i, in += stride) {
            const uint32_t r = in[0], g = in[1], b = in[2];
            const bool same = r == g && g == b;
            if (!same) nongray = 1;
            const uint8_t a = alpha ? in[3] : 0;
            *out++ = static_cast<uint8_t>((same && !alpha) ? b : w(r, g, b, 255));
            if (alpha) *out++ = a;
        }
    }
    return nongray;
}

int gray_16(const dalk_struct *ctx, const weights &w, uint32_t n, uint8_t *row, bool alpha) {
    uint16_t *const *to_lin = ctx->gamma.gamma_16_to_linear;
    uint16_t *const *from_lin = ctx->gamma.gamma_16_from_linear;
    uint16_t *const *g16 = (ctx->transformations & DALK_XF_GAMMA) ? ctx->gamma.gamma_16 : nullptr;
    const int shift = ctx->gamma.gamma_16_shift;
    const bool tables = to_lin && from_lin;
    const uint32_t stride = alpha ? 8 : 6;
    const uint8_t *in = row;
    uint8_t *out = row;
    int nongray = 0;
    for (uint32_t i = 0; i < n; ++i, in += stride) {
        const uint32_t r = read_be_uint16(in), g = read_be_uint16(in + 2),
                       b = read_be_uint16(in + 4);
        const bool same = r == g && g == b;
        if (!same) nongray = 1;
        uint32_t v;
        if (!tables)
            v = w(r, g, b, 65535);
        else if (same)
            v = g16 != nullptr ? gamma_16_lookup(g16, shift, b) : b;
        else
            v = gamma_16_lookup(
                from_lin, shift,
                w(gamma_16_lookup(to_lin, shift, r), gamma_16_lookup(to_lin, shift, g),
                  gamma_16_lookup(to_lin, shift, b), 65535));
        const uint8_t a0 = alpha ? in[6] : 0, a1 = alpha ? in[7] : 0;
        write_be_uint16(out, static_cast<uint16_t>(v));
        out += 2;
        if (alpha) {
            out[0] = a0;
            out[1] = a1;
            out += 2;
        }
    }
    return nongray;
}

}  // namespace

bool gray_conversion_encodes(const dalk_struct *ctx, uint32_t bit_depth) {
    if (!(ctx->transformations & DALK_XF_GAMMA)) return false;
    if (bit_depth == 8) return ctx->gamma.gamma_8_to_linear && ctx->gamma.gamma_8_from_linear;
    if (bit_depth == 16) return ctx->gamma.gamma_16_to_linear && ctx->gamma.gamma_16_from_linear;
    return false;
}

int rgb_to_gray_row(dalk_struct *ctx, dalk_row_info *row_info, uint8_t *row) {
    const uint8_t type = row_info->color_type;
    if (type != DALK_COLOR_TYPE_RGB && type != DALK_COLOR_TYPE_RGB_ALPHA) return 0;
    const bool alpha = type == DALK_COLOR_TYPE_RGB_ALPHA;
    const weights w{ctx->xf.gray_weight_red, ctx->xf.gray_weight_green, ctx->xf.gray_weight_blue};
    int nongray;
    if (row_info->bit_depth == 8)
        nongray = gray_8(ctx, w, row_info->width, row, alpha);
    else if (row_info->bit_depth == 16)
        nongray = gray_16(ctx, w, row_info->width, row, alpha);
    else
        return 0;
    row_info->channels = static_cast<uint8_t>(row_info->channels - 2);
    row_info->color_type = static_cast<uint8_t>(type & ~DALK_COLOR_MASK_COLOR);
    row_info->pixel_depth = static_cast<uint8_t>(row_info->channels * row_info->bit_depth);
    row_info->rowbytes = rowbytes_for(row_info->width, row_info->pixel_depth);
    return nongray;
}

}  // namespace dalk
