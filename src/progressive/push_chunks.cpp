// Push reader states for the signature, chunk dispatch, skipping and
// unknown chunks.
#include <cstring>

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

using reader_fn = void (*)(dalk_struct *, dalk_info *, uint32_t);

struct ancillary_reader {
    const uint8_t *type;
    reader_fn read;
};

// Tested in this order, after the critical chunks.
constexpr ancillary_reader ancillary_readers[] = {
    {dalk_gAMA, read_gAMA}, {dalk_sBIT, read_sBIT}, {dalk_cHRM, read_cHRM}, {dalk_sRGB, read_sRGB},
    {dalk_iCCP, read_iCCP}, {dalk_sPLT, read_sPLT}, {dalk_tRNS, read_tRNS}, {dalk_bKGD, read_bKGD},
    {dalk_hIST, read_hIST}, {dalk_pHYs, read_pHYs}, {dalk_oFFs, read_oFFs}, {dalk_pCAL, read_pCAL},
    {dalk_sCAL, read_sCAL}, {dalk_tIME, read_tIME},
};

void check_idat_order(dalk_struct *ctx) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR)) dalk_error(ctx, "Missing IHDR before IDAT");
    if (ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE && !(ctx->mode & DALK_MODE_HAVE_PLTE))
        dalk_error(ctx, "Missing PLTE before IDAT");
}

}  // namespace

void push_read_chunk(dalk_struct *ctx, dalk_info *info) {
    if (!push_chunk_header(ctx)) return;
    const uint8_t *name = ctx->stream.chunk_name;
    uint32_t length = ctx->push.push_chunk_length;

    if (chunk_is(name, dalk_IHDR)) {
        if (!push_have_whole_chunk(ctx)) return;
        read_IHDR(ctx, info, length);
    } else if (chunk_is(name, dalk_IEND)) {
        if (!push_have_whole_chunk(ctx)) return;
        read_IEND_chunk(ctx, info, length);
        ctx->push.push_state = DALK_PUSH_DONE;
        ctx->mode &= ~DALK_MODE_HAVE_CHUNK_HEADER;
        if (ctx->push.progressive_end_fn) ctx->push.progressive_end_fn(ctx, info);
        return;
    } else if (dalk_handle_as_unknown(ctx, name)) {
        if (!push_have_whole_chunk(ctx)) return;
        bool idat = chunk_is(name, dalk_IDAT);
        bool plte = chunk_is(name, dalk_PLTE);
        if (idat) ctx->mode |= DALK_MODE_HAVE_IDAT;
        read_unknown_chunk(ctx, info, length);
        if (plte) ctx->mode |= DALK_MODE_HAVE_PLTE;
        if (idat) check_idat_order(ctx);
    } else if (chunk_is(name, dalk_PLTE)) {
        if (!push_have_whole_chunk(ctx)) return;
        read_PLTE(ctx, info, length);
    } else if (chunk_is(name, dalk_IDAT)) {
        check_idat_order(ctx);
        if (ctx->mode & DALK_MODE_HAVE_IDAT) {
            if (length == 0) {
                // An empty IDAT after the image data carries nothing; pass it
                // over like any skipped chunk so its CRC is consumed and
                // processing moves on.
                ctx->push.skip_remaining = 0;
                ctx->push.push_state = DALK_PUSH_SKIP;
                ctx->mode &= ~DALK_MODE_HAVE_CHUNK_HEADER;
                return;
            }
            if (ctx->mode & DALK_MODE_AFTER_IDAT) dalk_error(ctx, "Too many IDAT's found");
        }
        ctx->stream.idat_remaining = length;
        ctx->mode |= DALK_MODE_HAVE_IDAT;
        ctx->push.push_state = DALK_PUSH_IMAGE_DATA;
        if (ctx->push.progressive_info_fn) ctx->push.progressive_info_fn(ctx, info);
        // The information callback is meant to prepare the rows; a caller
        // that forgot would otherwise have image data inflated into a buffer
        // that does not exist.
        if (!(ctx->flags & DALK_FLAG_ROWS_READY)) dalk_start_read_image(ctx);
        ctx->zs.zstream.next_out = ctx->rows.row_buffer;
        ctx->zs.zstream.avail_out = ctx->geom.pass_rowbytes;
        return;  // the header stays held: image data follows
    } else {
        reader_fn reader = nullptr;
        for (const auto &r : ancillary_readers)
            if (chunk_is(name, r.type)) reader = r.read;
        if (reader) {
            if (!push_have_whole_chunk(ctx)) return;
            reader(ctx, info, length);
        } else if (chunk_is(name, dalk_tEXt)) {
            if (!push_have_whole_chunk(ctx)) return;
            push_begin_text(ctx, info, length);
        } else if (chunk_is(name, dalk_zTXt)) {
            if (!push_have_whole_chunk(ctx)) return;
            push_begin_compressed_text(ctx, info, length);
        } else {
            if (!push_have_whole_chunk(ctx)) return;
            push_unknown_chunk(ctx, info, length);
        }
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

// Unknown chunks follow the sequential reader's rules exactly, so that both
// modes keep the same chunks: in particular a chunk the caller's callback
// took is not stored as well. Whatever is not stored is skipped in state 3,
// which also checks the CRC.
void push_unknown_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    ctx->push.skip_remaining = take_unknown_chunk(ctx, info, length);
    ctx->push.push_state = DALK_PUSH_SKIP;
}

}  // namespace dalk
