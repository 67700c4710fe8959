// Reader of suggested palettes; every sPLT chunk is kept, in file order.
#include <cstring>

#include "core/chunk_limits.hpp"
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

// A palette with a name and a depth but no entries is stored as such, with
// an empty entry list, rather than dropped for want of a zero-size array.
void read_sPLT(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    uint8_t *data = read_chunk_body(ctx, length, nullptr);
    if (data == nullptr) return;

    const uint32_t p = static_cast<uint32_t>(std::strlen(reinterpret_cast<char *>(data)));
    if (p == length) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "malformed sPLT chunk");
        return;
    }
    // p + 1 is at most `length`, the added terminator.
    const uint8_t depth = data[p + 1];
    const int64_t entry_size = depth == 8 ? 6 : 10;
    const int64_t entry_bytes = int64_t{length} - (int64_t{p} + 2);  // -1: no depth byte
    if (entry_bytes % entry_size != 0) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "sPLT chunk has bad length");
        return;
    }

    const uint32_t count = static_cast<uint32_t>(entry_bytes / entry_size);
    dalk_splt_entry *entries = nullptr;
    if (count > 0) {
        entries =
            static_cast<dalk_splt_entry *>(malloc_array_warn(ctx, count, sizeof(dalk_splt_entry)));
        if (entries == nullptr) {
            release_chunk_blocks(ctx);
            dalk_warning(ctx, "sPLT chunk requires too much memory");
            return;
        }
        ctx->stream.chunk_work = entries;
    }

    const uint8_t *e = data + p + 2;
    for (uint32_t i = 0; i < count; ++i) {
        dalk_splt_entry &out = entries[i];
        if (depth == 8) {
            out.red = e[0];
            out.green = e[1];
            out.blue = e[2];
            out.alpha = e[3];
            e += 4;
        } else {
            out.red = read_be_uint16(e);
            out.green = read_be_uint16(e + 2);
            out.blue = read_be_uint16(e + 4);
            out.alpha = read_be_uint16(e + 6);
            e += 8;
        }
        out.frequency = read_be_uint16(e);
        e += 2;
    }

    dalk_splt_palette palette;
    palette.name = reinterpret_cast<char *>(data);
    palette.depth = depth;
    palette.entries = entries;
    palette.entry_count = static_cast<int32_t>(count);
    dalk_set_sPLT(ctx, info, &palette, 1);
    release_chunk_blocks(ctx);
    if (info != nullptr) chunk_cached(ctx);
}

}  // namespace dalk
