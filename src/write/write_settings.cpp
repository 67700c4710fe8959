// Compression settings, flushing and the writer's caller callbacks.
#include "core/call_guard.hpp"
#include "write/write.hpp"

using namespace dalk;

void dalk_set_flush(dalk_struct *ctx, int nrows) {
    if (ctx == nullptr) return;
    ctx->io.flush_interval = nrows < 0 ? 0 : static_cast<uint32_t>(nrows);
}

// zlib adds another flush marker (up to 6 bytes) whenever a flushing call
// ends with the output space used up, so with less than 7 bytes of room the
// loop below would never end. A compression buffer that small sends what it
// holds and flushes through a local buffer instead.
void dalk_write_flush(dalk_struct *ctx) {
    if (ctx == nullptr) return;
    require_writer(ctx, "dalk_write_flush");
    // Nothing pending: the image data is complete, or no row has started.
    if (ctx->geom.row_number >= ctx->geom.num_rows) return;
    if (ctx->engines.fast_active) {
        fast_flush(ctx);
        ctx->io.rows_since_flush = 0;
        flush_output(ctx);
        return;
    }

    z_stream &zs = ctx->zs.zstream;
    uint8_t spill[64];
    uint8_t *out = ctx->zs.compression_buffer;
    uint32_t out_size = ctx->zs.compression_buffer_size;
    if (out_size < 7) {
        if (zs.avail_out < out_size) write_IDAT(ctx, out, out_size - zs.avail_out);
        out = spill;
        out_size = sizeof spill;
        zs.next_out = out;
        zs.avail_out = out_size;
    }
    for (;;) {
        // Z_BUF_ERROR: nothing new since the last flush (two flushes in a
        // row), which is no failure.
        const int ret = deflate(&zs, Z_SYNC_FLUSH);
        if (ret == Z_BUF_ERROR && zs.avail_out != 0) break;
        if (ret != Z_OK) dalk_error(ctx, zs.msg != nullptr ? zs.msg : "zlib error");
        if (zs.avail_out != 0) break;
        write_IDAT(ctx, out, out_size);
        zs.next_out = out;
        zs.avail_out = out_size;
    }
    if (zs.avail_out < out_size) write_IDAT(ctx, out, out_size - zs.avail_out);
    zs.next_out = ctx->zs.compression_buffer;
    zs.avail_out = ctx->zs.compression_buffer_size;
    ctx->io.rows_since_flush = 0;
    flush_output(ctx);
}

void dalk_set_compression_level(dalk_struct *ctx, int level) {
    if (ctx == nullptr) return;
    ctx->flags |= DALK_FLAG_CUSTOM_LEVEL;
    ctx->deflate.compression_level = level;
}

void dalk_set_compression_mem_level(dalk_struct *ctx, int mem_level) {
    if (ctx == nullptr) return;
    ctx->flags |= DALK_FLAG_CUSTOM_MEM_LEVEL;
    ctx->deflate.memory_level = mem_level;
}

void dalk_set_compression_strategy(dalk_struct *ctx, int strategy) {
    if (ctx == nullptr) return;
    ctx->flags |= DALK_FLAG_CUSTOM_STRATEGY;
    ctx->deflate.compression_strategy = strategy;
}

// Out-of-range values are stored as given; the stream then fails to start
// and the first compressed data reports it.
void dalk_set_compression_window_bits(dalk_struct *ctx, int window_bits) {
    if (ctx == nullptr) return;
    if (window_bits > 15) {
        dalk_warning(ctx, "Only compression windows <= 32k supported by PNG");
    } else if (window_bits < 8) {
        dalk_warning(ctx, "Only compression windows >= 256 supported by PNG");
    } else if (window_bits == 8) {
        // zlib cannot produce a 256-byte window in the zlib format.
        dalk_warning(ctx, "Compression window is being reset to 512");
        window_bits = 9;
    }
    ctx->flags |= DALK_FLAG_CUSTOM_WINDOW;
    ctx->deflate.window_bits = window_bits;
}

void dalk_set_compression_method(dalk_struct *ctx, int method) {
    if (ctx == nullptr) return;
    if (method != 8) dalk_warning(ctx, "Only compression method 8 is supported by PNG");
    ctx->flags |= DALK_FLAG_CUSTOM_METHOD;
    ctx->deflate.compression_method = method;
}

void dalk_set_write_status_fn(dalk_struct *ctx, dalk_status_fn write_row_fn) {
    if (ctx == nullptr) return;
    ctx->io.write_status_fn = write_row_fn;
}

void dalk_set_write_user_transform_fn(dalk_struct *ctx,
                                      dalk_user_transform_fn write_user_transform_fn) {
    if (ctx == nullptr) return;
    ctx->transformations |= DALK_XF_USER;
    ctx->user_xf.write_transform_fn = write_user_transform_fn;
}
