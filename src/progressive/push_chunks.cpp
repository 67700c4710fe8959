// Push reader states for the signature, chunk dispatch, skipping and
// unknown chunks.
#include <cstring>

#include "core/chunk_limits.hpp"
#include "progressive/push.hpp"
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

void push_read_signature(dalk_struct *ctx, dalk_info *info) {
    uint32_t already = ctx->stream.sig_bytes;
    uint32_t count = 8 - already;
    if (count > ctx->push.bytes_available) count = ctx->push.bytes_available;
    push_take_input(ctx, info->signature + already, count);
    ctx->stream.sig_bytes = static_cast<uint8_t>(ctx->stream.sig_bytes + count);

    if (dalk_sig_cmp(info->signature, already, count)) {
        // A difference among the first four bytes means "not PNG"; one after
        // them means mangled line ends. Only bytes actually received are
        // judged, so the verdict does not depend on how the stream was split.
        uint32_t received_head = already + count < 4 ? already + count : 4;
        if (already < 4 && dalk_sig_cmp(info->signature, already, received_head - already))
            dalk_error(ctx, "Not a PNG file");
        dalk_error(ctx, "PNG file corrupted by ASCII conversion");
    }
    // As in pull mode: a stream whose signature the library checked from its
    // first bytes is PNG, not MNG, which is what the header checks go by
    // (filter method 64 is refused in a PNG stream).
    if (already < 3 && count != 0) ctx->mode |= DALK_MODE_HAVE_SIGNATURE;
    if (ctx->stream.sig_bytes >= 8) ctx->push.push_state = DALK_PUSH_CHUNK;
}

namespace {

// Over a chunk limit, or an unknown chunk that will not be kept (its name
// and criticality are still checked as the pull reader checks them): the
// data goes to the skip state. True when the chunk was handled so.
bool push_skip_dropped_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    const uint8_t *name = ctx->stream.chunk_name;
    uint32_t skip;
    if (chunk_dropped_by_limits(ctx, length)) {
        skip = length;
    } else if (find_chunk_entry(name) == nullptr && dalk_handle_as_unknown(ctx, name) == 0 &&
               !unknown_chunk_data_wanted(ctx)) {
        skip = take_unknown_chunk(ctx, info, length);
    } else {
        return false;
    }
    ctx->push.skip_remaining = skip;
    ctx->push.push_state = DALK_PUSH_SKIP;
    ctx->mode &= ~DALK_MODE_HAVE_CHUNK_HEADER;
    return true;
}

}  // namespace

void push_read_chunk(dalk_struct *ctx, dalk_info *info) {
    if (!push_chunk_header(ctx)) return;
    const uint32_t length = ctx->push.push_chunk_length;
    // Image data is fed as it arrives; any other chunk waits until all of
    // it is here, so that its reader never runs short. A frame's fdAT waits
    // only for its sequence number.
    if (fdat_starts_frame(ctx) && dalk_handle_as_unknown(ctx, ctx->stream.chunk_name) == 0) {
        if (length >= 4 && ctx->push.bytes_available < 4) {
            push_save_input(ctx);
            return;
        }
    } else {
        // A chunk that will be dropped is skipped as its bytes arrive, never
        // buffered whole.
        if (push_skip_dropped_chunk(ctx, info, length)) return;
        if (!chunk_streamed(ctx) && !push_have_whole_chunk(ctx)) return;
    }

    switch (dispatch_chunk(ctx, info, length, false)) {
        case chunk_step::end:
            ctx->push.push_state = DALK_PUSH_DONE;
            ctx->mode &= ~DALK_MODE_HAVE_CHUNK_HEADER;
            if (ctx->push.progressive_end_fn) ctx->push.progressive_end_fn(ctx, info);
            return;
        case chunk_step::skip:
            ctx->push.skip_remaining = length;
            ctx->push.push_state = DALK_PUSH_SKIP;
            break;
        case chunk_step::image_data:
            ctx->push.push_state = DALK_PUSH_IMAGE_DATA;
            if (ctx->push.progressive_info_fn) ctx->push.progressive_info_fn(ctx, info);
            // The information callback is meant to prepare the rows; a caller
            // that forgot would otherwise have image data inflated into a buffer
            // that does not exist.
            if (!(ctx->flags & DALK_FLAG_ROWS_READY)) dalk_start_read_image(ctx);
            // The IDAT image is frame 0 when an fcTL came before it.
            if (ctx->anim.active && ctx->anim.walking && ctx->anim.pending &&
                ctx->anim.fctl_before && ctx->anim.fault == nullptr && ctx->anim.frames_begun == 0)
                begin_frame(ctx, info, false);
            ctx->zs.zstream.next_out = ctx->rows.row_buffer;
            ctx->zs.zstream.avail_out = ctx->geom.pass_rowbytes;
            return;  // the header stays held: image data follows
        case chunk_step::frame_data:
            ctx->stream.idat_remaining = take_fdat_sequence(ctx, length);
            ctx->push.push_state = DALK_PUSH_IMAGE_DATA;
            begin_frame(ctx, info, true);
            ctx->zs.zstream.next_out = ctx->rows.row_buffer;
            ctx->zs.zstream.avail_out = ctx->geom.pass_rowbytes;
            return;  // the header stays held: frame data follows
        case chunk_step::done:
        case chunk_step::idat_taken:
            break;
    }
    ctx->mode &= ~DALK_MODE_HAVE_CHUNK_HEADER;
}

// Passes over skip_remaining data bytes (adding them to the CRC), then
// checks the CRC and returns to chunk dispatch.
void push_skip_chunk(dalk_struct *ctx) {
    while (ctx->push.skip_remaining != 0 && ctx->push.bytes_available != 0) {
        uint8_t **next;
        uint32_t *fill;
        if (ctx->push.save_buffer_fill != 0) {
            next = &ctx->push.save_buffer_next;
            fill = &ctx->push.save_buffer_fill;
        } else {
            next = &ctx->push.current_buffer_next;
            fill = &ctx->push.current_buffer_fill;
        }
        uint32_t n = ctx->push.skip_remaining < *fill ? ctx->push.skip_remaining : *fill;
        accumulate_chunk_crc(ctx, *next, n);
        *next += n;
        *fill -= n;
        ctx->push.skip_remaining -= n;
        ctx->push.bytes_available -= n;
    }
    if (ctx->push.skip_remaining != 0) return;
    if (ctx->push.bytes_available < 4) {
        push_save_input(ctx);
        return;
    }
    finish_chunk(ctx, 0);
    ctx->push.push_state = DALK_PUSH_CHUNK;
}

}  // namespace dalk
