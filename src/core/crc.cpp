// The running CRC-32 of the current chunk's type and data, under the
// context's CRC policy.
#include "core/internal.hpp"

namespace dalk {

void reset_chunk_crc(dalk_struct *ctx) {
    ctx->stream.crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
}

void accumulate_chunk_crc(dalk_struct *ctx, const uint8_t *bytes, size_t count) {
    bool needed;
    if (ctx->stream.chunk_name[0] & 0x20) {  // ancillary
        constexpr uint32_t skip = DALK_FLAG_CRC_ANC_USE | DALK_FLAG_CRC_ANC_NOWARN;
        needed = (ctx->flags & skip) != skip;
    } else {
        needed = !(ctx->flags & DALK_FLAG_CRC_CRIT_IGNORE);
    }
    if (!needed) return;
    ctx->stream.crc = ctx->kernels.crc32(ctx->stream.crc, bytes, count);
}

void read_chunk_data(dalk_struct *ctx, uint8_t *dst, size_t count) {
    read_data(ctx, dst, count);
    accumulate_chunk_crc(ctx, dst, count);
}

}  // namespace dalk
