// Text chunks (tEXt, zTXt) and the text compressor shared with iCCP.
#include <cstdio>

#include "write/write.hpp"

namespace dalk {

namespace {

// Compressed bytes a text may take: the chunk must still fit 31 bits with
// the longest keyword, its terminator and the method byte in front.
constexpr uint64_t max_text_bytes = max_chunk_length - keyword_buffer_size;

// The block array is reachable from both comp and ctx->wtext. Both are cleared together, so that a
// later release_pending_text finds nothing to free a second time.
void free_blocks(dalk_struct *ctx, deflated_text *comp) {
    for (int i = 0; i < comp->block_count; ++i) dalk_free(ctx, comp->blocks[i]);
    dalk_free(ctx, comp->blocks);
    comp->blocks = nullptr;
    comp->block_count = 0;
    comp->block_capacity = 0;
    ctx->wtext.pending_text_blocks = nullptr;
    ctx->wtext.pending_text_block_count = 0;
}

// Restores the shared stream to an empty state with the whole compression buffer as output. Bytes
// still in that buffer are given up, so it must run after the tail has been written or abandoned.
void reset_stream(dalk_struct *ctx) {
    deflateReset(&ctx->zs.zstream);
    ctx->zs.zstream.data_type = Z_BINARY;
    ctx->zs.zstream.next_in = nullptr;
    ctx->zs.zstream.avail_in = 0;
    ctx->zs.zstream.next_out = ctx->zs.compression_buffer;
    ctx->zs.zstream.avail_out = ctx->zs.compression_buffer_size;
}

// Everything held for the text is released before the error is raised.
[[noreturn]] void fail(dalk_struct *ctx, deflated_text *comp, const char *msg) {
    // dalk_error does not return, and comp usually lives on a caller's stack, so this is the last
    // chance to free through it.
    free_blocks(ctx, comp);
    dalk_error(ctx, msg);
}

[[noreturn]] void fail_zlib(dalk_struct *ctx, deflated_text *comp) {
    fail(ctx, comp, ctx->zs.zstream.msg != nullptr ? ctx->zs.zstream.msg : "zlib error");
}

// Moves the full compression buffer into a new block. Returns false when
// the text has grown past what a chunk can hold.
bool store_block(dalk_struct *ctx, deflated_text *comp) {
    const uint32_t size = ctx->zs.compression_buffer_size;
    // Tested before anything is allocated, counting the block about to be added: with a 8192-byte
    // buffer and two blocks stored, 3 * 8192 = 24576 is compared. On false the buffer stays full
    // and the caller has to stop.
    if (uint64_t(comp->block_count + 1) * size > max_text_bytes) return false;
    // The pointer array grows by four entries at a time, and only the pointers are copied; the
    // blocks themselves stay where they are.
    if (comp->block_count == comp->block_capacity) {
        const int capacity = comp->block_capacity + 4;
        auto **blocks = static_cast<uint8_t **>(
            malloc_array_warn(ctx, static_cast<uint32_t>(capacity), sizeof(uint8_t *)));
        if (blocks == nullptr) fail(ctx, comp, "Out of Memory!");
        if (comp->block_count > 0)
            std::memcpy(blocks, comp->blocks, sizeof(uint8_t *) * comp->block_count);
        dalk_free(ctx, comp->blocks);
        comp->blocks = blocks;
        comp->block_capacity = capacity;
        // The old array has just been freed, so ctx must point to the new one before the next step
        // that can fail.
        ctx->wtext.pending_text_blocks = blocks;
    }
    auto *block = static_cast<uint8_t *>(dalk_malloc_warn(ctx, size));
    if (block == nullptr) fail(ctx, comp, "Out of Memory!");
    std::memcpy(block, ctx->zs.compression_buffer, size);
    comp->blocks[comp->block_count++] = block;
    // Raised only once the entry is filled in, so a release through ctx never reads an unset
    // pointer.
    ctx->wtext.pending_text_block_count = comp->block_count;
    ctx->zs.zstream.next_out = ctx->zs.compression_buffer;
    ctx->zs.zstream.avail_out = size;
    return true;
}

// tEXt body from an already cleaned keyword.
void write_tEXt_cleaned(dalk_struct *ctx, const char *key, uint32_t key_len, const char *text) {
    const size_t text_len = text == nullptr ? 0 : std::strlen(text);
    // Summed in 64 bits, so the narrowing casts below cannot lose anything.
    if (uint64_t{key_len} + 1 + text_len > max_chunk_length) {
        dalk_warning(ctx, "tEXt chunk too large to write");
        return;
    }
    dalk_write_chunk_start(ctx, dalk_tEXt, key_len + 1 + static_cast<uint32_t>(text_len));
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(key), key_len + 1);
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(text),
                          static_cast<uint32_t>(text_len));
    dalk_write_chunk_end(ctx);
}

}  // namespace

// Compresses the whole text ahead of the chunk and returns its size. Full buffers become blocks in
// comp, while the last part stays in the shared compression buffer. The stream must therefore be
// left alone until emit_deflated_text has run or the result has been discarded.
uint32_t deflate_text(dalk_struct *ctx, const uint8_t *text, uint32_t text_len, int compression,
                      deflated_text *comp) {
    *comp = deflated_text{};
    if (compression == DALK_TEXT_NONE) {
        static constexpr uint8_t empty[1] = {0};
        // input must be non-null even for a missing text, because emit_deflated_text uses it to
        // recognise the uncompressed case.
        comp->input = text != nullptr ? text : empty;
        comp->input_length = text != nullptr ? text_len : 0;
        return comp->input_length;
    }
    // This only warns; the text is still deflated.
    if (compression > 2) {
        char msg[40];
        std::snprintf(msg, sizeof msg, "Unknown compression type %d", compression);
        dalk_warning(ctx, msg);
    }

    z_stream &zs = ctx->zs.zstream;
    zs.next_in = const_cast<Bytef *>(text);
    zs.avail_in = text != nullptr ? text_len : 0;
    zs.next_out = ctx->zs.compression_buffer;
    zs.avail_out = ctx->zs.compression_buffer_size;

    bool fits = true;
    while (fits && zs.avail_in > 0) {
        if (deflate(&zs, Z_NO_FLUSH) != Z_OK) fail_zlib(ctx, comp);
        // The full buffer is emptied before the next call, since deflate needs output room to make
        // progress.
        if (zs.avail_out == 0) fits = store_block(ctx, comp);
    }
    // Z_OK under Z_FINISH means the output ran out before the stream ended, so the call is
    // repeated with a fresh buffer. An empty text skips the first loop and still gets a valid,
    // short zlib stream here.
    while (fits) {
        const int ret = deflate(&zs, Z_FINISH);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK) fail_zlib(ctx, comp);
        if (zs.avail_out == 0) fits = store_block(ctx, comp);
    }
    // Blocks plus tail: with a 8192-byte buffer, two blocks and 4576 bytes of room left, the total
    // is 16384 + 3616 = 20000. If the stream ends exactly as the buffer fills, that buffer counts
    // as a full tail rather than a block.
    const uint64_t total = uint64_t(comp->block_count) * ctx->zs.compression_buffer_size +
                           (ctx->zs.compression_buffer_size - zs.avail_out);
    // store_block checks whole blocks only, so the tail can still carry the total over the limit.
    if (!fits || total > max_text_bytes) {
        free_blocks(ctx, comp);
        reset_stream(ctx);
        return deflate_text_too_large;
    }
    return static_cast<uint32_t>(total);
}

// Writes exactly the number of bytes deflate_text returned, inside a chunk the caller has started
// with that length. Afterwards the blocks are gone and the stream is ready for reuse, so it can
// run only once per text.
void emit_deflated_text(dalk_struct *ctx, deflated_text *comp) {
    if (comp->input != nullptr) {
        dalk_write_chunk_data(ctx, comp->input, comp->input_length);
        return;
    }
    const uint32_t size = ctx->zs.compression_buffer_size;
    for (int i = 0; i < comp->block_count; ++i) {
        dalk_write_chunk_data(ctx, comp->blocks[i], size);
        dalk_free(ctx, comp->blocks[i]);
        comp->blocks[i] = nullptr;  // teardown skips what is already gone
    }
    // The tail is not in a block, so the array can go before the last write; if that write fails,
    // no text block is left pending.
    free_blocks(ctx, comp);
    dalk_write_chunk_data(ctx, ctx->zs.compression_buffer, size - ctx->zs.zstream.avail_out);
    reset_stream(ctx);
}

// Works from ctx alone, for callers that have no deflated_text at hand. The stream is not reset
// here; discard_deflated does that itself.
void release_pending_text(dalk_struct *ctx) {
    if (ctx->wtext.pending_text_blocks == nullptr) return;
    for (int32_t i = 0; i < ctx->wtext.pending_text_block_count; ++i)
        dalk_free(ctx, ctx->wtext.pending_text_blocks[i]);
    dalk_free(ctx, ctx->wtext.pending_text_blocks);
    ctx->wtext.pending_text_blocks = nullptr;
    ctx->wtext.pending_text_block_count = 0;
}

void write_tEXt(dalk_struct *ctx, const char *key, const char *text) {
    char cleaned[keyword_buffer_size];
    const uint32_t key_len = key == nullptr ? 0 : clean_keyword_copy(ctx, key, cleaned);
    if (key_len == 0) {
        dalk_warning(ctx, "Empty keyword in tEXt chunk");
        return;
    }
    write_tEXt_cleaned(ctx, cleaned, key_len, text);
}

void write_zTXt(dalk_struct *ctx, const char *key, const char *text, int compression) {
    char cleaned[keyword_buffer_size];
    const uint32_t key_len = key == nullptr ? 0 : clean_keyword_copy(ctx, key, cleaned);
    if (key_len == 0) {
        dalk_warning(ctx, "Empty keyword in zTXt chunk");
        return;
    }
    // An empty text gains nothing from compression, so it becomes a tEXt chunk, reusing the
    // keyword already cleaned.
    if (text == nullptr || *text == 0 || compression == DALK_TEXT_NONE) {
        write_tEXt_cleaned(ctx, cleaned, key_len, text);
        return;
    }
    const size_t text_len = std::strlen(text);
    // Applies to the text before compression, so a longer one is refused however well it would
    // shrink, and the cast to 32 bits stays exact.
    if (text_len > max_text_bytes) {
        dalk_warning(ctx, "zTXt chunk too large to write");
        return;
    }
    deflated_text comp{};
    const uint32_t comp_len = deflate_text(ctx, reinterpret_cast<const uint8_t *>(text),
                                           static_cast<uint32_t>(text_len), compression, &comp);
    if (comp_len == deflate_text_too_large) {
        dalk_warning(ctx, "zTXt chunk too large to write");
        return;
    }
    // The method byte goes right behind the terminator, so one write covers both: a 5-byte keyword
    // has its NUL at index 5 and the method at 6, giving key_len + 2 = 7 bytes.
    cleaned[key_len + 1] = static_cast<char>(compression);
    dalk_write_chunk_start(ctx, dalk_zTXt, key_len + 2 + comp_len);
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(cleaned), key_len + 2);
    emit_deflated_text(ctx, &comp);
    dalk_write_chunk_end(ctx);
}

}  // namespace dalk
