// Readers of the individual chunk types. Each is called with the chunk's
// data length after its header (length, type) was read and the chunk
// table's placement rules held, reads the data through read_chunk_data,
// stores what it finds through the setters and ends with finish_chunk.
// Used by the sequential and the push reader alike.
#pragma once

#include "core/internal.hpp"

namespace dalk {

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
void read_iTXt(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_eXIf(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_cICP(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_mDCV(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_cLLI(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_acTL(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_fcTL(dalk_struct *ctx, dalk_info *info, uint32_t length);
// fdAT that is not the data of a frame being read: passed over.
void read_fdAT(dalk_struct *ctx, dalk_info *info, uint32_t length);

// ---- the chunk table (chunk_table.cpp) ----

// One entry per chunk type the library reads; both the pull and the push
// reader dispatch through it (read/chunk_dispatch.cpp). A new chunk type is
// one entry: its reader, and the placement rules the dispatch checks before
// the reader runs (so a reader only ever sees a chunk in its place). Rules
// that are not these (a message of its own, a duplicate allowed after
// sRGB) stay in the reader.
using chunk_reader = void (*)(dalk_struct *, dalk_info *, uint32_t);

enum chunk_rules : uint32_t {
    // Read even when the caller listed the type as unknown (IHDR, IEND).
    chunk_always_read = 1u << 0,
    // Before IHDR: the error "Missing IHDR before <type>".
    chunk_after_ihdr = 1u << 1,
    // After the image data: the warning "Invalid <type> after IDAT", skipped.
    chunk_before_idat = 1u << 2,
    // After PLTE: the warning "Out of place <type> chunk", still read.
    chunk_before_plte = 1u << 3,
};

struct chunk_entry {
    const uint8_t *type;
    chunk_reader read;  // null for IDAT, which the dispatch hands back
    uint32_t rules;     // chunk_rules
    // A DALK_VALID_ bit of the record: once it is set, another chunk of the
    // type is a duplicate (the warning "Duplicate <type> chunk", skipped).
    // 0: any number of chunks (or the reader judges).
    uint32_t once;
};

// The entry for a chunk type, null for a type the library does not read.
const chunk_entry *find_chunk_entry(const uint8_t *name);

// Applies the entry's placement rules to the chunk whose header was just
// read; false when the chunk was skipped. (Errors leave through the
// recovery point.)
bool chunk_placed(dalk_struct *ctx, const dalk_info *info, const chunk_entry &entry,
                  uint32_t length);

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
