// Read transformations: preparation of tables and the per-row pipeline, and
// the row operations shared with the writer.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// True, after the warning, when a transformation request comes after the
// rows were prepared (requests.cpp): the caller then ignores it.
bool request_too_late(dalk_struct *ctx);

// ---- requests, output format and the row pipeline ----
// Rewrites the record to the format the rows will have after the requested
// transformations (called by dalk_read_update_info / dalk_start_read_image).
void update_output_format(dalk_struct *ctx, dalk_info *info);
// Transforms row_buffer + 1 in place, updating row_info.
void transform_row(dalk_struct *ctx);
// The same pipeline on any row described by `ri` (the one-pass chains are
// read off it at preparation); the row must have room for its widest format.
void transform_row_at(dalk_struct *ctx, dalk_row_info *ri, uint8_t *row);
// ---- the one-pass row chains (fused_chain.cpp, fused_kernels.cpp) ----
// Chooses the chain for the requests as they stand (end of preparation):
// `best` with the widest SIMD kernels the processor has, `ssse3` with
// 128-bit ones only, `plain` with the byte-at-a-time twins, `off` none
// (every row takes the general pipeline).
enum class fused_level { off, plain, ssse3, best };
void choose_fused_chain(dalk_struct *ctx, fused_level level);
// The flags the pipeline reads; a chain is kept only while they stay.
inline constexpr uint32_t fused_chain_flags = DALK_FLAG_STRIP_ALPHA | DALK_FLAG_FILLER_TRAILING;
// The chain for the current row, or null when the rows take the general
// pipeline (no chain, or a request changed since it was chosen: late
// requests are refused today, the check keeps the chain safe regardless).
inline const fused_chain *fused_for_row(const dalk_struct *ctx) {
    const fused_chain &fc = ctx->fused;
    if (fc.run == nullptr || fc.transformations != ctx->transformations ||
        fc.flags != (ctx->flags & fused_chain_flags) || fc.filler_value != ctx->xf.filler_value)
        return nullptr;
    return &fc;
}
// The current row (row_info describes it as stored) from its unfiltered
// pixels at src to the output format at dst, row_info updated as
// transform_row updates it. src and dst do not overlap.
void run_fused(dalk_struct *ctx, const fused_chain *fc, const uint8_t *src, uint8_t *dst);
fused_row_fn fused_shuffle_kernel(const fused_chain &fc, fused_level level);
fused_row_fn fused_keyed_kernel(const fused_chain &fc, fused_level level);
fused_row_fn fused_lookup_kernel(const fused_chain &fc);

// Teardown of a read context: the gamma tables, and the dithering tables
// with any temporaries of a set-up an error interrupted.
void release_gamma_tables(dalk_struct *ctx);
void release_dither_tables(dalk_struct *ctx);
// Row operations shared with the writer (row points past the filter byte).
void strip_filler(dalk_row_info *row_info, uint8_t *row, uint32_t flags);
// Pixel order inside each byte of 1, 2 and 4-bit rows reversed.
void pack_swap(dalk_row_info *row_info, uint8_t *row);
// Bytes of each 16-bit sample exchanged.
void swap_16(dalk_row_info *row_info, uint8_t *row);
// Red and blue exchanged in RGB and RGBA rows.
void swap_red_blue(dalk_row_info *row_info, uint8_t *row);
// Grey samples (not alpha) inverted.
void invert_gray(dalk_row_info *row_info, uint8_t *row);
void undo_intrapixel(dalk_row_info *row_info, uint8_t *row);

// Largest pixel depth (bits) the requested transformations can give a row;
// the row buffer and the whole-image reader's rows are sized from it.
uint32_t max_transformed_pixel_depth(const dalk_struct *ctx);

// Either colour-to-grey bit.
inline constexpr uint32_t gray_convert_bits =
    DALK_XF_GRAY_CONVERT_ERROR | DALK_XF_GRAY_CONVERT_WARN;

// Grey to RGB is carried out unless a colour-to-grey conversion is also
// requested (the reported format is then grey, and the rows stay grey).
inline bool gray_to_rgb_wanted(const dalk_struct *ctx) {
    return (ctx->transformations & (DALK_XF_GRAY_TO_RGB | gray_convert_bits)) ==
           DALK_XF_GRAY_TO_RGB;
}
// Grey rows are replicated before compositing only when a colour background
// needs colour rows; otherwise late, after every step that treats grey
// specially (inversion, shifting, dithering), so that those see grey.
inline bool gray_to_rgb_early(const dalk_struct *ctx) {
    return gray_to_rgb_wanted(ctx) && (ctx->transformations & DALK_XF_COMPOSITE) &&
           !(ctx->mode & DALK_MODE_GRAY_BACKGROUND);
}

// Read-side row operations run by transform_row (pack_swap, swap_16,
// swap_red_blue and invert_gray come from the writer, see write/write.hpp).
// Each leaves rows it does not handle unchanged and keeps row_info
// consistent. Indices at or beyond palette_count expand to black, alpha
// entries at or beyond alpha_count to opaque; neither table is read past
// those counts (each at most 256).
void expand_palette(dalk_row_info *row_info, uint8_t *row, const dalk_palette_entry *palette,
                    uint32_t palette_count, const uint8_t *alpha, uint32_t alpha_count);
// transparent may be null (no tRNS).
void expand_pixels(dalk_row_info *row_info, uint8_t *row, const dalk_color16 *transparent);
void gray_to_rgb_row(dalk_row_info *row_info, uint8_t *row);
void unshift_row(dalk_row_info *row_info, uint8_t *row, const dalk_sig_bits *true_bits);
void unpack_row(dalk_row_info *row_info, uint8_t *row);
void add_filler_row(dalk_row_info *row_info, uint8_t *row, uint32_t filler, uint32_t flags);
void invert_alpha_row(dalk_row_info *row_info, uint8_t *row);
void swap_alpha_row(dalk_row_info *row_info, uint8_t *row);

// Byte-at-a-time versions of the operations that have a fast path; the
// reference the fast ones are tested against.
void expand_palette_plain(dalk_row_info *row_info, uint8_t *row, const dalk_palette_entry *palette,
                          uint32_t palette_count, const uint8_t *alpha, uint32_t alpha_count);
void gray_to_rgb_row_plain(dalk_row_info *row_info, uint8_t *row);
void add_filler_row_plain(dalk_row_info *row_info, uint8_t *row, uint32_t filler, uint32_t flags);
void invert_alpha_row_plain(dalk_row_info *row_info, uint8_t *row);
void strip_filler_plain(dalk_row_info *row_info, uint8_t *row, uint32_t flags);

// ---- gamma, background, grey conversion and dithering ----
void prepare_read_transforms(dalk_struct *ctx);
void build_gamma_tables(dalk_struct *ctx);
// trunc(pow(x / m, e) * m + 0.5), limited to 0..m; the one place where
// samples meet floating point (tables and background, once per image).
uint32_t gamma_scale(uint32_t x, uint32_t m, double e);

// Entry of a 16-bit gamma table for the sample v: the sub-table is chosen by
// the kept top bits of the low byte, the entry by the high byte.
inline uint16_t gamma_16_lookup(uint16_t *const *table, int shift, uint32_t v) {
    return table[(v & 0xFF) >> shift][v >> 8];
}
// a * x + (max - a) * b divided by max, to the nearest integer, without a
// division (max 255 or 65535). v never exceeds 65153 and 4294868993.
inline uint32_t blend_8(uint32_t x, uint32_t b, uint32_t a) {
    uint32_t v = a * x + (255 - a) * b + 128;
    return (v + (v >> 8)) >> 8;
}
inline uint32_t blend_16(uint32_t x, uint32_t b, uint32_t a) {
    uint32_t v = a * x + (65535 - a) * b + 32768;
    return (v + (v >> 16)) >> 16;
}
int rgb_to_gray_row(dalk_struct *ctx, dalk_row_info *row_info, uint8_t *row);
// True when rgb_to_gray_row leaves rows of this depth gamma-corrected (in
// the output encoding): gamma requested and the linear-light tables built.
bool gray_conversion_encodes(const dalk_struct *ctx, uint32_t bit_depth);
void composite_row(dalk_row_info *row_info, uint8_t *row, const dalk_color16 *trans_values,
                   const dalk_color16 *background, const dalk_color16 *background_linear,
                   const uint8_t *gamma_8, const uint8_t *gamma_8_from_linear,
                   const uint8_t *gamma_8_to_linear, uint16_t *const *gamma_16,
                   uint16_t *const *gamma_16_from_linear, uint16_t *const *gamma_16_to_linear,
                   int gamma_16_shift);
void gamma_row(dalk_row_info *row_info, uint8_t *row, const uint8_t *gamma_8,
               uint16_t *const *gamma_16, int gamma_16_shift);
void dither_row(dalk_row_info *row_info, uint8_t *row, const uint8_t *rgb_to_index,
                const uint8_t *index_remap);

}  // namespace dalk
