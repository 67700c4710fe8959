// Push reader image data: IDAT bytes go from the caller's piece straight
// into inflate; each completed row is unfiltered, transformed and delivered.
#include "core/adam7.hpp"
#include "progressive/push.hpp"
#include "read/read.hpp"
#include "transform/transform.hpp"

namespace dalk {

namespace {

// Feeds `n` bytes of the current IDAT chunk from one of the two buffers.
void take_idat_bytes(dalk_struct *ctx, uint8_t **next, uint32_t *fill) {
    uint32_t n = ctx->stream.idat_remaining < *fill ? ctx->stream.idat_remaining : *fill;
    if (n == 0) return;
    uint8_t *bytes = *next;
    // Advance first: inflating may deliver rows, and the row callback may
    // even feed more data; the bookkeeping must already be consistent.
    *next += n;
    *fill -= n;
    ctx->stream.idat_remaining -= n;
    ctx->push.bytes_available -= n;
    accumulate_chunk_crc(ctx, bytes, n);
    if (!(ctx->flags & DALK_FLAG_STREAM_ENDED)) push_inflate_image_data(ctx, bytes, n);
}

void stream_ended(dalk_struct *ctx) {
    ctx->mode |= DALK_MODE_AFTER_IDAT;
    ctx->flags |= DALK_FLAG_STREAM_ENDED;
    // Leave the stream fresh for compressed text after the image.
    inflateReset(&ctx->zs.zstream);
    image_check_done(ctx);
    ctx->zs.zstream.avail_in = 0;
    ctx->zs.zstream.next_in = nullptr;
    frame_data_ended(ctx);
}

void deliver(dalk_struct *ctx, uint8_t *row) {
    if (ctx->push.progressive_row_fn)
        ctx->push.progressive_row_fn(ctx, row, ctx->geom.row_number, ctx->geom.pass);
    advance_row(ctx);
}

}  // namespace

void push_read_image_data(dalk_struct *ctx) {
    if (!(ctx->mode & DALK_MODE_HAVE_CHUNK_HEADER)) {
        if (!push_chunk_header(ctx)) return;
        // A frame's data goes on in fdAT chunks; one after the frame's
        // stream has ended is for the chunk dispatch to judge.
        const bool fdat = ctx->anim.fdat;
        const bool more = chunk_is(ctx->stream.chunk_name, fdat ? dalk_fdAT : dalk_IDAT) &&
                          !(fdat && (ctx->flags & DALK_FLAG_STREAM_ENDED));
        if (!more) {
            ctx->push.push_state = DALK_PUSH_CHUNK;
            // The image data ends before the image: the pull reader's words.
            if (!(ctx->flags & DALK_FLAG_STREAM_ENDED)) dalk_error(ctx, "Not enough image data");
            return;  // header held for chunk dispatch
        }
        // Image data in a chunk after the stream has ended belongs to no
        // image; the pull reader refuses it the same way. (An empty IDAT
        // carries nothing and is passed over.)
        if ((ctx->flags & DALK_FLAG_STREAM_ENDED) && ctx->push.push_chunk_length != 0)
            dalk_error(ctx, "Too many IDAT's found");
        ctx->stream.idat_remaining = ctx->push.push_chunk_length;
        ctx->anim.sequence_due = fdat;
    }
    if (ctx->anim.sequence_due) {
        if (ctx->stream.idat_remaining >= 4 && ctx->push.bytes_available < 4) {
            push_save_input(ctx);
            return;
        }
        ctx->anim.sequence_due = 0;
        ctx->stream.idat_remaining = take_fdat_sequence(ctx, ctx->stream.idat_remaining);
    }
    while (ctx->stream.idat_remaining != 0 && ctx->push.bytes_available != 0) {
        if (ctx->push.save_buffer_fill != 0)
            take_idat_bytes(ctx, &ctx->push.save_buffer_next, &ctx->push.save_buffer_fill);
        else
            take_idat_bytes(ctx, &ctx->push.current_buffer_next, &ctx->push.current_buffer_fill);
    }
    if (ctx->stream.idat_remaining != 0) return;
    if (ctx->push.bytes_available < 4) {
        push_save_input(ctx);
        return;
    }
    finish_chunk(ctx, 0);
    ctx->mode &= ~DALK_MODE_HAVE_CHUNK_HEADER;
    ctx->mode |= DALK_MODE_AFTER_IDAT;
}

namespace {

// Rows completed in the staging buffer go through push_process_row one by
// one, unfiltered where they are; the unread rest then moves to the
// buffer's start. The context fields are read afresh after each row, since
// the row callback runs in between. After a zlib failure a row ending
// exactly where the output stopped is withheld: asked for that row alone,
// zlib would have met the failure before returning it.
void process_ahead_rows(dalk_struct *ctx, bool failed) {
    for (;;) {
        const uint32_t left = ctx->ahead.ahead_fill - ctx->ahead.ahead_pos;
        const uint32_t need = ctx->geom.pass_rowbytes;
        if (left < need || (failed && left == need) || image_complete(ctx)) break;
        uint8_t *data = ctx->ahead.inflate_ahead + ctx->ahead.ahead_pos;
        ctx->ahead.ahead_pos += need;
        push_process_row(ctx, data);
    }
    compact_staging(ctx);
}

// Inflates the image's rows many at a time (zlib is much slower asked for
// one row per call) until they are all out or the input is used up. True
// when the stream ended here (all said and done).
bool inflate_ahead(dalk_struct *ctx) {
    z_stream *zs = &ctx->zs.zstream;
    while (ctx->ahead.image_data_left != 0) {
        uint64_t room = ctx->ahead.ahead_size - ctx->ahead.ahead_fill;
        if (room > ctx->ahead.image_data_left) room = ctx->ahead.image_data_left;
        const uint32_t before = ctx->ahead.ahead_fill;
        const int ret = inflate_ahead_step(ctx);
        const uint32_t produced = ctx->ahead.ahead_fill - before;
        // Rows before a failure or the stream's end are delivered first, as
        // they would be one row per call.
        process_ahead_rows(ctx, ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR);
        if (ret == Z_STREAM_END) {
            // A stream that ends before the last row must not pass for a
            // finished image; the pull reader refuses it with the same text.
            if (!image_complete(ctx)) dalk_error(ctx, "Not enough image data");
            if (zs->avail_in != 0 || ctx->stream.idat_remaining != 0)
                dalk_warning(ctx, "Extra compression data");
            stream_ended(ctx);
            return true;
        }
        if (ret == Z_BUF_ERROR) return false;
        if (ret != Z_OK) dalk_error(ctx, "Decompression Error");
        if (produced < room) return false;  // input used up
    }
    // Every row is out: what follows is inflated a row's size at a time as
    // before, so that surplus data is told apart exactly as it always was.
    zs->next_out = ctx->rows.row_buffer;
    zs->avail_out = ctx->geom.pass_rowbytes;
    return false;
}

}  // namespace

void push_inflate_image_data(dalk_struct *ctx, uint8_t *bytes, uint32_t n) {
    if ((ctx->flags & DALK_FLAG_STREAM_ENDED) && n > 0) dalk_error(ctx, "Extra compression data");
    z_stream *zs = &ctx->zs.zstream;
    zs->next_in = bytes;
    zs->avail_in = n;
    if (ctx->ahead.image_data_left != 0 || ctx->ahead.ahead_fill != 0) {
        if (inflate_ahead(ctx)) return;
        // With every row out, the engine is asked once more even when it
        // has taken all the input: it may hold inflated bytes (ISA-L reads
        // ahead into its own buffers), which must be told apart as below.
        if (ctx->ahead.image_data_left != 0) {
            zs->next_in = nullptr;
            zs->avail_in = 0;
            return;
        }
    }
    for (;;) {
        int ret = inflate_image(ctx);
        if (ret == Z_STREAM_END) {
            // A full row is the last row only while rows are still due; one
            // more after the image is surplus, never a row past the image.
            if (zs->avail_out == 0 && !image_complete(ctx))
                push_process_row(ctx, ctx->rows.row_buffer);
            // A stream that ends before the last row must not pass for a
            // finished image; the pull reader refuses it with the same text.
            if (!image_complete(ctx)) dalk_error(ctx, "Not enough image data");
            // Bytes of this chunk after the stream's end, in this piece or
            // still to come: the pull reader's warning, whatever the split
            // (an error here would depend on where the piece ended).
            if (zs->avail_in != 0 || ctx->stream.idat_remaining != 0)
                dalk_warning(ctx, "Extra compression data");
            stream_ended(ctx);
            return;
        }
        if (ret == Z_BUF_ERROR) break;
        if (ret != Z_OK) dalk_error(ctx, "Decompression Error");
        if (zs->avail_out != 0) break;
        if (image_complete(ctx)) {
            if (zs->avail_in != 0) dalk_warning(ctx, "Too much data in IDAT chunks");
            stream_ended(ctx);
            return;
        }
        push_process_row(ctx, ctx->rows.row_buffer);
        zs->next_out = ctx->rows.row_buffer;
        zs->avail_out = ctx->geom.pass_rowbytes;
    }
    // The input is the caller's; never keep a pointer to it between calls.
    zs->next_in = nullptr;
    zs->avail_in = 0;
}

void push_process_row(dalk_struct *ctx, uint8_t *data) {
    describe_pass_row(ctx);
    dalk_row_info *ri = &ctx->geom.row_info;
    const uint32_t stored = ctx->geom.pass_rowbytes;
    const bool intrapixel = (ctx->legacy.mng_features & DALK_MNG_ALLOW_FILTER_64) &&
                            ctx->geom.filter_type == DALK_INTRAPIXEL_DIFFERENCING;
    const bool deinterlace = ctx->geom.interlaced && (ctx->transformations & DALK_XF_DEINTERLACE);
    // A one-pass chain takes a staged row to row_buffer in its output
    // format; not a narrower pass row delivered without de-interlacing (the
    // callback sees row_buffer's full width, as in the pull reader).
    const fused_chain *fused = data == ctx->rows.row_buffer || intrapixel ||
                                       (!deinterlace && ctx->geom.pass_width != ctx->geom.width)
                                   ? nullptr
                                   : fused_for_row(ctx);

    if (data == ctx->rows.row_buffer) {
        // Inflated straight into row_buffer, not ahead: unfiltered against
        // previous_row, which then takes it.
        compact_staging(ctx);
        unfilter_row(ctx, ri, data + 1, ctx->rows.previous_row + 1, data[0]);
        std::memcpy(ctx->rows.previous_row, data, stored);
    } else {
        unfilter_staged_row(ctx, data);
        // The row callback is handed row_buffer (dalk_progressive_combine_row
        // merges from there), where the transformations work too.
        if (fused != nullptr) {
            ctx->rows.row_buffer[0] = data[0];
            run_fused(ctx, fused, data + 1, ctx->rows.row_buffer + 1);
        } else {
            std::memcpy(ctx->rows.row_buffer, data, stored);
        }
    }

    if (fused == nullptr) {
        // Both modes deliver the same pixels: undo intrapixel differencing
        // here exactly as the sequential reader does.
        if (intrapixel) undo_intrapixel(ri, ctx->rows.row_buffer + 1);
        if (ctx->transformations || (ctx->flags & DALK_FLAG_STRIP_ALPHA)) transform_row(ctx);
    }

    uint8_t *row = ctx->rows.row_buffer + 1;
    if (!(ctx->geom.interlaced && (ctx->transformations & DALK_XF_DEINTERLACE))) {
        deliver(ctx, row);
        return;
    }
    if (ctx->geom.pass <= 5) expand_interlaced_row(ctx);
    deliver(ctx, row);
    // Every image row of every pass goes to the callback: up to the pass's
    // next row (in this pass or the next) the rows of the cell below this
    // row show it again, widened; the others have no row of the pass.
    while (!image_complete(ctx) && !pass_row_is_read(ctx))
        deliver(ctx, adam7::row_shown(ctx->geom.row_number, ctx->geom.pass) ? row : nullptr);
}

}  // namespace dalk
