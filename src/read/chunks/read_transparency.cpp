// Readers of the chunks tied to the palette or the sample values: tRNS,
// bKGD, hIST.
//
// A palette image whose PLTE took the unknown-chunk path has PLTE "seen"
// but no palette: the context's palette is null and its count 0, so the
// length rules below refuse any tRNS or hIST data and bKGD stores only its
// index. Nothing here reads through a palette that is not there.
//
// With a null record the chunks are read and checked but nothing is stored,
// neither in a record nor in the context copies.
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

bool has(const dalk_info *info, uint32_t bits) {
    return info != nullptr && (info->valid_bits & bits) == bits;
}

}  // namespace

// The context's count and colour change only once the chunk is accepted: a
// chunk the CRC policy rejects must not leave an alpha count behind that no
// alpha table backs.
void read_tRNS(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    uint8_t alpha[256] = {};
    dalk_color16 colour = ctx->xf.transparent_value;
    uint16_t count = 0;
    switch (ctx->geom.color_type) {
        case DALK_COLOR_TYPE_GRAY: {
            if (length != 2) {
                skip_chunk(ctx, length, "Incorrect tRNS chunk length");
                return;
            }
            uint8_t buf[2];
            read_chunk_data(ctx, buf, 2);
            colour.gray = read_be_uint16(buf);
            count = 1;
            break;
        }
        case DALK_COLOR_TYPE_RGB: {
            if (length != 6) {
                skip_chunk(ctx, length, "Incorrect tRNS chunk length");
                return;
            }
            uint8_t buf[6];
            read_chunk_data(ctx, buf, 6);
            colour.red = read_be_uint16(buf);
            colour.green = read_be_uint16(buf + 2);
            colour.blue = read_be_uint16(buf + 4);
            count = 1;
            break;
        }
        case DALK_COLOR_TYPE_PALETTE:
            if (!(ctx->mode & DALK_MODE_HAVE_PLTE)) dalk_warning(ctx, "Missing PLTE before tRNS");
            if (length > ctx->xf.palette_count || length > 256) {
                skip_chunk(ctx, length, "Incorrect tRNS chunk length");
                return;
            }
            if (length == 0) {
                skip_chunk(ctx, length, "Zero length tRNS chunk");
                return;
            }
            read_chunk_data(ctx, alpha, length);
            count = static_cast<uint16_t>(length);
            break;
        default:  // grey or colour with alpha
            skip_chunk(ctx, length, "tRNS chunk not allowed with alpha channel");
            return;
    }

    if (finish_chunk(ctx, 0)) return;
    if (info == nullptr) return;

    ctx->xf.trans_count = count;
    ctx->xf.transparent_value = colour;
    dalk_set_tRNS(ctx, info, alpha, count, &ctx->xf.transparent_value);
}

void read_bKGD(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    const bool palette = ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE;
    if (palette && !(ctx->mode & DALK_MODE_HAVE_PLTE)) {
        skip_chunk(ctx, length, "Missing PLTE before bKGD");
        return;
    }
    if (has(info, DALK_VALID_bKGD)) {
        skip_chunk(ctx, length, "Duplicate bKGD chunk");
        return;
    }
    const uint32_t expected = palette ? 1 : (ctx->geom.color_type & DALK_COLOR_MASK_COLOR) ? 6 : 2;
    if (length != expected) {
        skip_chunk(ctx, length, "Incorrect bKGD chunk length");
        return;
    }

    uint8_t buf[6];
    read_chunk_data(ctx, buf, expected);
    if (finish_chunk(ctx, 0)) return;
    if (info == nullptr) return;

    dalk_color16 bg = ctx->gamma.background;
    if (palette) {
        bg.index = buf[0];
        if (info->palette_count != 0) {
            if (bg.index >= info->palette_count) {
                dalk_warning(ctx, "Incorrect bKGD chunk index value");
                return;
            }
            // The colour comes from the context's palette; should it
            // disagree with the record's, an entry it lacks is not read.
            if (ctx->xf.palette != nullptr && bg.index < ctx->xf.palette_count) {
                const dalk_palette_entry &e = ctx->xf.palette[bg.index];
                bg.red = e.red;
                bg.green = e.green;
                bg.blue = e.blue;
            }
        }
    } else if (!(ctx->geom.color_type & DALK_COLOR_MASK_COLOR)) {
        bg.gray = bg.red = bg.green = bg.blue = read_be_uint16(buf);
    } else {
        bg.red = read_be_uint16(buf);
        bg.green = read_be_uint16(buf + 2);
        bg.blue = read_be_uint16(buf + 4);
    }
    ctx->gamma.background = bg;
    dalk_set_bKGD(ctx, info, &ctx->gamma.background);
}

void read_hIST(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (!(ctx->mode & DALK_MODE_HAVE_PLTE)) {
        skip_chunk(ctx, length, "Missing PLTE before hIST");
        return;
    }
    if (has(info, DALK_VALID_hIST)) {
        skip_chunk(ctx, length, "Duplicate hIST chunk");
        return;
    }
    if (ctx->xf.palette_count > 256 || length != 2u * ctx->xf.palette_count) {
        skip_chunk(ctx, length, "Incorrect hIST chunk length");
        return;
    }

    const uint32_t count = length / 2;
    uint16_t hist[256] = {};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t buf[2];
        read_chunk_data(ctx, buf, 2);
        hist[i] = read_be_uint16(buf);
    }
    if (finish_chunk(ctx, 0)) return;
    dalk_set_hIST(ctx, info, hist);
}

}  // namespace dalk
