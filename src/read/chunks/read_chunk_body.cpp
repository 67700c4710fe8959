// Chunk data blocks for the readers that take a chunk whole (iCCP, sPLT,
// pCAL, sCAL, tEXt, zTXt), and the common skip.
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

// A declared length is only a claim until the bytes arrive. Beyond this
// size the block starts here and doubles as data is actually read, so that
// a short hostile stream cannot make the reader take 2 GB up front; the
// copying stays linear. Smaller chunks get one block of exactly length + 1.
constexpr uint32_t first_block_limit = 1u << 20;

// The block is gone; give the warning and skip the rest of the chunk, or
// raise the shortage as dalk_malloc would.
uint8_t *shortage(dalk_struct *ctx, uint32_t unread, const char *oom_warning) {
    if (oom_warning == nullptr && !(ctx->flags & DALK_FLAG_NULL_ALLOC_OK))
        dalk_error(ctx, "Out of Memory!");
    // The caller asked for null results instead of the error: nothing can
    // be done with the chunk but to step over it.
    skip_chunk(ctx, unread, oom_warning);
    return nullptr;
}

}  // namespace

void skip_chunk(dalk_struct *ctx, uint32_t length, const char *warning) {
    if (warning != nullptr) dalk_warning(ctx, warning);
    finish_chunk(ctx, length);
}

void release_chunk_blocks(dalk_struct *ctx) {
    dalk_free(ctx, ctx->stream.chunk_block);
    ctx->stream.chunk_block = nullptr;
    dalk_free(ctx, ctx->stream.chunk_work);
    ctx->stream.chunk_work = nullptr;
}

uint8_t *read_chunk_body(dalk_struct *ctx, uint32_t length, const char *oom_warning) {
    release_chunk_blocks(ctx);  // nothing is parked between chunks

    uint32_t total;
    if (!add_fits(length, 1, &total)) return shortage(ctx, length, oom_warning);
    uint32_t capacity = total <= first_block_limit ? total : first_block_limit;
    auto *block = static_cast<uint8_t *>(dalk_malloc_warn(ctx, capacity));
    if (block == nullptr) return shortage(ctx, length, oom_warning);
    ctx->stream.chunk_block = block;

    // The block grows while data arrives and once more, if need be, for the
    // NUL after the data: a length of exactly 1 MiB times a power of two
    // fills a grown block to the last byte.
    uint32_t have = 0;
    while (have < length || capacity < total) {
        if (have == capacity) {
            const uint64_t doubled = uint64_t{capacity} * 2;
            const uint32_t grown = doubled < total ? static_cast<uint32_t>(doubled) : total;
            auto *bigger = static_cast<uint8_t *>(dalk_malloc_warn(ctx, grown));
            if (bigger == nullptr) {
                release_chunk_blocks(ctx);
                return shortage(ctx, length - have, oom_warning);
            }
            std::memcpy(bigger, block, have);
            dalk_free(ctx, block);
            block = bigger;
            ctx->stream.chunk_block = block;
            capacity = grown;
        }
        const uint32_t room = (capacity < length ? capacity : length) - have;
        if (room != 0) read_chunk_data(ctx, block + have, room);
        have += room;
    }
    block[length] = 0;

    if (finish_chunk(ctx, 0)) {
        release_chunk_blocks(ctx);
        return nullptr;
    }
    return block;
}

}  // namespace dalk
