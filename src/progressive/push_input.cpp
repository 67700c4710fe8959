// Input handling of the push reader. Bytes are used in place from the
// caller's piece whenever possible; only what cannot be processed yet is
// kept in the save buffer, which grows geometrically to the largest tail
// ever kept.
#include "progressive/push.hpp"

namespace dalk {

void push_start_input(dalk_struct *ctx, uint8_t *buffer, uint32_t size) {
    ctx->push.current_buffer = buffer;
    ctx->push.current_buffer_next = buffer;
    ctx->push.current_buffer_fill = size;
    // The kept bytes and the new piece must be countable together; if they are
    // not, saving them would overflow the save buffer anyway.
    uint32_t total;
    if (!add_fits(size, ctx->push.save_buffer_fill, &total))
        dalk_error(ctx, "Potential overflow of save_buffer");
    ctx->push.bytes_available = total;
}

void push_take_input(dalk_struct *ctx, uint8_t *dst, size_t length) {
    if (ctx->push.save_buffer_fill != 0 && length != 0) {
        uint32_t n = length < ctx->push.save_buffer_fill ? static_cast<uint32_t>(length)
                                                         : ctx->push.save_buffer_fill;
        std::memcpy(dst, ctx->push.save_buffer_next, n);
        ctx->push.save_buffer_next += n;
        ctx->push.save_buffer_fill -= n;
        ctx->push.bytes_available -= n;
        dst += n;
        length -= n;
    }
    if (ctx->push.current_buffer_fill != 0 && length != 0) {
        uint32_t n = length < ctx->push.current_buffer_fill ? static_cast<uint32_t>(length)
                                                            : ctx->push.current_buffer_fill;
        std::memcpy(dst, ctx->push.current_buffer_next, n);
        ctx->push.current_buffer_next += n;
        ctx->push.current_buffer_fill -= n;
        ctx->push.bytes_available -= n;
        length -= n;
    }
    // Only a pull-mode call on a push context (dalk_read_info, say) asks
    // for bytes that were not given: refused, never left unfilled.
    if (length != 0) dalk_error(ctx, "Read beyond the data given to dalk_process_data");
}

void push_save_input(dalk_struct *ctx) {
    if (ctx->push.save_buffer_fill != 0 && ctx->push.save_buffer_next != ctx->push.save_buffer)
        std::memmove(ctx->push.save_buffer, ctx->push.save_buffer_next, ctx->push.save_buffer_fill);

    if (ctx->push.current_buffer_fill >
        ctx->push.save_buffer_capacity - ctx->push.save_buffer_fill) {
        if (ctx->push.save_buffer_fill > 0xfffffeffu - ctx->push.current_buffer_fill)
            dalk_error(ctx, "Potential overflow of save_buffer");
        // The buffer grows geometrically, so that a chunk fed in small pieces
        // is copied a bounded number of times in all (linear cost), not once
        // per piece.
        const uint32_t need = ctx->push.save_buffer_fill + ctx->push.current_buffer_fill + 256;
        const uint32_t cap = ctx->push.save_buffer_capacity;
        const uint32_t doubled = cap > 0x7fffffffu ? 0xffffffffu : cap * 2;
        const uint32_t new_size = doubled > need ? doubled : need;
        auto *old = ctx->push.save_buffer;
        auto *fresh = static_cast<uint8_t *>(dalk_malloc(ctx, new_size));
        // A caller who asked for null results gets the error all the same:
        // the bytes have nowhere else to go.
        if (fresh == nullptr) dalk_error(ctx, "Out of Memory!");
        if (ctx->push.save_buffer_fill != 0) std::memcpy(fresh, old, ctx->push.save_buffer_fill);
        ctx->push.save_buffer = fresh;
        dalk_free(ctx, old);
        ctx->push.save_buffer_capacity = new_size;
    }
    if (ctx->push.current_buffer_fill != 0) {
        std::memcpy(ctx->push.save_buffer + ctx->push.save_buffer_fill,
                    ctx->push.current_buffer_next, ctx->push.current_buffer_fill);
        ctx->push.save_buffer_fill += ctx->push.current_buffer_fill;
        ctx->push.current_buffer_next += ctx->push.current_buffer_fill;
        ctx->push.current_buffer_fill = 0;
    }
    ctx->push.save_buffer_next = ctx->push.save_buffer;
    ctx->push.bytes_available = 0;
}

bool push_chunk_header(dalk_struct *ctx) {
    if (ctx->mode & DALK_MODE_HAVE_CHUNK_HEADER) return true;
    if (ctx->push.bytes_available < 8) {
        push_save_input(ctx);
        return false;
    }
    uint8_t len[4];
    push_take_input(ctx, len, 4);
    ctx->push.push_chunk_length = read_be_uint31(ctx, len);
    reset_chunk_crc(ctx);
    read_chunk_data(ctx, ctx->stream.chunk_name, 4);
    ctx->mode |= DALK_MODE_HAVE_CHUNK_HEADER;
    return true;
}

bool push_have_whole_chunk(dalk_struct *ctx) {
    // Compared in 64 bits: a length near 2^31 plus the CRC must not wrap.
    if (uint64_t{ctx->push.bytes_available} < uint64_t{ctx->push.push_chunk_length} + 4) {
        push_save_input(ctx);
        return false;
    }
    return true;
}

}  // namespace dalk
