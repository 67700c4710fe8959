// Writer internals shared between the write driver, the chunk writers, row
// filtering and the write transformations.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- write driver and chunk writers add their declarations here ----

void write_signature(dalk_struct *ctx);
// One IDAT chunk; rewrites the zlib header of the first one when the window
// can be smaller.
void write_IDAT(dalk_struct *ctx, const uint8_t *data, uint32_t length);
void write_IEND(dalk_struct *ctx);


// ---- row filtering, interlacing and write transformations add theirs here ----

void prepare_write_rows(dalk_struct *ctx);
// Reduces a full row to the pixels of `pass`, in place.
void interlace_row_for_pass(dalk_row_info *row_info, uint8_t *row, int pass);
void choose_row_filter(dalk_struct *ctx, dalk_row_info *row_info);
void deflate_filtered_row(dalk_struct *ctx, uint8_t *filtered_row);
void advance_write_row(dalk_struct *ctx);
// Applies the requested write transformations to row_buffer + 1.
void write_transform_row(dalk_struct *ctx);


}  // namespace dalk
