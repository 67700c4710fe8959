// The chunk bounds: their setters and getters, and the checks both readers
// make with them.
#include "core/chunk_limits.hpp"

namespace dalk {

namespace {

bool is_ancillary(const uint8_t *name) {
    return (name[0] & 0x20) != 0;
}

bool is_cached_kind(const uint8_t *name) {
    return chunk_is(name, dalk_tEXt) || chunk_is(name, dalk_zTXt) || chunk_is(name, dalk_iTXt) ||
           chunk_is(name, dalk_sPLT);
}

}  // namespace

bool chunk_dropped_by_limits(dalk_struct *ctx, uint32_t length) {
    const uint8_t *name = ctx->stream.chunk_name;
    // fdAT is image data, like IDAT: never kept whole, so never bounded.
    if (!is_ancillary(name) || chunk_is(name, dalk_fdAT)) return false;
    const uint32_t max = ctx->chunk_limits.chunk_malloc_max;
    bool drop = false;
    if (max != 0 && length > max) {
        dalk_chunk_warning(ctx, "chunk larger than the chunk size limit, dropped");
        drop = true;
    } else if (is_cached_kind(name)) {
        drop = chunk_cache_full(ctx);
    }
    // A dropped chunk still ends the image data, as any chunk but IDAT does.
    if (drop && (ctx->mode & DALK_MODE_HAVE_IDAT)) ctx->mode |= DALK_MODE_AFTER_IDAT;
    return drop;
}

uint32_t inflated_chunk_max(const dalk_struct *ctx) {
    const uint32_t max = ctx->chunk_limits.chunk_malloc_max;
    return max != 0 ? max : UINT32_MAX;
}

void warn_inflated_too_large(dalk_struct *ctx) {
    dalk_chunk_warning(ctx, "inflated chunk larger than the chunk size limit, dropped");
}

bool chunk_cache_has_room(const dalk_struct *ctx) {
    const chunk_limit_state &l = ctx->chunk_limits;
    return l.chunk_cache_max == 0 || l.chunks_cached < l.chunk_cache_max;
}

bool chunk_cache_full(dalk_struct *ctx) {
    chunk_limit_state &l = ctx->chunk_limits;
    if (chunk_cache_has_room(ctx)) return false;
    // One warning for the file, however many chunks follow.
    if (!l.cache_warned) {
        l.cache_warned = 1;
        dalk_warning(ctx, "Chunk cache full: further text, sPLT and unknown chunks dropped");
    }
    return true;
}

void chunk_cached(dalk_struct *ctx) {
    if (ctx->chunk_limits.chunks_cached != UINT32_MAX) ctx->chunk_limits.chunks_cached++;
}

}  // namespace dalk

extern "C" {

void dalk_set_chunk_malloc_max(dalk_struct *ctx, uint32_t bytes) {
    if (ctx == nullptr) return;
    ctx->chunk_limits.chunk_malloc_max = bytes;
}

uint32_t dalk_get_chunk_malloc_max(const dalk_struct *ctx) {
    return ctx != nullptr ? ctx->chunk_limits.chunk_malloc_max : 0;
}

void dalk_set_chunk_cache_max(dalk_struct *ctx, uint32_t count) {
    if (ctx == nullptr) return;
    ctx->chunk_limits.chunk_cache_max = count;
}

uint32_t dalk_get_chunk_cache_max(const dalk_struct *ctx) {
    return ctx != nullptr ? ctx->chunk_limits.chunk_cache_max : 0;
}

}  // extern "C"
