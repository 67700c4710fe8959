// Sequential reader internals shared with the chunk readers, the push reader
// and the transformations: chunk protocol, compressed data, row geometry.
//
// Owner: the sequential reader. Other subsystems only call these.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- declarations are added here by the sequential reader ----

// Chunk protocol: reads the 4-byte length (checked to 31 bits), restarts the
// CRC and reads the type into chunk_name; returns the data length.
uint32_t read_chunk_header(dalk_struct *ctx);
// Skips `skip` data bytes, reads and checks the CRC under the CRC policy;
// 1 when it mismatched and only a warning was raised (discard the chunk).
int finish_chunk(dalk_struct *ctx, uint32_t skip);
int chunk_crc_mismatch(dalk_struct *ctx);
void validate_chunk_name(dalk_struct *ctx, const uint8_t *type);
void read_IEND_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_unknown_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length);

// Inflates data[prefix..length) into a new buffer holding the prefix, the
// inflated bytes and a zero; releases `data` (except for an unknown method,
// where data itself comes back). *new_length receives the new length.
uint8_t *inflate_chunk_text(dalk_struct *ctx, int method, uint8_t *data, uint32_t length,
                            uint32_t prefix, uint32_t *new_length);

// Row geometry and filters.
void prepare_rows(dalk_struct *ctx);
void finish_row(dalk_struct *ctx);
void unfilter_row(dalk_struct *ctx, dalk_row_info *row_info, uint8_t *row, const uint8_t *prev,
                  int filter);
void combine_row(dalk_struct *ctx, uint8_t *dst, int mask);
void expand_interlaced_row(dalk_struct *ctx);


}  // namespace dalk
