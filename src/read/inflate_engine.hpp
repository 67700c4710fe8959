// Inflate engines: zlib's inflate, or ISA-L's streaming isal_inflate when the
// library is built with it, behind one zlib-like interface, so that image
// data can go through the faster one with the same verdicts.
//
// The caller fills next_in/avail_in and next_out/avail_out as for a z_stream
// and calls inflate_engine_run, which answers with zlib's result codes:
// Z_OK (progress), Z_BUF_ERROR (no progress possible), Z_STREAM_END,
// Z_NEED_DICT (a preset dictionary, which PNG never uses), Z_DATA_ERROR with
// msg set to zlib's text where ISA-L reports the same fault. After an error
// or the end, every later call answers the same until a reset.
//
// The record is trivially destructible and owns at most one allocation made
// through the context (the engine's state), which inflate_engine_end
// releases; the owner must call it before teardown forgets the record.
#pragma once

#include "core/internal.hpp"

struct inflate_state;  // ISA-L's

namespace dalk {

inline constexpr uint8_t inflate_engine_zlib = 0;
inline constexpr uint8_t inflate_engine_isal = 1;

struct inflate_engine {
    const uint8_t *next_in;
    uint32_t avail_in;
    uint8_t *next_out;
    uint32_t avail_out;
    uint64_t total_in;
    uint64_t total_out;
    const char *msg;  // zlib's message of the failure, or null
    uint8_t kind;
    uint8_t ready;  // set up by inflate_engine_init; inflate_engine_end undoes it
    // ISA-L: the zlib header is read here (zlib's checks and messages, and
    // ISA-L would take a preset dictionary for a bad block); then the deflate
    // data and the Adler-32 trailer go to ISA-L. status holds a final result.
    uint8_t header_have;
    uint8_t header[6];
    uint8_t first_byte;  // of the deflate data
    int32_t status;
    // ISA-L: a fault met ahead of the output, reported once the bytes
    // decoded before it are out (held set, its message in held_msg).
    uint8_t held;
    const char *held_msg;
    z_stream zs;
    ::inflate_state *isal;
    void (*settle_vectors)();  // the context's kernel, run after each ISA-L call
};

// Whether this build carries the engine.
bool inflate_engine_available(uint8_t kind);
// Z_OK, or Z_MEM_ERROR (out of memory), Z_STREAM_ERROR (engine not built in)
// with the record left unready. Never raises an error.
int inflate_engine_init(dalk_struct *ctx, inflate_engine *e, uint8_t kind);
int inflate_engine_run(inflate_engine *e);
// Ready for a new stream, keeping the state's allocation.
int inflate_engine_reset(inflate_engine *e);
void inflate_engine_end(dalk_struct *ctx, inflate_engine *e);

}  // namespace dalk
