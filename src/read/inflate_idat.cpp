// The image data: one zlib stream over all IDAT chunks, inflated straight
// into the row buffer a row at a time, then drained and checked.
#include "read/read.hpp"

namespace dalk {

namespace {

// Refills the inflate input from the IDAT chunks once it has run dry,
// stepping over finished (and zero-length) IDAT chunks.
void pull_image_data(dalk_struct *ctx) {
    z_stream *zs = &ctx->zstream;
    while (ctx->idat_remaining == 0) {
        // A tolerated CRC mismatch only warns.
        if (!ctx->idat_chunk_done) finish_chunk(ctx, 0);
        ctx->idat_chunk_done = 0;
        ctx->idat_remaining = read_chunk_header(ctx);
        if (!chunk_is(ctx->chunk_name, dalk_IDAT)) dalk_error(ctx, "Not enough image data");
    }
    uint32_t n = ctx->idat_remaining;
    if (n > ctx->compression_buffer_size) n = ctx->compression_buffer_size;
    read_chunk_data(ctx, ctx->compression_buffer, n);
    ctx->idat_remaining -= n;
    zs->next_in = ctx->compression_buffer;
    zs->avail_in = n;
}

[[noreturn]] void zlib_failure(dalk_struct *ctx, const char *fallback) {
    const char *msg = ctx->zstream.msg;
    dalk_error(ctx, msg != nullptr ? msg : fallback);
}

void mark_stream_ended(dalk_struct *ctx) {
    ctx->mode |= DALK_MODE_AFTER_IDAT;
    ctx->flags |= DALK_FLAG_STREAM_ENDED;
}

}  // namespace

void inflate_row_data(dalk_struct *ctx) {
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT)) dalk_error(ctx, "Invalid attempt to read row data");
    // The stream ended with an earlier row: this one cannot be completed
    // (rather than looking for image data in the chunks that follow).
    if (ctx->flags & DALK_FLAG_STREAM_ENDED) dalk_error(ctx, "Extra compressed data");
    if (ctx->compression_buffer == nullptr || ctx->compression_buffer_size == 0)
        dalk_error(ctx, "Out of Memory!");
    z_stream *zs = &ctx->zstream;
    zs->next_out = ctx->row_buffer;
    zs->avail_out = ctx->pass_rowbytes;
    do {
        // zlib may hold output of input it has already taken (a long match
        // at the end of the data), so it is asked first; only when it can
        // make no progress is more image data pulled. Pulling first would
        // look for IDAT where the image has already ended.
        int ret = inflate(zs, Z_PARTIAL_FLUSH);
        if (ret == Z_BUF_ERROR && zs->avail_in == 0) {
            pull_image_data(ctx);
            continue;
        }
        if (ret == Z_STREAM_END) {
            // The stream may end together with the last row and still have
            // bytes after it in its IDAT chunk: the row is complete and the
            // surplus is reported as a warning when the image is drained.
            // Only a stream that ends inside a row is an error here.
            if (zs->avail_out != 0) dalk_error(ctx, "Extra compressed data");
            mark_stream_ended(ctx);
            break;
        }
        if (ret != Z_OK) zlib_failure(ctx, "Decompression error");
    } while (zs->avail_out != 0);
    zs->next_out = nullptr;
}

void drain_image_data(dalk_struct *ctx) {
    z_stream *zs = &ctx->zstream;
    if (!(ctx->flags & DALK_FLAG_STREAM_ENDED)) {
        uint8_t scratch[1];
        zs->next_out = scratch;
        zs->avail_out = 1;
        for (;;) {
            int ret = inflate(zs, Z_PARTIAL_FLUSH);
            if (ret == Z_BUF_ERROR && zs->avail_in == 0) {
                pull_image_data(ctx);  // nothing held back: more data needed
                continue;
            }
            if (ret == Z_STREAM_END) {
                if (zs->avail_out == 0 || zs->avail_in != 0 || ctx->idat_remaining != 0)
                    dalk_warning(ctx, "Extra compressed data");
                mark_stream_ended(ctx);
                break;
            }
            if (ret != Z_OK) zlib_failure(ctx, "Decompression Error");
            if (zs->avail_out == 0) {
                dalk_warning(ctx, "Extra compressed data.");
                mark_stream_ended(ctx);
                break;
            }
        }
        zs->next_out = nullptr;
        zs->avail_out = 0;
    }
    if (ctx->idat_remaining != 0 || zs->avail_in != 0) dalk_warning(ctx, "Extra compression data");
    inflateReset(zs);
    zs->avail_in = 0;
    zs->next_in = nullptr;
    ctx->mode |= DALK_MODE_AFTER_IDAT;
}

}  // namespace dalk
