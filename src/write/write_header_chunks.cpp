// Signature and the critical chunks: IHDR, PLTE, IDAT, IEND.
#include "core/adam7.hpp"
#include "write/write.hpp"

namespace dalk {

namespace {

// Bytes of the filtered image data as the decoder will inflate it: every
// row (of every non-empty pass when interlaced) with its filter byte.
uint64_t filtered_image_size(const dalk_struct *ctx) {
    const uint32_t pixel_depth = uint32_t{ctx->geom.channels} * ctx->geom.bit_depth;
    return adam7::filtered_bytes(ctx->geom.width, ctx->geom.height, pixel_depth,
                                 ctx->geom.interlaced != 0);
}

// Shrinks the window declared by the zlib header at the start of the image
// data to the smallest one that still covers the whole image, so decoders
// allocate less. The image is small (both sides at most 16383), so the
// deflate output cannot refer further back than the data it holds.
void optimize_zlib_header(dalk_struct *ctx, uint8_t *data, uint32_t length) {
    const unsigned cmf = data[0];
    if ((cmf & 0x0f) != 8 || (cmf & 0xf0) > 0x70)
        dalk_error(ctx, "Invalid zlib compression method or flags in IDAT");
    if (length < 2 || ctx->geom.height > 16383 || ctx->geom.width > 16383) return;
    // An interlaced image inflates to more bytes than the plain image
    // (a filter byte per pass row and partial bytes); sizing the window from
    // the non-interlaced count could declare a window shorter than the
    // distances deflate used.
    const uint64_t size = filtered_image_size(ctx);
    unsigned cinfo = cmf >> 4;
    uint64_t half_window = uint64_t{1} << (cinfo + 7);
    while (size <= half_window && half_window >= 256) {
        --cinfo;
        half_window >>= 1;
    }
    const unsigned new_cmf = (cinfo << 4) | (cmf & 0x0f);
    if (new_cmf != data[0]) {
        data[0] = static_cast<uint8_t>(new_cmf);
        unsigned flg = data[1] & 0xe0u;
        flg += 0x1f - ((new_cmf * 256 + flg) % 31);
        data[1] = static_cast<uint8_t>(flg);
    }
}

}  // namespace

void write_signature(dalk_struct *ctx) {
    const unsigned done = ctx->stream.sig_bytes > 8 ? 8 : ctx->stream.sig_bytes;
    write_data(ctx, png_signature + done, 8 - done);
    if (done < 3) ctx->mode |= DALK_MODE_HAVE_SIGNATURE;
}

void write_IHDR(dalk_struct *ctx, uint32_t width, uint32_t height, int bit_depth, int color_type,
                int compression_type, int filter_type, int interlace_type) {
    int channels = 0;
    switch (color_type) {
        case DALK_COLOR_TYPE_GRAY:
            if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8 &&
                bit_depth != 16)
                dalk_error(ctx, "Invalid bit depth for grayscale image");
            channels = 1;
            break;
        case DALK_COLOR_TYPE_RGB:
            if (bit_depth != 8 && bit_depth != 16)
                dalk_error(ctx, "Invalid bit depth for RGB image");
            channels = 3;
            break;
        case DALK_COLOR_TYPE_PALETTE:
            if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8)
                dalk_error(ctx, "Invalid bit depth for paletted image");
            channels = 1;
            break;
        case DALK_COLOR_TYPE_GRAY_ALPHA:
            if (bit_depth != 8 && bit_depth != 16)
                dalk_error(ctx, "Invalid bit depth for grayscale+alpha image");
            channels = 2;
            break;
        case DALK_COLOR_TYPE_RGB_ALPHA:
            if (bit_depth != 8 && bit_depth != 16)
                dalk_error(ctx, "Invalid bit depth for RGBA image");
            channels = 4;
            break;
        default:
            dalk_error(ctx, "Invalid image color type specified");
    }

    // A header no decoder accepts, or rows no buffer can hold, would only
    // fail later with a broken file: refuse them here, in the reader's words.
    if (width == 0 || height == 0) dalk_error(ctx, "Image width or height is zero in IHDR");
    if (width > 0x7fffffffu || height > 0x7fffffffu) dalk_error(ctx, "Invalid image size in IHDR");
    const uint32_t pixel_depth = static_cast<uint32_t>(channels * bit_depth);
    if (rowbytes_for_64(width, pixel_depth) >= 0xffffffffu)
        dalk_error(ctx, "Row has too many bytes to allocate in memory.");

    if (compression_type != DALK_COMPRESSION_TYPE_BASE) {
        dalk_warning(ctx, "Invalid compression type specified");
        compression_type = DALK_COMPRESSION_TYPE_BASE;
    }
    if (filter_type != DALK_FILTER_TYPE_BASE &&
        !((ctx->legacy.mng_features & DALK_MNG_ALLOW_FILTER_64) &&
          (ctx->mode & DALK_MODE_HAVE_SIGNATURE) == 0 &&
          (color_type == DALK_COLOR_TYPE_RGB || color_type == DALK_COLOR_TYPE_RGB_ALPHA) &&
          filter_type == DALK_INTRAPIXEL_DIFFERENCING)) {
        dalk_warning(ctx, "Invalid filter type specified");
        filter_type = DALK_FILTER_TYPE_BASE;
    }
    if (static_cast<unsigned>(interlace_type) > 1u) {
        dalk_warning(ctx, "Invalid interlace type specified");
        interlace_type = DALK_INTERLACE_ADAM7;
    }

    ctx->geom.bit_depth = static_cast<uint8_t>(bit_depth);
    ctx->geom.color_type = static_cast<uint8_t>(color_type);
    ctx->geom.interlaced = static_cast<uint8_t>(interlace_type);
    ctx->geom.filter_type = static_cast<uint8_t>(filter_type);
    ctx->geom.compression_type = static_cast<uint8_t>(compression_type);
    ctx->geom.width = width;
    ctx->geom.height = height;
    ctx->geom.channels = static_cast<uint8_t>(channels);
    ctx->geom.pixel_depth = static_cast<uint8_t>(pixel_depth);
    ctx->geom.rowbytes = rowbytes_for(width, pixel_depth);
    ctx->geom.caller_width = width;
    ctx->geom.caller_bit_depth = ctx->geom.bit_depth;
    ctx->geom.caller_channels = ctx->geom.channels;

    uint8_t buf[13];
    write_be_uint32(buf, width);
    write_be_uint32(buf + 4, height);
    buf[8] = static_cast<uint8_t>(bit_depth);
    buf[9] = static_cast<uint8_t>(color_type);
    buf[10] = static_cast<uint8_t>(compression_type);
    buf[11] = static_cast<uint8_t>(filter_type);
    buf[12] = static_cast<uint8_t>(interlace_type);
    dalk_write_chunk(ctx, dalk_IHDR, buf, 13);

    ctx->zs.zstream.zalloc = zalloc;
    ctx->zs.zstream.zfree = zfree;
    ctx->zs.zstream.opaque = ctx;

    // The fast engine's own filter choice, unless the caller made one.
    ctx->engines.filter_sampling = 0;
    if (ctx->filter.enabled_filters == 0 && ctx->engines.compression == DALK_ENGINE_FAST) {
        ctx->filter.enabled_filters = fast_filters(color_type, bit_depth);
        ctx->engines.filter_sampling = ctx->filter.enabled_filters == DALK_FILTER_ALL;
    }
    if (ctx->filter.enabled_filters == 0)
        ctx->filter.enabled_filters =
            (color_type == DALK_COLOR_TYPE_PALETTE || bit_depth < 8) ? 0x08 : 0xf8;
    if ((ctx->flags & DALK_FLAG_CUSTOM_STRATEGY) == 0)
        ctx->deflate.compression_strategy =
            ctx->filter.enabled_filters == 0x08 ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    if ((ctx->flags & DALK_FLAG_CUSTOM_LEVEL) == 0)
        ctx->deflate.compression_level = Z_DEFAULT_COMPRESSION;
#ifndef DALK_HAVE_ISAL
    // Without ISA-L, zlib's fastest level stands in for the fast engine.
    if (ctx->engines.compression == DALK_ENGINE_FAST) ctx->deflate.compression_level = 1;
#endif
    if ((ctx->flags & DALK_FLAG_CUSTOM_MEM_LEVEL) == 0) ctx->deflate.memory_level = 8;
    if ((ctx->flags & DALK_FLAG_CUSTOM_WINDOW) == 0) ctx->deflate.window_bits = 15;
    if ((ctx->flags & DALK_FLAG_CUSTOM_METHOD) == 0) ctx->deflate.compression_method = 8;

    if (ctx->zs.zstream_ready) {
        deflateEnd(&ctx->zs.zstream);
        ctx->zs.zstream_ready = 0;
    }
    // A failed initialisation is not reported here: the first deflate on the
    // stream fails and reports it. Window sizes outside 8..15 would select
    // zlib's gzip or raw formats, which no PNG chunk may carry, so such a
    // stream is left uninitialised and fails the same way.
    if (ctx->deflate.window_bits >= 8 && ctx->deflate.window_bits <= 15 &&
        deflateInit2(&ctx->zs.zstream, ctx->deflate.compression_level,
                     ctx->deflate.compression_method, ctx->deflate.window_bits,
                     ctx->deflate.memory_level, ctx->deflate.compression_strategy) == Z_OK)
        ctx->zs.zstream_ready = 1;

    ctx->zs.zstream.next_out = ctx->zs.compression_buffer;
    ctx->zs.zstream.avail_out = ctx->zs.compression_buffer_size;
    ctx->zs.zstream.data_type = Z_BINARY;
    begin_fast_deflate(ctx);

    ctx->mode = DALK_MODE_HAVE_IHDR;
}

void write_PLTE(dalk_struct *ctx, const dalk_palette_entry *palette, uint32_t num_pal) {
    if (palette == nullptr) num_pal = 0;
    if ((num_pal == 0 && (ctx->legacy.mng_features & DALK_MNG_ALLOW_EMPTY_PLTE) == 0) ||
        num_pal > 256) {
        if (ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE)
            dalk_error(ctx, "Invalid number of colors in palette");
        dalk_warning(ctx, "Invalid number of colors in palette");
        return;
    }
    if ((ctx->geom.color_type & DALK_COLOR_MASK_COLOR) == 0) {
        dalk_warning(ctx, "Ignoring request to write a PLTE chunk in grayscale PNG");
        return;
    }
    // A palette image's indices have bit_depth bits: more entries than they
    // can reach make a palette readers refuse.
    if (ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE && num_pal > (1u << ctx->geom.bit_depth))
        dalk_error(ctx, "Invalid number of colors in palette");
    ctx->xf.palette_count = static_cast<uint16_t>(num_pal);
    uint8_t buf[3 * 256];
    for (uint32_t i = 0; i < num_pal; ++i) {
        buf[3 * i] = palette[i].red;
        buf[3 * i + 1] = palette[i].green;
        buf[3 * i + 2] = palette[i].blue;
    }
    dalk_write_chunk(ctx, dalk_PLTE, buf, 3 * num_pal);
    ctx->mode |= DALK_MODE_HAVE_PLTE;
}

void write_IDAT(dalk_struct *ctx, uint8_t *data, uint32_t length) {
    // A frame of an animation after the IDAT image: its data goes out as
    // fdAT (whose zlib header is left as deflate wrote it).
    if (ctx->apng.fdat) {
        write_fdAT(ctx, data, length);
        return;
    }
    if ((ctx->mode & DALK_MODE_HAVE_IDAT) == 0 && ctx->geom.compression_type == 0 && length > 0)
        optimize_zlib_header(ctx, data, length);
    dalk_write_chunk(ctx, dalk_IDAT, data, length);
    ctx->mode |= DALK_MODE_HAVE_IDAT;
}

void write_IEND(dalk_struct *ctx) {
    dalk_write_chunk(ctx, dalk_IEND, nullptr, 0);
    ctx->mode |= DALK_MODE_HAVE_IEND;
}

}  // namespace dalk
