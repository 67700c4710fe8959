// Reader of the last-modification time, which may come before or after the
// image data.
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

// Reads a fixed seven-byte body into a stack buffer, so no exit has a block to release, and stores
// the time only after finish_chunk returns zero.
void read_tIME(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR)) dalk_error(ctx, "Out of place tIME chunk");
    if (info != nullptr && (info->valid_bits & DALK_VALID_tIME)) {
        skip_chunk(ctx, length, "Duplicate tIME chunk");
        return;
    }
    if (ctx->mode & DALK_MODE_HAVE_IDAT) ctx->mode |= DALK_MODE_AFTER_IDAT;
    if (length != 7) {
        skip_chunk(ctx, length, "Incorrect tIME chunk length");
        return;
    }

    uint8_t buf[7];
    read_chunk_data(ctx, buf, 7);
    if (finish_chunk(ctx, 0)) return;

    dalk_time_record t;
    // The year takes two bytes, high byte first: 0x07 0xE8 gives 2024.
    t.year = read_be_uint16(buf);
    t.month = buf[2];
    t.day = buf[3];
    t.hour = buf[4];
    t.minute = buf[5];
    t.second = buf[6];
    dalk_set_tIME(ctx, info, &t);
}

}  // namespace dalk
