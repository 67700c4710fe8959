// Chunk framing: length, type, data and CRC of every chunk written.
//
// The writer computes its CRCs with the crc32 kernel directly rather than
// through the reader's CRC policy: a policy bit set on a writing context must
// never produce a chunk with a wrong checksum.
#include "core/call_guard.hpp"
#include "write/write.hpp"

using namespace dalk;

void dalk_write_chunk_start(dalk_struct *ctx, const uint8_t *chunk_name, uint32_t length) {
    if (ctx == nullptr || chunk_name == nullptr) return;
    require_writer(ctx, "dalk_write_chunk_start");
    if (length > max_chunk_length) dalk_error(ctx, "Chunk length does not fit in 31 bits");
    uint8_t head[8];
    write_be_uint32(head, length);
    std::memcpy(head + 4, chunk_name, 4);
    std::memcpy(ctx->stream.chunk_name, chunk_name, 4);
    ctx->stream.chunk_name[4] = 0;
    write_data(ctx, head, 8);
    ctx->stream.crc = ctx->kernels.crc32(0, head + 4, 4);
}

void dalk_write_chunk_data(dalk_struct *ctx, const uint8_t *data, uint32_t length) {
    if (ctx == nullptr || data == nullptr || length == 0) return;
    require_writer(ctx, "dalk_write_chunk_data");
    ctx->stream.crc = ctx->kernels.crc32(ctx->stream.crc, data, length);
    write_data(ctx, data, length);
}

void dalk_write_chunk_end(dalk_struct *ctx) {
    if (ctx == nullptr) return;
    require_writer(ctx, "dalk_write_chunk_end");
    uint8_t buf[4];
    write_be_uint32(buf, ctx->stream.crc);
    write_data(ctx, buf, 4);
}

void dalk_write_chunk(dalk_struct *ctx, const uint8_t *chunk_name, const uint8_t *data,
                      uint32_t length) {
    if (ctx == nullptr || chunk_name == nullptr) return;
    require_writer(ctx, "dalk_write_chunk");
    // The declared length must match the bytes that follow it.
    if (data == nullptr && length != 0) dalk_error(ctx, "No data given for a non-empty chunk");
    dalk_write_chunk_start(ctx, chunk_name, length);
    dalk_write_chunk_data(ctx, data, length);
    dalk_write_chunk_end(ctx);
}
