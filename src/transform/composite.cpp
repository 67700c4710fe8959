// Compositing of transparent pixels over the background, in place.
//
// Fully transparent pixels take the background in the output encoding;
// partly transparent ones are blended in linear light when the to-linear and
// from-linear tables exist, else blended as they are. Rows with alpha lose
// their alpha channel, written forwards. Palette rows are left alone: their
// palette was composited during preparation.
#include "transform/transform.hpp"

namespace dalk {

namespace {

// The g members take a sample straight to the output encoding, the to members take it to linear
// light, and the from members bring a linear value back to the output encoding. Any pointer may be
// null, so the helpers test before they look up. The shift goes with the 16-bit tables and is
// passed to every lookup in them.
struct tables {
    const uint8_t *g8, *from8, *to8;
    uint16_t *const *g16, *const *from16, *const *to16;
    int shift;
};

// A value no sample can have, for rows without a tRNS colour.
constexpr uint32_t no_match = 0x10000;

// Handles samples of 1, 2 or 4 bits packed in bytes, rewriting each in its own bits, so the row
// keeps its size. The trans value is compared unmasked: one above the sample range, such as
// no_match, matches nothing. At depth 1 the gamma table is not consulted and unmatched samples
// stay as they are.
void composite_gray_low(dalk_row_info *ri, uint8_t *row, uint32_t trans, uint32_t bg,
                        const uint8_t *g8) {
    const int d = ri->bit_depth;
    const uint32_t mask = (1u << d) - 1;
    const uint32_t up = 255 / mask;  // 255, 85 or 17
    bg &= mask;                      // never spill into the neighbours
    // The leftmost pixel sits in the highest bits, so each byte is worked from the top down. At
    // depth 2 the shift runs 6, 4, 2, 0.
    int shift = 8 - d;
    uint8_t *p = row;
    for (uint32_t i = 0; i < ri->width; ++i) {
        uint32_t v = (*p >> shift) & mask;
        // The table is indexed by 8-bit values, so a sample is scaled up, looked up and cut back
        // to its top bits. At depth 2 a sample of 2 becomes 2 * 85 = 170; if the table gives 200
        // there, 200 >> 6 stores 3.
        if (v == trans)
            v = bg;
        else if (g8 != nullptr && d > 1)
            v = g8[v * up] >> (8 - d);
        *p = static_cast<uint8_t>((*p & ~(mask << shift)) | (v << shift));
        // A shift of 0 means the last sample of this byte is done. Bits after the final pixel of
        // the row are never changed, because each store replaces one sample only.
        if (shift == 0) {
            shift = 8 - d;
            ++p;
        } else {
            shift -= d;
        }
    }
}

// A sample equal to the tRNS gray becomes the background; any other is opaque and only gets gamma
// correction, if a table exists. The match is made on the stored value, before correction, since
// the tRNS colour is given in the file's encoding.
void composite_gray(dalk_row_info *ri, uint8_t *row, const dalk_color16 *trans,
                    const dalk_color16 *bg, const tables &t) {
    const uint32_t tg = trans ? trans->gray : no_match;
    const uint32_t n = ri->width;
    switch (ri->bit_depth) {
        case 1:
        case 2:
        case 4:
            composite_gray_low(ri, row, tg, bg->gray, t.g8);
            break;
        case 8: {
            const uint8_t b = static_cast<uint8_t>(bg->gray);
            for (uint32_t i = 0; i < n; ++i) {
                // The row byte is compared with the full tRNS value, so one above 255 matches no
                // pixel. The background, already in the output encoding, must not go through the
                // table as well.
                if (row[i] == tg)
                    row[i] = b;
                else if (t.g8)
                    row[i] = t.g8[row[i]];
            }
            break;
        }
        case 16:
            for (uint32_t i = 0; i < n; ++i, row += 2) {
                uint32_t v = read_be_uint16(row);
                if (v == tg)
                    write_be_uint16(row, bg->gray);
                else if (t.g16)
                    write_be_uint16(row, gamma_16_lookup(t.g16, t.shift, v));
            }
            break;
        default:
            break;
    }
}

// The same replacement for three channels, at depths 8 and 16; a row of another depth is left
// unchanged.
void composite_rgb(dalk_row_info *ri, uint8_t *row, const dalk_color16 *trans,
                   const dalk_color16 *bg, const tables &t) {
    const uint32_t tr = trans ? trans->red : no_match;
    const uint32_t tg = trans ? trans->green : no_match;
    const uint32_t tb = trans ? trans->blue : no_match;
    const uint32_t n = ri->width;
    if (ri->bit_depth == 8) {
        const uint8_t br = static_cast<uint8_t>(bg->red), bgn = static_cast<uint8_t>(bg->green),
                      bb = static_cast<uint8_t>(bg->blue);
        for (uint32_t i = 0; i < n; ++i, row += 3) {
            // All three channels must match for a pixel to be transparent. One that shares just
            // red and green with the tRNS colour is opaque and is gamma corrected like the rest.
            if (row[0] == tr && row[1] == tg && row[2] == tb) {
                row[0] = br;
                row[1] = bgn;
                row[2] = bb;
            } else if (t.g8) {
                row[0] = t.g8[row[0]];
                row[1] = t.g8[row[1]];
                row[2] = t.g8[row[2]];
            }
        }
    } else if (ri->bit_depth == 16) {
        for (uint32_t i = 0; i < n; ++i, row += 6) {
            uint32_t r = read_be_uint16(row), g = read_be_uint16(row + 2),
                     b = read_be_uint16(row + 4);
            if (r == tr && g == tg && b == tb) {
                write_be_uint16(row, bg->red);
                write_be_uint16(row + 2, bg->green);
                write_be_uint16(row + 4, bg->blue);
            } else if (t.g16) {
                write_be_uint16(row, gamma_16_lookup(t.g16, t.shift, r));
                write_be_uint16(row + 2, gamma_16_lookup(t.g16, t.shift, g));
                write_be_uint16(row + 4, gamma_16_lookup(t.g16, t.shift, b));
            }
        }
    }
}

// Returns true once the alpha bytes are gone, which tells composite_row to update the row
// description; at other depths it returns false and the row is untouched. Pixels shrink from two
// samples to one, so the write position never passes the read position.
bool composite_gray_alpha(dalk_row_info *ri, uint8_t *row, const dalk_color16 *bg,
                          const dalk_color16 *bl, const tables &t) {
    const uint32_t n = ri->width;
    if (ri->bit_depth == 8) {
        const uint8_t b = static_cast<uint8_t>(bg->gray);
        const uint32_t l = bl->gray & 0xFF;
        const uint8_t *in = row;
        // All three tables are needed, since one row can hold opaque pixels (g8) and blended ones
        // (to8, then from8). With any of them missing, no sample is converted.
        if (t.g8 && t.to8 && t.from8) {
            for (uint32_t i = 0; i < n; ++i, in += 2) {
                const uint32_t a = in[1];
                // A partly transparent sample is made linear, blended with the linear background,
                // then encoded for output. The two extreme alphas skip the blend: 255 needs only
                // the direct table, and 0 takes the background as it stands.
                row[i] = a == 255 ? t.g8[in[0]] : a == 0 ? b : t.from8[blend_8(t.to8[in[0]], l, a)];
            }
        } else {
            for (uint32_t i = 0; i < n; ++i, in += 2) {
                const uint32_t a = in[1];
                row[i] = a == 255 ? in[0] : a == 0 ? b : static_cast<uint8_t>(blend_8(in[0], l, a));
            }
        }
        return true;
    }
    if (ri->bit_depth == 16) {
        const bool gam = t.g16 && t.to16 && t.from16;
        const uint8_t *in = row;
        uint8_t *out = row;
        for (uint32_t i = 0; i < n; ++i, in += 4, out += 2) {
            // Gray and alpha are both read before anything is written, because the first pixel's
            // output lies on its own input.
            const uint32_t g = read_be_uint16(in), a = read_be_uint16(in + 2);
            uint32_t v;
            if (a == 65535)
                v = gam ? gamma_16_lookup(t.g16, t.shift, g) : g;
            else if (a == 0)
                v = bg->gray;
            else if (gam)
                v = gamma_16_lookup(t.from16, t.shift,
                                    blend_16(gamma_16_lookup(t.to16, t.shift, g), bl->gray, a));
            else
                v = blend_16(g, bl->gray, a);
            write_be_uint16(out, static_cast<uint16_t>(v));
        }
        return true;
    }
    return false;
}

// Works like composite_gray_alpha, including the meaning of the result, but packs four samples
// into three.
bool composite_rgb_alpha(dalk_row_info *ri, uint8_t *row, const dalk_color16 *bg,
                         const dalk_color16 *bl, const tables &t) {
    const uint32_t n = ri->width;
    if (ri->bit_depth == 8) {
        // This background is in the output encoding and replaces fully transparent pixels. The
        // linear one below serves only as an operand of the blend.
        const uint8_t back[3] = {static_cast<uint8_t>(bg->red), static_cast<uint8_t>(bg->green),
                                 static_cast<uint8_t>(bg->blue)};
        const uint8_t *in = row;
        uint8_t *out = row;
        if (t.g8 && t.to8 && t.from8) {
            const uint32_t lin[3] = {bl->red & 0xFFu, bl->green & 0xFFu, bl->blue & 0xFFu};
            for (uint32_t i = 0; i < n; ++i, in += 4, out += 3) {
                const uint32_t a = in[3];
                if (a == 255) {
                    out[0] = t.g8[in[0]];
                    out[1] = t.g8[in[1]];
                    out[2] = t.g8[in[2]];
                } else if (a == 0) {
                    out[0] = back[0];
                    out[1] = back[1];
                    out[2] = back[2];
                } else {
                    // Red, green, blue is the order that keeps the input intact. Pixel 1 is read
                    // from bytes 4 to 7 and written to bytes 3 to 5, so storing blue first would
                    // destroy the green at byte 5 before it was read.
                    out[0] = t.from8[blend_8(t.to8[in[0]], lin[0], a)];
                    out[1] = t.from8[blend_8(t.to8[in[1]], lin[1], a)];
                    out[2] = t.from8[blend_8(t.to8[in[2]], lin[2], a)];
                }
            }
        } else {
            // Without tables the blend uses the background itself.
            for (uint32_t i = 0; i < n; ++i, in += 4, out += 3) {
                const uint32_t a = in[3];
                if (a == 255) {
                    const uint8_t r = in[0], g = in[1], b = in[2];
                    out[0] = r;
                    out[1] = g;
                    out[2] = b;
                } else if (a == 0) {
                    out[0] = back[0];
                    out[1] = back[1];
                    out[2] = back[2];
                } else {
                    out[0] = static_cast<uint8_t>(blend_8(in[0], back[0], a));
                    out[1] = static_cast<uint8_t>(blend_8(in[1], back[1], a));
                    out[2] = static_cast<uint8_t>(blend_8(in[2], back[2], a));
                }
            }
        }
        return true;
    }
    if (ri->bit_depth == 16) {
        const bool gam = t.g16 && t.to16 && t.from16;
        const uint32_t back[3] = {bg->red, bg->green, bg->blue};
        const uint32_t lin[3] = {bl->red, bl->green, bl->blue};
        const uint8_t *in = row;
        uint8_t *out = row;
        for (uint32_t i = 0; i < n; ++i, in += 8, out += 6) {
            const uint32_t a = read_be_uint16(in + 6);
            // The whole pixel is copied out first, so the three stores after the loop cannot
            // overwrite a sample still to be used.
            uint32_t s[3] = {read_be_uint16(in), read_be_uint16(in + 2), read_be_uint16(in + 4)};
            for (int c = 0; c < 3; ++c) {
                if (a == 65535) {
                    // Without tables an opaque sample keeps its value and is merely moved to its
                    // new place.
                    if (gam) s[c] = gamma_16_lookup(t.g16, t.shift, s[c]);
                } else if (a == 0) {
                    s[c] = back[c];
                } else if (gam) {
                    s[c] = gamma_16_lookup(
                        t.from16, t.shift,
                        blend_16(gamma_16_lookup(t.to16, t.shift, s[c]), lin[c], a));
                } else {
                    s[c] = blend_16(s[c], back[c], a);
                }
            }
            write_be_uint16(out, static_cast<uint16_t>(s[0]));
            write_be_uint16(out + 2, static_cast<uint16_t>(s[1]));
            write_be_uint16(out + 4, static_cast<uint16_t>(s[2]));
        }
        return true;
    }
    return false;
}

}  // namespace

// Picks the helper by colour type. The tRNS colour matters only for gray and RGB rows, as rows
// with alpha carry their own transparency. Without a row, its description or a background, nothing
// is changed.
void composite_row(dalk_row_info *row_info, uint8_t *row, const dalk_color16 *trans_values,
                   const dalk_color16 *background, const dalk_color16 *background_linear,
                   const uint8_t *gamma_8, const uint8_t *gamma_8_from_linear,
                   const uint8_t *gamma_8_to_linear, uint16_t *const *gamma_16,
                   uint16_t *const *gamma_16_from_linear, uint16_t *const *gamma_16_to_linear,
                   int gamma_16_shift) {
    if (row_info == nullptr || row == nullptr || background == nullptr) return;
    // The alpha helpers read the linear background without testing it, so it must point somewhere
    // before they run.
    if (background_linear == nullptr) background_linear = background;
    const tables t{gamma_8,       gamma_8_from_linear,  gamma_8_to_linear,
                   gamma_16,      gamma_16_from_linear, gamma_16_to_linear,
                   gamma_16_shift};
    bool dropped_alpha = false;
    switch (row_info->color_type) {
        case DALK_COLOR_TYPE_GRAY:
            composite_gray(row_info, row, trans_values, background, t);
            break;
        case DALK_COLOR_TYPE_RGB:
            composite_rgb(row_info, row, trans_values, background, t);
            break;
        case DALK_COLOR_TYPE_GRAY_ALPHA:
            dropped_alpha = composite_gray_alpha(row_info, row, background, background_linear, t);
            break;
        case DALK_COLOR_TYPE_RGB_ALPHA:
            dropped_alpha = composite_rgb_alpha(row_info, row, background, background_linear, t);
            break;
        default:
            break;
    }
    // Done after the helper, which still needs the old layout. The steps build on each other: an
    // 8-bit RGB row with alpha goes from 4 channels to 3, that makes the pixel depth 24 instead of
    // 32, and the row size is then computed from the new depth. Later steps would misread the
    // packed row if these fields kept their old values.
    if (dropped_alpha) {
        row_info->color_type = static_cast<uint8_t>(row_info->color_type & ~DALK_COLOR_MASK_ALPHA);
        row_info->channels = static_cast<uint8_t>(row_info->channels - 1);
        row_info->pixel_depth = static_cast<uint8_t>(row_info->channels * row_info->bit_depth);
        row_info->rowbytes = rowbytes_for(row_info->width, row_info->pixel_depth);
    }
}

}  // namespace dalk
