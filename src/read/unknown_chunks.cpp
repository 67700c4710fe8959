// Chunks the reader does not interpret: the caller's keep list, the unknown
// chunk callback, and storing or skipping such chunks.
#include "core/chunk_limits.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

constexpr uint32_t keep_entry_size = 5;

bool is_critical(const uint8_t *name) {
    return (name[0] & 0x20) == 0;
}

// Reads the data of a chunk being stored. Large chunks get a block that
// grows as the bytes arrive (doubling from 1 MiB up to exactly `length`), so
// a short file declaring a huge chunk cannot make the reader allocate its
// declared size up front. A read error, the caller's callback or the setter
// may leave through the recovery point: the block is parked where the
// teardown releases it (the chunk readers' slot, free between chunks).
uint8_t *read_unknown_data(dalk_struct *ctx, uint32_t length) {
    constexpr uint32_t first_block = 1u << 20;
    uint32_t capacity = length < first_block ? length : first_block;
    auto *data = static_cast<uint8_t *>(dalk_malloc(ctx, capacity));
    // A caller who asked for null results still cannot have the chunk read
    // into nothing.
    if (data == nullptr) dalk_error(ctx, "Out of Memory!");
    ctx->stream.chunk_block = data;
    uint32_t have = 0;
    for (;;) {
        read_chunk_data(ctx, data + have, capacity - have);
        have = capacity;
        if (have == length) return data;
        capacity = capacity > length / 2 ? length : capacity * 2;
        auto *grown = static_cast<uint8_t *>(dalk_malloc(ctx, capacity));
        if (grown == nullptr) dalk_error(ctx, "Out of Memory!");
        std::memcpy(grown, data, have);
        ctx->stream.chunk_block = grown;
        dalk_free(ctx, data);
        data = grown;
    }
}

}  // namespace

uint32_t take_unknown_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    validate_chunk_name(ctx, ctx->stream.chunk_name);

    const bool critical = is_critical(ctx->stream.chunk_name);
    const int keep = dalk_handle_as_unknown(ctx, ctx->stream.chunk_name);
    if (critical && keep != DALK_KEEP_ALWAYS && ctx->unknown.user_chunk_fn == nullptr)
        dalk_chunk_error(ctx, "unknown critical chunk");

    if (!(ctx->flags & DALK_FLAG_KEEP_UNKNOWN)) return length;
    // Only a caller's callback could still want the chunk once the cache is full.
    if (ctx->unknown.user_chunk_fn == nullptr && chunk_cache_full(ctx)) return length;

    dalk_unknown_chunk chunk;
    std::memset(&chunk, 0, sizeof chunk);
    std::memcpy(chunk.name, ctx->stream.chunk_name, 5);
    chunk.size = length;
    if (length != 0) chunk.data = read_unknown_data(ctx, length);
    bool store = true;
    if (ctx->unknown.user_chunk_fn != nullptr) {
        int taken = ctx->unknown.user_chunk_fn(ctx, &chunk);
        if (taken > 0) {
            store = false;
        } else if (critical && keep != DALK_KEEP_ALWAYS) {
            ctx->stream.chunk_block = nullptr;
            dalk_free(ctx, chunk.data);
            dalk_chunk_error(ctx, "unknown critical chunk");
        }
    }
    // With no record (dalk_read_end given none) there is nowhere to
    // store the chunk; it is read and dropped.
    if (store && info != nullptr && !chunk_cache_full(ctx)) {
        dalk_set_unknown_chunks(ctx, info, &chunk, 1);
        chunk_cached(ctx);
    }
    ctx->stream.chunk_block = nullptr;
    dalk_free(ctx, chunk.data);
    return 0;
}

bool unknown_chunk_data_wanted(const dalk_struct *ctx) {
    return (ctx->flags & DALK_FLAG_KEEP_UNKNOWN) &&
           (ctx->unknown.user_chunk_fn != nullptr || chunk_cache_has_room(ctx));
}

void read_unknown_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    // Any chunk but IDAT after the first IDAT ends the image data.
    if ((ctx->mode & DALK_MODE_HAVE_IDAT) && !chunk_is(ctx->stream.chunk_name, dalk_IDAT))
        ctx->mode |= DALK_MODE_AFTER_IDAT;
    finish_chunk(ctx, take_unknown_chunk(ctx, info, length));
}

}  // namespace dalk

using namespace dalk;

void dalk_set_keep_unknown_chunks(dalk_struct *ctx, int keep, const uint8_t *chunk_list,
                                  int num_chunks) {
    if (ctx == nullptr) return;
    if (num_chunks == 0) {
        if (keep == DALK_KEEP_IF_SAFE || keep == DALK_KEEP_ALWAYS)
            ctx->flags |= DALK_FLAG_KEEP_UNKNOWN;
        else
            ctx->flags &= ~DALK_FLAG_KEEP_UNKNOWN;
        if (keep == DALK_KEEP_ALWAYS)
            ctx->flags |= DALK_FLAG_KEEP_ALWAYS;
        else
            ctx->flags &= ~DALK_FLAG_KEEP_ALWAYS;
        return;
    }
    // A negative count lists nothing: there is no sensible number of entries
    // to take from the caller's array, so the list is left as it is.
    if (chunk_list == nullptr || num_chunks < 0) return;

    const uint32_t old_count =
        ctx->unknown.keep_list_count > 0 ? uint32_t(ctx->unknown.keep_list_count) : 0;
    uint32_t total = 0;
    // The count is a signed 32-bit field; a list that would not fit in it (or
    // whose byte size would not fit in 32 bits) is an allocation failure.
    if (!add_fits(old_count, uint32_t(num_chunks), &total) || total > INT32_MAX)
        dalk_error(ctx, "Out of Memory!");
    auto *list = static_cast<uint8_t *>(malloc_array(ctx, total, keep_entry_size));
    if (list == nullptr) return;  // only when the caller asked for null results
    if (ctx->unknown.keep_list != nullptr) {
        std::memcpy(list, ctx->unknown.keep_list, size_t{old_count} * keep_entry_size);
        dalk_free(ctx, ctx->unknown.keep_list);
        ctx->unknown.keep_list = nullptr;
    }
    uint8_t *entry = list + size_t{old_count} * keep_entry_size;
    std::memcpy(entry, chunk_list, size_t{uint32_t(num_chunks)} * keep_entry_size);
    for (uint32_t i = 0; i < uint32_t(num_chunks); i++, entry += keep_entry_size)
        entry[4] = static_cast<uint8_t>(keep);
    ctx->unknown.keep_list_count = int32_t(total);
    ctx->unknown.keep_list = list;
}

int dalk_handle_as_unknown(dalk_struct *ctx, const uint8_t *chunk_name) {
    if (ctx == nullptr || chunk_name == nullptr || ctx->unknown.keep_list_count <= 0 ||
        ctx->unknown.keep_list == nullptr)
        return 0;
    // The newest entry for a type wins.
    const uint8_t *entry =
        ctx->unknown.keep_list + size_t(ctx->unknown.keep_list_count) * keep_entry_size;
    for (int32_t i = ctx->unknown.keep_list_count; i > 0; i--) {
        entry -= keep_entry_size;
        if (std::memcmp(entry, chunk_name, 4) == 0) return entry[4];
    }
    return 0;
}

void dalk_set_read_user_chunk_fn(dalk_struct *ctx, void *user_chunk_ptr,
                                 dalk_user_chunk_fn read_user_chunk_fn) {
    if (ctx == nullptr) return;
    ctx->unknown.user_chunk_ptr = user_chunk_ptr;
    ctx->unknown.user_chunk_fn = read_user_chunk_fn;
}
