// Preparation of the read transformations at the start of the image: the
// background is brought into the row format and into linear light, the
// gamma tables are built, and palette images get gamma, compositing and the
// significant-bit shift applied to their palette once instead of per pixel.
//
// Palette work is bounded by palette_count (at most 256) and the alpha work
// by trans_count and the presence of palette_alpha, so a short or missing
// palette is never read beyond its end. A palette whose expanded rows are
// converted to grey with gamma requested stays in the file's encoding: the
// conversion corrects the rows. A palette step that needs gamma
// tables runs only when they were built (they are not when the file gamma
// is 0); otherwise the palette is composited without gamma, as the rows
// then are too.
#include <cmath>

#include "transform/transform.hpp"

namespace dalk {

namespace {

constexpr uint32_t xf_gray_convert = DALK_XF_GRAY_CONVERT_ERROR | DALK_XF_GRAY_CONVERT_WARN;

struct exponents {
    double g;   // background to linear light
    double gs;  // background to the output encoding
};

double sane_exponent(double e) {
    return (e > 0 && std::isfinite(e)) ? e : 1.0;
}

exponents background_exponents(const dalk_struct *ctx) {
    const double fg = ctx->gamma.file_gamma;
    double sg = ctx->gamma.screen_gamma;
    // With no screen gamma the tables leave the output in the file's own
    // encoding, so the background follows the same convention: screen gamma
    // 0 would otherwise turn every background white (kind 1) or black
    // (kinds 2, 3).
    if (!(sg > 0.000001) && fg > 0) sg = 1.0 / fg;
    const double bg = ctx->gamma.background_gamma_value;
    exponents x{1.0, 1.0};
    switch (ctx->gamma.background_gamma_kind) {
        case DALK_BG_GAMMA_SCREEN:
            x = {sg, 1.0};
            break;
        case DALK_BG_GAMMA_FILE:
            x = {1.0 / fg, 1.0 / (fg * sg)};
            break;
        case DALK_BG_GAMMA_UNIQUE:
            x = {1.0 / bg, 1.0 / (bg * sg)};
            break;
        default:
            break;
    }
    // A zero or absent gamma (say kind 3 with gamma 0) means no conversion
    // rather than an infinite exponent.
    return {sane_exponent(x.g), sane_exponent(x.gs)};
}

uint32_t palette_entries(const dalk_struct *ctx) {
    if (ctx->xf.palette == nullptr) return 0;
    return ctx->xf.palette_count < 256 ? ctx->xf.palette_count : 256;
}

uint32_t alpha_entries(const dalk_struct *ctx) {
    if (ctx->xf.palette_alpha == nullptr) return 0;
    return ctx->xf.trans_count < 256 ? ctx->xf.trans_count : 256;
}

void expand_background(dalk_struct *ctx) {
    dalk_color16 &bg = ctx->gamma.background;
    if (!(ctx->geom.color_type & DALK_COLOR_MASK_COLOR)) {
        uint32_t scale;
        switch (ctx->geom.bit_depth) {
            case 1:
                scale = 255;
                break;
            case 2:
                scale = 85;
                break;
            case 4:
                scale = 17;
                break;
            case 8:
            case 16:
                scale = 1;
                break;
            default:
                return;
        }
        bg.gray = static_cast<uint16_t>(bg.gray * scale);
        bg.red = bg.green = bg.blue = bg.gray;
    } else if (ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE) {
        // An index beyond the palette reads as black, like the zero-filled
        // rest of the palette storage does for pixels.
        if (bg.index < palette_entries(ctx)) {
            const dalk_palette_entry &e = ctx->xf.palette[bg.index];
            bg.red = e.red;
            bg.green = e.green;
            bg.blue = e.blue;
        } else {
            bg.red = bg.green = bg.blue = 0;
        }
    }
}

bool gamma_needless_for_palette(const dalk_struct *ctx) {
    if (std::fabs(static_cast<double>(ctx->gamma.screen_gamma) * ctx->gamma.file_gamma - 1.0) >=
        0.05)
        return false;
    const uint32_t n = ctx->xf.palette_alpha ? ctx->xf.trans_count : 0;
    for (uint32_t i = 0; i < n && i < 256; ++i)
        if (ctx->xf.palette_alpha[i] != 0 && ctx->xf.palette_alpha[i] != 255) return false;
    return true;
}

// For palette images the background is an 8-bit colour; wider components
// have no defined meaning there and only their low byte is used, as rows of
// 8 bits use it.
void composite_palette_with_gamma(dalk_struct *ctx) {
    const uint8_t *g8 = ctx->gamma.gamma_8;
    const uint8_t *to_lin = ctx->gamma.gamma_8_to_linear;
    const uint8_t *from_lin = ctx->gamma.gamma_8_from_linear;
    const uint16_t in[3] = {ctx->gamma.background.red, ctx->gamma.background.green,
                            ctx->gamma.background.blue};
    uint8_t back[3], back_lin[3];
    if (ctx->gamma.background_gamma_kind == DALK_BG_GAMMA_FILE) {
        for (int c = 0; c < 3; ++c) {
            back[c] = g8[in[c] & 0xFF];
            back_lin[c] = to_lin[in[c] & 0xFF];
        }
    } else {
        const exponents x = background_exponents(ctx);
        const bool keep = std::fabs(x.gs - 1.0) < 0.05;
        for (int c = 0; c < 3; ++c) {
            uint32_t v = in[c] & 0xFF;
            back[c] = static_cast<uint8_t>(keep ? v : gamma_scale(v, 255, x.gs));
            back_lin[c] = static_cast<uint8_t>(gamma_scale(v, 255, x.g));
        }
    }

    const uint32_t count = palette_entries(ctx);
    const uint32_t alphas = alpha_entries(ctx);
    for (uint32_t i = 0; i < count; ++i) {
        dalk_palette_entry &e = ctx->xf.palette[i];
        uint8_t *s[3] = {&e.red, &e.green, &e.blue};
        const uint32_t a = i < alphas ? ctx->xf.palette_alpha[i] : 255;
        if (a == 255) {
            for (int c = 0; c < 3; ++c) *s[c] = g8[*s[c]];
        } else if (a == 0) {
            for (int c = 0; c < 3; ++c) *s[c] = back[c];
        } else {
            for (int c = 0; c < 3; ++c) *s[c] = from_lin[blend_8(to_lin[*s[c]], back_lin[c], a)];
        }
    }
}

void composite_palette_plain(dalk_struct *ctx) {
    const uint8_t back[3] = {static_cast<uint8_t>(ctx->gamma.background.red),
                             static_cast<uint8_t>(ctx->gamma.background.green),
                             static_cast<uint8_t>(ctx->gamma.background.blue)};
    uint32_t n = alpha_entries(ctx);
    if (n > palette_entries(ctx)) n = palette_entries(ctx);
    for (uint32_t i = 0; i < n; ++i) {
        dalk_palette_entry &e = ctx->xf.palette[i];
        uint8_t *s[3] = {&e.red, &e.green, &e.blue};
        const uint32_t a = ctx->xf.palette_alpha[i];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c)
            *s[c] = static_cast<uint8_t>(a == 0 ? back[c] : blend_8(*s[c], back[c], a));
    }
}

// The sample range the rows have when they are composited: low-depth grey
// that is expanded meets the background as 8-bit samples.
uint32_t composite_sample_max(const dalk_struct *ctx) {
    if (ctx->geom.bit_depth == 0 || ctx->geom.bit_depth > 16) return 0;
    if ((ctx->transformations & DALK_XF_EXPAND) && ctx->geom.bit_depth < 8) return 255;
    return (1u << ctx->geom.bit_depth) - 1;
}

void convert_background_with_gamma(dalk_struct *ctx) {
    const uint32_t m = composite_sample_max(ctx);
    if (m == 0) return;
    const exponents x = background_exponents(ctx);
    const dalk_color16 in = ctx->gamma.background;
    dalk_color16 &bg = ctx->gamma.background;
    dalk_color16 &lin = ctx->gamma.background_linear;
    lin.gray = static_cast<uint16_t>(gamma_scale(in.gray, m, x.g));
    bg.gray = static_cast<uint16_t>(gamma_scale(in.gray, m, x.gs));
    if (in.red == in.green && in.red == in.blue && in.red == bg.gray) {
        lin.red = lin.green = lin.blue = lin.gray;
        bg.red = bg.green = bg.blue = bg.gray;
    } else {
        lin.red = static_cast<uint16_t>(gamma_scale(in.red, m, x.g));
        lin.green = static_cast<uint16_t>(gamma_scale(in.green, m, x.g));
        lin.blue = static_cast<uint16_t>(gamma_scale(in.blue, m, x.g));
        bg.red = static_cast<uint16_t>(gamma_scale(in.red, m, x.gs));
        bg.green = static_cast<uint16_t>(gamma_scale(in.green, m, x.gs));
        bg.blue = static_cast<uint16_t>(gamma_scale(in.blue, m, x.gs));
    }
}

bool have_tables(const dalk_struct *ctx) {
    return ctx->geom.bit_depth == 16 ? ctx->gamma.gamma_16 != nullptr
                                     : ctx->gamma.gamma_8 != nullptr;
}

// A channel without sBIT data (0) keeps its value: a shift of 8 would turn
// the whole palette black.
int palette_shift(uint8_t significant) {
    if (significant == 0 || significant >= 8) return 0;
    return 8 - significant;
}

void shift_palette(dalk_struct *ctx) {
    const int sr = palette_shift(ctx->xf.significant_bits.red);
    const int sg = palette_shift(ctx->xf.significant_bits.green);
    const int sb = palette_shift(ctx->xf.significant_bits.blue);
    const uint32_t count = palette_entries(ctx);
    for (uint32_t i = 0; i < count; ++i) {
        dalk_palette_entry &e = ctx->xf.palette[i];
        e.red = static_cast<uint8_t>(e.red >> sr);
        e.green = static_cast<uint8_t>(e.green >> sg);
        e.blue = static_cast<uint8_t>(e.blue >> sb);
    }
}

// Expanded palette rows that are converted to grey with gamma requested are
// corrected by the conversion (in linear light, from the file's encoding);
// a corrected palette would be corrected twice.
bool gray_conversion_corrects(const dalk_struct *ctx) {
    const uint32_t xf = ctx->transformations;
    return (xf & DALK_XF_GAMMA) && (xf & xf_gray_convert) && (xf & DALK_XF_EXPAND) &&
           gray_conversion_encodes(ctx, 8);
}

// The blends of composite_palette_with_gamma, in linear light, but with the
// result left in the file's encoding (linear to file is the power
// file_gamma), for rows that the grey conversion corrects afterwards.
void composite_palette_in_file_encoding(dalk_struct *ctx) {
    const double fg = ctx->gamma.file_gamma;
    const uint8_t *to_lin = ctx->gamma.gamma_8_to_linear;
    const uint16_t in[3] = {ctx->gamma.background.red, ctx->gamma.background.green,
                            ctx->gamma.background.blue};
    uint8_t back[3], back_lin[3];
    const exponents x = background_exponents(ctx);
    for (int c = 0; c < 3; ++c) {
        const uint32_t v = in[c] & 0xFF;
        if (ctx->gamma.background_gamma_kind == DALK_BG_GAMMA_FILE) {
            back[c] = static_cast<uint8_t>(v);
            back_lin[c] = to_lin[v];
        } else {
            back[c] = static_cast<uint8_t>(gamma_scale(v, 255, x.g * fg));
            back_lin[c] = static_cast<uint8_t>(gamma_scale(v, 255, x.g));
        }
    }
    const uint32_t count = palette_entries(ctx);
    const uint32_t alphas = alpha_entries(ctx);
    for (uint32_t i = 0; i < count && i < alphas; ++i) {
        dalk_palette_entry &e = ctx->xf.palette[i];
        uint8_t *s[3] = {&e.red, &e.green, &e.blue};
        const uint32_t a = ctx->xf.palette_alpha[i];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c)
            *s[c] = static_cast<uint8_t>(
                a == 0 ? back[c] : gamma_scale(blend_8(to_lin[*s[c]], back_lin[c], a), 255, fg));
    }
}

}  // namespace

void prepare_read_transforms(dalk_struct *ctx) {
    const uint32_t xf = ctx->transformations;
    const bool palette = ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE;
    const bool composite = (xf & DALK_XF_COMPOSITE) != 0;

    if ((xf & DALK_XF_EXPAND) && (xf & DALK_XF_COMPOSITE_EXPANDED)) expand_background(ctx);
    ctx->gamma.background_linear = ctx->gamma.background;

    if (palette && ctx->xf.trans_count != 0 && gamma_needless_for_palette(ctx))
        ctx->transformations &= ~DALK_XF_GAMMA;

    if (ctx->transformations & (DALK_XF_GAMMA | xf_gray_convert)) {
        build_gamma_tables(ctx);
        if (palette) {
            if (composite) {
                if (gray_conversion_corrects(ctx))
                    composite_palette_in_file_encoding(ctx);
                else if (ctx->gamma.gamma_8 && ctx->gamma.gamma_8_to_linear &&
                         ctx->gamma.gamma_8_from_linear)
                    composite_palette_with_gamma(ctx);
                else
                    composite_palette_plain(ctx);
            } else if (ctx->gamma.gamma_8 && !gray_conversion_corrects(ctx)) {
                const uint32_t count = palette_entries(ctx);
                for (uint32_t i = 0; i < count; ++i) {
                    dalk_palette_entry &e = ctx->xf.palette[i];
                    e.red = ctx->gamma.gamma_8[e.red];
                    e.green = ctx->gamma.gamma_8[e.green];
                    e.blue = ctx->gamma.gamma_8[e.blue];
                }
            }
        } else if (composite && have_tables(ctx)) {
            // Without tables the rows are composited without gamma, so the
            // background stays as given (background_linear = background).
            convert_background_with_gamma(ctx);
        }
    } else if (composite && palette) {
        composite_palette_plain(ctx);
    }

    if ((xf & DALK_XF_SHIFT) && palette) shift_palette(ctx);

    // Last: the chain is read off the pipeline with every table in place.
    choose_fused_chain(ctx, fused_level::best);
}

}  // namespace dalk
