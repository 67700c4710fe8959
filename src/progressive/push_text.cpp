// Push reader states for tEXt and zTXt: the chunk is collected whole, then
// stored through the same record setter as the sequential reader uses.
#include "info/info.hpp"
#include "progressive/push.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

void begin(dalk_struct *ctx, uint32_t length, int32_t state) {
    uint32_t size;
    if (!add_fits(length, 1, &size)) dalk_error(ctx, "Out of Memory!");
    ctx->push.current_text = static_cast<uint8_t *>(dalk_malloc(ctx, size));
    ctx->push.current_text[length] = 0;
    ctx->push.text_chunk_next = ctx->push.current_text;
    ctx->push.text_chunk_size = length;
    ctx->push.text_chunk_remaining = length;
    ctx->push.push_state = state;
}

void drop_text(dalk_struct *ctx) {
    dalk_free(ctx, ctx->push.current_text);
    ctx->push.current_text = nullptr;
}

// Collects the rest of the chunk and checks its CRC. False while waiting,
// and when the CRC policy discards the chunk: the text is then dropped, as
// the sequential reader drops it.
bool collect(dalk_struct *ctx) {
    if (ctx->push.bytes_available != 0 && ctx->push.text_chunk_remaining != 0) {
        uint32_t n = ctx->push.bytes_available < ctx->push.text_chunk_remaining
                         ? ctx->push.bytes_available
                         : ctx->push.text_chunk_remaining;
        read_chunk_data(ctx, ctx->push.text_chunk_next, n);
        ctx->push.text_chunk_next += n;
        ctx->push.text_chunk_remaining -= n;
    }
    if (ctx->push.text_chunk_remaining != 0) return false;
    if (ctx->push.bytes_available < 4) {
        push_save_input(ctx);
        return false;
    }
    ctx->push.push_state = DALK_PUSH_CHUNK;
    if (finish_chunk(ctx, 0)) {
        drop_text(ctx);
        return false;
    }
    return true;
}

}  // namespace

void push_begin_text(dalk_struct *ctx, dalk_info *, uint32_t length) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR) || (ctx->mode & DALK_MODE_HAVE_IEND))
        dalk_error(ctx, "Out of place tEXt");
    begin(ctx, length, DALK_PUSH_TEXT);
}

void push_begin_compressed_text(dalk_struct *ctx, dalk_info *, uint32_t length) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR) || (ctx->mode & DALK_MODE_HAVE_IEND))
        dalk_error(ctx, "Out of place zTXt");
    begin(ctx, length, DALK_PUSH_COMPRESSED_TEXT);
}

void push_read_text(dalk_struct *ctx, dalk_info *info) {
    if (!collect(ctx)) return;
    char *key = reinterpret_cast<char *>(ctx->push.current_text);
    char *end = key + ctx->push.text_chunk_size;
    char *text = key;
    while (text < end && *text) text++;
    if (text < end) text++;  // past the keyword's zero; else the empty text at the end

    dalk_text_record rec;
    rec.compression = DALK_TEXT_NONE;
    rec.key = key;
    rec.text = text;
    rec.text_length = static_cast<uint32_t>(std::strlen(text));
    int failed = add_text_records(ctx, info, &rec, 1);
    drop_text(ctx);
    if (failed) dalk_warning(ctx, "Insufficient memory to store text chunk.");
}

void push_read_compressed_text(dalk_struct *ctx, dalk_info *info) {
    if (!collect(ctx)) return;
    uint8_t *chunk = ctx->push.current_text;
    uint32_t size = ctx->push.text_chunk_size;
    uint32_t keylen = 0;
    while (keylen < size && chunk[keylen]) keylen++;
    // No zero inside the chunk, or an unknown compression method: dropped.
    if (keylen + 1 >= size || chunk[keylen + 1] != 0) {
        drop_text(ctx);
        return;
    }
    uint32_t k = keylen + 2;

    z_stream *zs = &ctx->zs.zstream;
    // zlib checks text streams itself (the image data's check is ours).
    image_check_done(ctx);
    zs->next_in = chunk + k;
    zs->avail_in = size - k;
    zs->next_out = ctx->zs.compression_buffer;
    zs->avail_out = ctx->zs.compression_buffer_size;

    // The text grows geometrically so that a large inflated text costs
    // linear time. Nothing in this loop can leave through the recovery
    // point (allocations here return null instead), so a local block is safe.
    uint8_t *out = nullptr;
    uint32_t out_len = 0, out_cap = 0;
    bool ended = false, failed = false, no_memory = false;
    for (;;) {
        int ret = inflate(zs, Z_PARTIAL_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            failed = true;
            break;
        }
        uint32_t produced = ctx->zs.compression_buffer_size - zs->avail_out;
        if (zs->avail_out == 0 || ret == Z_STREAM_END) {
            if (out == nullptr) {
                uint32_t need;
                if (!add_fits(k, produced, &need) || !add_fits(need, 1, &need)) {
                    failed = no_memory = true;
                    break;
                }
                out_cap = need;
                out = static_cast<uint8_t *>(dalk_malloc_warn(ctx, out_cap));
                if (!out) {
                    failed = no_memory = true;
                    break;
                }
                std::memcpy(out, chunk, k);
                out_len = k;
            } else {
                uint32_t need;
                if (!add_fits(out_len, produced, &need) || !add_fits(need, 1, &need)) {
                    failed = no_memory = true;
                    break;
                }
                if (need > out_cap) {
                    uint32_t cap = out_cap > UINT32_MAX / 2 ? UINT32_MAX : out_cap * 2;
                    if (cap < need) cap = need;
                    auto *grown = static_cast<uint8_t *>(dalk_malloc_warn(ctx, cap));
                    if (!grown) {
                        failed = no_memory = true;
                        break;
                    }
                    std::memcpy(grown, out, out_len);
                    dalk_free(ctx, out);
                    out = grown;
                    out_cap = cap;
                }
            }
            std::memcpy(out + out_len, ctx->zs.compression_buffer, produced);
            out_len += produced;
            out[out_len] = 0;
            if (ret == Z_STREAM_END) {
                ended = true;
                break;
            }
            zs->next_out = ctx->zs.compression_buffer;
            zs->avail_out = ctx->zs.compression_buffer_size;
        } else {
            break;  // output space left: the input is used up
        }
    }
    inflateReset(zs);
    zs->next_in = nullptr;
    zs->avail_in = 0;
    drop_text(ctx);
    if (failed || !ended) {
        dalk_free(ctx, out);
        // A stream that cannot be inflated is dropped silently; running out
        // of memory is worth telling.
        if (no_memory) dalk_warning(ctx, "Insufficient memory to store text chunk.");
        return;
    }
    ctx->push.current_text = out;  // released by the teardown if storing fails hard

    dalk_text_record rec;
    rec.compression = DALK_TEXT_ZTXT;
    rec.key = reinterpret_cast<char *>(out);
    rec.text = reinterpret_cast<char *>(out + k);
    rec.text_length = out_len - k;
    int store_failed = add_text_records(ctx, info, &rec, 1);
    drop_text(ctx);
    if (store_failed) dalk_warning(ctx, "Insufficient memory to store text chunk.");
}

}  // namespace dalk
