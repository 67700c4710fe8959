// Read transformations: preparation of tables and the per-row pipeline, and
// the row operations shared with the writer.
//
// Owner: the read transformations.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- declarations are added here by the read transformations ----

// ---- requests, output format and the row pipeline ----
// Rewrites the record to the format the rows will have after the requested
// transformations (called by dalk_read_update_info / dalk_start_read_image).
void update_output_format(dalk_struct *ctx, dalk_info *info);
// Transforms row_buffer + 1 in place, updating row_info.
void transform_row(dalk_struct *ctx);
// Row operations shared with the writer (row points past the filter byte).
void strip_filler(dalk_row_info *row_info, uint8_t *row, uint32_t flags);
void undo_intrapixel(dalk_row_info *row_info, uint8_t *row);

// ---- gamma, background, grey conversion and dithering ----
void prepare_read_transforms(dalk_struct *ctx);
void build_gamma_tables(dalk_struct *ctx);
int rgb_to_gray_row(dalk_struct *ctx, dalk_row_info *row_info, uint8_t *row);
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
