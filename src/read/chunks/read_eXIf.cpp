// Reader of eXIf, the Exif profile, which may come before or after the
// image data, once.
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

// Accepts a profile only when its first four bytes are a TIFF header, little- or big-endian, and
// hands the whole body to the record. Refusals before the body is read go through skip_chunk;
// after that, both outcomes release the block.
void read_eXIf(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR)) dalk_error(ctx, "Missing IHDR before eXIf");
    if (ctx->mode & DALK_MODE_HAVE_IDAT) ctx->mode |= DALK_MODE_AFTER_IDAT;
    if (info != nullptr && (info->valid_bits & DALK_VALID_eXIf)) {
        skip_chunk(ctx, length, "Duplicate eXIf chunk");
        return;
    }
    if (length < 4) {
        skip_chunk(ctx, length, "Incorrect eXIf chunk length");
        return;
    }

    const uint8_t *data = read_chunk_body(ctx, length, "No memory to process eXIf chunk.");
    if (data == nullptr) return;
    // The length test above keeps these four reads inside the chunk.
    const bool intel = data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0;
    const bool motorola = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42;
    if (!intel && !motorola)
        dalk_warning(ctx, "Invalid eXIf profile");
    else
        dalk_set_eXIf(ctx, info, data, length);
    release_chunk_blocks(ctx);
}

}  // namespace dalk
