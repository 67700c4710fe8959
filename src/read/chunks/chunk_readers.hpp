// Readers of the individual chunk types. Each is called with the chunk's
// data length after its header (length, type) was read, reads the data
// through read_chunk_data, stores what it finds through the setters and ends
// with finish_chunk. Used by the sequential and the push reader alike.
//
// Owner: the chunk readers.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- declarations are added here by the chunk readers ----

// A null record (dalk_read_end given none, say): each chunk is still read,
// checked and finished, so the stream stays in step and the same warnings
// come, but nothing is stored, neither in a record nor in the context's
// copies, which must agree with a record the caller can see. The duplicate
// tests are skipped. IHDR is the exception: its values are checked on a
// scratch record and copied into the context, which reads the rows by them.

void read_IHDR(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_PLTE(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_gAMA(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_sBIT(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_cHRM(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_sRGB(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_iCCP(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_tRNS(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_bKGD(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_hIST(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_sPLT(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_pHYs(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_oFFs(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_pCAL(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_sCAL(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_tIME(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_tEXt(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_zTXt(dalk_struct *ctx, dalk_info *info, uint32_t length);

// ---- helpers shared by the readers (read_chunk_body.cpp) ----

// Warning (when given), then finish_chunk over all `length` data bytes.
void skip_chunk(dalk_struct *ctx, uint32_t length, const char *warning);

// Reads the chunk's `length` data bytes into a new block of length + 1
// bytes, a NUL after the data, and finishes the chunk. Null when the caller
// has nothing left to do: the CRC was rejected, or memory ran out, in which
// case `oom_warning` is given and the rest of the chunk skipped; without an
// `oom_warning` a shortage is the "Out of Memory!" error.
//
// The block is parked in ctx->stream.chunk_block (and a reader's work array in
// ctx->stream.chunk_work) until release_chunk_blocks, so that an error raised while
// the chunk is parsed (a short stream, a CRC error, a setter out of memory)
// leaves nothing behind: teardown releases what is parked.
uint8_t *read_chunk_body(dalk_struct *ctx, uint32_t length, const char *oom_warning);
void release_chunk_blocks(dalk_struct *ctx);

}  // namespace dalk
