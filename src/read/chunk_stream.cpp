// The chunk protocol on read: headers, finishing a chunk under the CRC
// policy, chunk-type checks and IEND.
#include "read/read.hpp"

namespace dalk {

namespace {

bool is_ancillary(const uint8_t *name) {
    return (name[0] & 0x20) != 0;
}

bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether the running CRC is computed for the current chunk; mirrors
// accumulate_chunk_crc so that a chunk is compared only when summed.
bool crc_computed(const dalk_struct *ctx) {
    if (is_ancillary(ctx->stream.chunk_name)) {
        const uint32_t both = DALK_FLAG_CRC_ANC_USE | DALK_FLAG_CRC_ANC_NOWARN;
        return (ctx->flags & both) != both;
    }
    return (ctx->flags & DALK_FLAG_CRC_CRIT_IGNORE) == 0;
}

}  // namespace

uint32_t read_chunk_header(dalk_struct *ctx) {
    uint8_t buf[4];
    read_data(ctx, buf, 4);
    uint32_t length = read_be_uint31(ctx, buf);
    reset_chunk_crc(ctx);
    read_chunk_data(ctx, ctx->stream.chunk_name, 4);
    ctx->stream.chunk_name[4] = 0;
    return length;
}

int finish_chunk(dalk_struct *ctx, uint32_t skip) {
    uint8_t *buf = ctx->zs.compression_buffer;
    uint32_t piece = ctx->zs.compression_buffer_size;
    uint8_t local[256];
    if (buf == nullptr || piece == 0) {
        // Never loop on an empty buffer; skip through a small local one.
        buf = local;
        piece = sizeof local;
    }
    while (skip > piece) {
        read_chunk_data(ctx, buf, piece);
        skip -= piece;
    }
    if (skip != 0) read_chunk_data(ctx, buf, skip);

    if (chunk_crc_mismatch(ctx)) {
        if (is_ancillary(ctx->stream.chunk_name)) {
            if (ctx->flags & DALK_FLAG_CRC_ANC_NOWARN) dalk_chunk_error(ctx, "CRC error");
        } else {
            if (!(ctx->flags & DALK_FLAG_CRC_CRIT_USE)) dalk_chunk_error(ctx, "CRC error");
        }
        dalk_chunk_warning(ctx, "CRC error");
        return 1;
    }
    return 0;
}

int chunk_crc_mismatch(dalk_struct *ctx) {
    uint8_t stored[4];
    // Always consumed, so the stream stays in step whatever the policy.
    read_data(ctx, stored, 4);
    if (!crc_computed(ctx)) return 0;
    return read_be_uint32(stored) != ctx->stream.crc ? 1 : 0;
}

void validate_chunk_name(dalk_struct *ctx, const uint8_t *type) {
    for (int i = 0; i < 4; i++)
        if (!is_letter(type[i])) dalk_chunk_error(ctx, "invalid chunk type");
}

void read_IEND_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    (void)info;
    const uint32_t need = DALK_MODE_HAVE_IHDR | DALK_MODE_HAVE_IDAT;
    if ((ctx->mode & need) != need) dalk_error(ctx, "No image in file");
    ctx->mode |= DALK_MODE_AFTER_IDAT | DALK_MODE_HAVE_IEND;
    if (length != 0) dalk_warning(ctx, "Incorrect IEND chunk length");
    finish_chunk(ctx, length);
}

}  // namespace dalk
