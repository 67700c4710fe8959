// Readers of the two critical chunks before the image data: the header,
// whose values the context keeps for the rows, and the palette.
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

void read_IHDR(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (ctx->mode & DALK_MODE_HAVE_IHDR) dalk_error(ctx, "Out of place IHDR");
    if (length != 13) dalk_error(ctx, "Invalid IHDR chunk");

    ctx->mode |= DALK_MODE_HAVE_IHDR;
    uint8_t buf[13];
    read_chunk_data(ctx, buf, 13);
    finish_chunk(ctx, 0);  // a header is used even after a tolerated CRC failure

    const uint32_t width = read_be_uint31(ctx, buf);
    const uint32_t height = read_be_uint31(ctx, buf + 4);
    const int bit_depth = buf[8];
    const int color_type = buf[9];
    const int compression_type = buf[10];
    const int filter_type = buf[11];
    const int interlace_type = buf[12];

    // The setter does every value check. Without a record (the caller
    // passed none) the values are still checked, on a scratch record,
    // because the context's copies below drive the row reading.
    dalk_info scratch;
    dalk_info *target = info;
    if (target == nullptr) {
        std::memset(&scratch, 0, sizeof scratch);
        target = &scratch;
    }
    dalk_set_IHDR(ctx, target, width, height, bit_depth, color_type, interlace_type,
                  compression_type, filter_type);

    // Copied once the values are known to be sound, so no impossible depth
    // or wrapped row size ever sits in the context.
    ctx->geom.width = width;
    ctx->geom.height = height;
    ctx->geom.bit_depth = static_cast<uint8_t>(bit_depth);
    ctx->geom.color_type = static_cast<uint8_t>(color_type);
    ctx->geom.interlaced = static_cast<uint8_t>(interlace_type);
    ctx->geom.filter_type = static_cast<uint8_t>(filter_type);
    ctx->geom.compression_type = static_cast<uint8_t>(compression_type);
    switch (color_type) {
        case DALK_COLOR_TYPE_GRAY:
        case DALK_COLOR_TYPE_PALETTE:
            ctx->geom.channels = 1;
            break;
        case DALK_COLOR_TYPE_RGB:
            ctx->geom.channels = 3;
            break;
        case DALK_COLOR_TYPE_GRAY_ALPHA:
            ctx->geom.channels = 2;
            break;
        case DALK_COLOR_TYPE_RGB_ALPHA:
            ctx->geom.channels = 4;
            break;
        default:
            break;
    }
    ctx->geom.pixel_depth = static_cast<uint8_t>(ctx->geom.bit_depth * ctx->geom.channels);
    // The row size in 32 bits as the header defines it; a row too wide for
    // that (possible only with raised user limits) is recorded as 0 rather
    // than a wrapped number, and the row set-up refuses it.
    const uint64_t row = rowbytes_for_64(width, ctx->geom.pixel_depth);
    ctx->geom.rowbytes = row <= UINT32_MAX ? static_cast<uint32_t>(row) : 0;
}

void read_PLTE(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (ctx->mode & DALK_MODE_HAVE_PLTE) dalk_error(ctx, "Duplicate PLTE chunk");

    ctx->mode |= DALK_MODE_HAVE_PLTE;  // an ignored palette still counts as seen

    if (!(ctx->geom.color_type & DALK_COLOR_MASK_COLOR)) {
        skip_chunk(ctx, length, "Ignoring PLTE chunk in grayscale PNG");
        return;
    }
    if (length > 3 * 256 || length % 3 != 0) {
        if (ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE)
            dalk_error(ctx, "Invalid palette chunk");
        skip_chunk(ctx, length, "Invalid palette chunk");
        return;
    }

    const int count = static_cast<int>(length / 3);
    dalk_palette_entry palette[256];
    for (int i = 0; i < count; ++i) {
        uint8_t rgb[3];
        read_chunk_data(ctx, rgb, 3);
        palette[i] = {rgb[0], rgb[1], rgb[2]};
    }
    finish_chunk(ctx, 0);  // the palette is kept even after a tolerated CRC failure

    dalk_set_PLTE(ctx, info, palette, count);

    // An earlier tRNS may hold more alpha values than there are entries.
    if (info != nullptr && ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE &&
        (info->valid_bits & DALK_VALID_tRNS)) {
        const uint16_t entries = static_cast<uint16_t>(count);
        if (entries < ctx->xf.trans_count) {
            dalk_warning(ctx, "Truncating incorrect tRNS chunk length");
            ctx->xf.trans_count = entries;
        }
        if (entries < info->trans_count) {
            dalk_warning(ctx, "Truncating incorrect info tRNS chunk length");
            info->trans_count = entries;
        }
    }
}

}  // namespace dalk
