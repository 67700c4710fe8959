// Row buffers of the writer, deflating the chosen rows into IDAT chunks, and
// the advance through rows and Adam7 passes up to the end of the stream.
#include "core/adam7.hpp"
#include "write/write.hpp"

namespace {

[[noreturn]] void zlib_failure(dalk_struct *ctx) {
    dalk_error(ctx, ctx->zs.zstream.msg != nullptr ? ctx->zs.zstream.msg : "zlib error");
}

uint8_t *alloc_row(dalk_struct *ctx, uint64_t size) {
    if (size > 0xffffffffu) dalk_error(ctx, "Out of Memory!");
    uint8_t *buf = static_cast<uint8_t *>(dalk_malloc(ctx, static_cast<uint32_t>(size)));
    if (buf == nullptr) dalk_error(ctx, "Out of Memory!");
    return buf;
}

void replace_row(dalk_struct *ctx, uint8_t **slot, uint64_t size, uint8_t filter_type) {
    dalk_free(ctx, *slot);
    *slot = nullptr;
    *slot = alloc_row(ctx, size);
    (*slot)[0] = filter_type;
}

void reset_output(dalk_struct *ctx) {
    ctx->zs.zstream.next_out = ctx->zs.compression_buffer;
    ctx->zs.zstream.avail_out = ctx->zs.compression_buffer_size;
}

// Sends the full compression buffer as one IDAT when deflate has filled it.
void drain_if_full(dalk_struct *ctx) {
    if (ctx->zs.zstream.avail_out != 0) return;
    dalk::write_IDAT(ctx, ctx->zs.compression_buffer, ctx->zs.compression_buffer_size);
    reset_output(ctx);
}

void finish_stream(dalk_struct *ctx) {
    if (ctx->engines.fast_active) {
        dalk::fast_finish(ctx);
        return;
    }
    z_stream *zs = &ctx->zs.zstream;
    for (;;) {
        int ret = deflate(zs, Z_FINISH);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK) zlib_failure(ctx);
        drain_if_full(ctx);
    }
    uint32_t used = ctx->zs.compression_buffer_size - zs->avail_out;
    if (used != 0) dalk::write_IDAT(ctx, ctx->zs.compression_buffer, used);
    deflateReset(zs);
    zs->data_type = Z_BINARY;
    reset_output(ctx);
}

}  // namespace

namespace dalk {

void prepare_write_rows(dalk_struct *ctx) {
    // Room for a full-width row in the caller's format or in the file's,
    // whichever is wider: the transformations narrow the caller's row to the
    // file's, and a row callback may have to produce the file's format from
    // narrower caller rows.
    uint64_t caller = rowbytes_for_64(ctx->geom.width, uint32_t{ctx->geom.caller_channels} *
                                                           uint32_t{ctx->geom.caller_bit_depth});
    uint64_t size = (caller > ctx->geom.rowbytes ? caller : ctx->geom.rowbytes) + 1;
    const uint64_t candidate = uint64_t{ctx->geom.rowbytes} + 1;

    // Buffers of an earlier image go first: a candidate or previous row the
    // current filters do not ask for must not survive with stale contents.
    uint8_t **const rows[] = {&ctx->rows.row_buffer,         &ctx->rows.previous_row,
                              &ctx->filter.filtered_sub,     &ctx->filter.filtered_up,
                              &ctx->filter.filtered_average, &ctx->filter.filtered_paeth};
    for (uint8_t **slot : rows) {
        dalk_free(ctx, *slot);
        *slot = nullptr;
    }
    ctx->rows.row_buffer_size = 0;
    replace_row(ctx, &ctx->rows.row_buffer, size, 0);
    std::memset(ctx->rows.row_buffer, 0, size);
    ctx->rows.row_buffer_size = static_cast<uint32_t>(size);

    const uint8_t mask = ctx->filter.enabled_filters;
    if (mask & DALK_FILTER_SUB) replace_row(ctx, &ctx->filter.filtered_sub, candidate, 1);
    if (mask & (DALK_FILTER_UP | DALK_FILTER_AVERAGE | DALK_FILTER_PAETH)) {
        // The same size as row_buffer: the two swap after every row.
        replace_row(ctx, &ctx->rows.previous_row, size, 0);
        std::memset(ctx->rows.previous_row, 0, size);
        if (mask & DALK_FILTER_UP) replace_row(ctx, &ctx->filter.filtered_up, candidate, 2);
        if (mask & DALK_FILTER_AVERAGE)
            replace_row(ctx, &ctx->filter.filtered_average, candidate, 3);
        if (mask & DALK_FILTER_PAETH) replace_row(ctx, &ctx->filter.filtered_paeth, candidate, 4);
    }

    if (ctx->geom.interlaced && !(ctx->transformations & DALK_XF_DEINTERLACE)) {
        ctx->geom.num_rows = (ctx->geom.height + 8 - 1 - 0) / 8;
        ctx->geom.caller_width = (ctx->geom.width + 8 - 1 - 0) / 8;
    } else {
        ctx->geom.num_rows = ctx->geom.height;
        ctx->geom.caller_width = ctx->geom.width;
    }
    reset_output(ctx);
}

void deflate_filtered_row(dalk_struct *ctx, uint8_t *filtered_row) {
    z_stream *zs = &ctx->zs.zstream;
    if (ctx->engines.fast_active) {
        fast_deflate(ctx, filtered_row, ctx->geom.row_info.rowbytes + 1);
    } else {
        zs->next_in = filtered_row;
        zs->avail_in = ctx->geom.row_info.rowbytes + 1;
        do {
            if (deflate(zs, Z_NO_FLUSH) != Z_OK) zlib_failure(ctx);
            drain_if_full(ctx);
        } while (zs->avail_in != 0);
    }

    if (ctx->rows.previous_row != nullptr) {
        uint8_t *raw = ctx->rows.row_buffer;
        ctx->rows.row_buffer = ctx->rows.previous_row;
        ctx->rows.previous_row = raw;
    }
    advance_write_row(ctx);

    ++ctx->io.rows_since_flush;
    // Once the last row has finished the stream there is nothing to flush
    // (row_number >= num_rows then holds, see advance_write_row).
    if (ctx->io.flush_interval != 0 && ctx->io.rows_since_flush >= ctx->io.flush_interval &&
        ctx->geom.row_number < ctx->geom.num_rows)
        dalk_write_flush(ctx);
}

void advance_write_row(dalk_struct *ctx) {
    if (++ctx->geom.row_number < ctx->geom.num_rows) return;

    if (ctx->geom.interlaced) {
        ctx->geom.row_number = 0;
        if (ctx->transformations & DALK_XF_DEINTERLACE) {
            ++ctx->geom.pass;
        } else {
            // The caller supplies pass rows: skip passes that have no pixels.
            while (++ctx->geom.pass <= 6) {
                ctx->geom.caller_width = adam7::columns(ctx->geom.width, ctx->geom.pass);
                ctx->geom.num_rows = adam7::rows(ctx->geom.height, ctx->geom.pass);
                if (ctx->geom.caller_width != 0 && ctx->geom.num_rows != 0) break;
            }
        }
        if (ctx->geom.pass <= 6) {
            if (ctx->rows.previous_row != nullptr)
                std::memset(ctx->rows.previous_row, 0, ctx->rows.row_buffer_size);
            return;
        }
        // No row is pending once the image is complete, for a flush either.
        ctx->geom.num_rows = 0;
    }
    finish_stream(ctx);
}

}  // namespace dalk
