// The one chunk dispatch of both readers: the caller has read a chunk's
// header (the pull reader from its stream, the push reader once the bytes
// arrived); the chunk goes to its reader in the chunk table, to the
// unknown-chunk path, or, for image data, back to the caller.
#include "core/chunk_limits.hpp"
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

[[noreturn]] void too_many_idats(dalk_struct *ctx) {
    dalk_error(ctx, "Too many IDAT's found");
}

// What becomes of an IDAT the library reads itself.
chunk_step dispatch_idat(dalk_struct *ctx, dalk_info *info, uint32_t length, bool after_image) {
    // The pull reader, past the image: no image data may follow, not even
    // an empty chunk once the image has been drained.
    if (after_image) {
        if (length != 0 || (ctx->mode & DALK_MODE_AFTER_IDAT)) too_many_idats(ctx);
        return chunk_step::skip;
    }
    check_idat_order(ctx);
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT)) animation_image_data_starts(ctx, info);
    // The push reader meets IDAT here again only after other chunks
    // interrupted the image data: an empty one carries nothing and is
    // passed over, one with data after the image's end is refused. (The
    // pull reader reads all image data in its row readers, not here.)
    if (ctx->feed.push && (ctx->mode & DALK_MODE_HAVE_IDAT)) {
        if (length == 0) return chunk_step::skip;
        if (ctx->mode & DALK_MODE_AFTER_IDAT) too_many_idats(ctx);
    }
    ctx->stream.idat_remaining = length;
    ctx->mode |= DALK_MODE_HAVE_IDAT;
    return chunk_step::image_data;
}

// A chunk the caller listed as unknown (the critical ones included).
chunk_step dispatch_listed(dalk_struct *ctx, dalk_info *info, uint32_t length, bool after_image) {
    const uint8_t *name = ctx->stream.chunk_name;
    const bool idat = chunk_is(name, dalk_IDAT);
    if (after_image) {
        if (idat && (length != 0 || (ctx->mode & DALK_MODE_AFTER_IDAT))) too_many_idats(ctx);
        if (!idat) ctx->mode |= DALK_MODE_AFTER_IDAT;
    } else if (idat) {
        ctx->mode |= DALK_MODE_HAVE_IDAT;
    }
    read_unknown_chunk(ctx, info, length);
    if (chunk_is(name, dalk_PLTE)) ctx->mode |= DALK_MODE_HAVE_PLTE;
    if (!idat || after_image) return chunk_step::done;
    check_idat_order(ctx);
    return chunk_step::idat_taken;
}

}  // namespace

void check_idat_order(dalk_struct *ctx) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR)) dalk_error(ctx, "Missing IHDR before IDAT");
    if (ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE && !(ctx->mode & DALK_MODE_HAVE_PLTE))
        dalk_error(ctx, "Missing PLTE before IDAT");
}

bool chunk_streamed(dalk_struct *ctx) {
    return chunk_is(ctx->stream.chunk_name, dalk_IDAT) &&
           dalk_handle_as_unknown(ctx, ctx->stream.chunk_name) == 0;
}

chunk_step dispatch_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length, bool after_image) {
    // Over a chunk limit: skipped unread (the push reader also checks before
    // it waits for the data, so that such a chunk is never buffered).
    if (chunk_dropped_by_limits(ctx, length)) {
        if (ctx->feed.push) return chunk_step::skip;
        finish_chunk(ctx, length);
        return chunk_step::done;
    }
    const uint8_t *name = ctx->stream.chunk_name;
    const chunk_entry *entry = find_chunk_entry(name);
    const bool always = entry != nullptr && (entry->rules & chunk_always_read);
    if (!always && dalk_handle_as_unknown(ctx, name) != 0)
        return dispatch_listed(ctx, info, length, after_image);

    if (entry == nullptr) {
        // The push reader marks the end of the image data where its
        // image-data state ends; the pull reader learns it from the chunk
        // that follows the image data.
        if (ctx->feed.push)
            finish_chunk(ctx, take_unknown_chunk(ctx, info, length));
        else
            read_unknown_chunk(ctx, info, length);
        return chunk_step::done;
    }
    if (entry->read == nullptr) return dispatch_idat(ctx, info, length, after_image);
    if (fdat_starts_frame(ctx)) return chunk_step::frame_data;
    if (entry->read == read_IEND_chunk) animation_at_end(ctx);
    if (chunk_placed(ctx, info, *entry, length)) entry->read(ctx, info, length);
    return (ctx->mode & DALK_MODE_HAVE_IEND) ? chunk_step::end : chunk_step::done;
}

}  // namespace dalk
