// Compressed chunk text (zTXt, iCCP): inflating the part after a prefix
// into a new buffer through the context's shared inflate stream.
#include <cstdio>

#include "core/chunk_limits.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

// The text collected so far: prefix and inflated bytes, zero-terminated.
// It grows geometrically, so a large text costs linear time. While it is
// collected it is parked in chunk_work (when that slot is free), so that
// the teardown releases it should a caller's warning handler leave through
// the recovery point.
struct collected_text {
    uint8_t *data = nullptr;
    uint32_t size = 0;      // bytes held, terminator excluded
    uint32_t capacity = 0;  // bytes allocated
    bool parked = false;    // data is mirrored in ctx->stream.chunk_work
};

// Makes room for `extra` more bytes and the terminator; false when the
// size does not fit or memory ran out (the old block is then untouched).
bool reserve(dalk_struct *ctx, collected_text *t, uint32_t extra) {
    uint32_t need = 0;
    if (!add_fits(t->size, extra, &need) || !add_fits(need, 1, &need)) return false;
    if (need <= t->capacity) return true;
    uint32_t grown = t->capacity;
    if (grown != 0 && !mul_fits(grown, 2, &grown)) grown = UINT32_MAX;
    uint32_t cap = grown > need ? grown : need;
    auto *p = static_cast<uint8_t *>(dalk_malloc_warn(ctx, cap));
    if (p == nullptr && cap != need) {
        cap = need;  // the doubling did not fit: try the exact size
        p = static_cast<uint8_t *>(dalk_malloc_warn(ctx, cap));
    }
    if (p == nullptr) return false;
    if (t->data != nullptr) {
        std::memcpy(p, t->data, t->size);
        dalk_free(ctx, t->data);
    }
    t->data = p;
    t->capacity = cap;
    if (t->parked) ctx->stream.chunk_work = p;
    return true;
}

void append(collected_text *t, const uint8_t *bytes, uint32_t n) {
    std::memcpy(t->data + t->size, bytes, n);
    t->size += n;
    t->data[t->size] = 0;
}

void reset_stream(dalk_struct *ctx) {
    inflateReset(&ctx->zs.zstream);
    ctx->zs.zstream.avail_in = 0;
    ctx->zs.zstream.next_in = nullptr;
    ctx->zs.zstream.avail_out = 0;
    ctx->zs.zstream.next_out = nullptr;
}

// Takes both blocks out of the teardown's slots.
void unpark(dalk_struct *ctx, collected_text *t, uint8_t *data) {
    if (ctx->stream.chunk_block == data) ctx->stream.chunk_block = nullptr;
    if (t->parked) ctx->stream.chunk_work = nullptr;
    t->parked = false;
}

// Out of memory: release what is held, then the error (nothing leaks).
[[noreturn]] void text_memory_error(dalk_struct *ctx, collected_text *t, uint8_t *data,
                                    const char *msg) {
    reset_stream(ctx);
    unpark(ctx, t, data);
    dalk_free(ctx, t->data);
    t->data = nullptr;
    dalk_free(ctx, data);
    dalk_error(ctx, msg);
}

}  // namespace

uint8_t *inflate_chunk_text(dalk_struct *ctx, int method, uint8_t *data, uint32_t length,
                            uint32_t prefix, uint32_t *new_length) {
    if (prefix > length) prefix = length;  // callers never pass more; stay inside
    if (method != 0) {
        char msg[50];
        std::snprintf(msg, sizeof msg, "Unknown zTXt compression type %d", method);
        const bool park = ctx->stream.chunk_block == nullptr;
        if (park) ctx->stream.chunk_block = data;
        dalk_warning(ctx, msg);
        if (park) ctx->stream.chunk_block = nullptr;
        data[prefix] = 0;
        *new_length = prefix;
        return data;
    }

    z_stream *zs = &ctx->zs.zstream;
    // zlib checks text streams itself (the image data's check is ours).
    image_check_done(ctx);
    uint8_t *out = ctx->zs.compression_buffer;
    const uint32_t out_size = ctx->zs.compression_buffer_size;
    zs->next_in = data + prefix;
    zs->avail_in = length - prefix;
    zs->next_out = out;
    zs->avail_out = out_size;

    collected_text text;
    if (ctx->stream.chunk_block == nullptr) ctx->stream.chunk_block = data;
    text.parked = ctx->stream.chunk_work == nullptr;
    int ret = Z_OK;
    while (zs->avail_in != 0) {
        ret = inflate(zs, Z_PARTIAL_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            dalk_warning(ctx, zs->msg != nullptr ? zs->msg : "Error decoding compressed text");
            reset_stream(ctx);
            if (text.data == nullptr) {
                if (!reserve(ctx, &text, prefix))
                    text_memory_error(ctx, &text, data, "Not enough memory to decompress chunk");
                append(&text, data, prefix);
            }
            break;
        }
        if (zs->avail_out == 0 || ret == Z_STREAM_END) {
            const uint32_t produced = out_size - zs->avail_out;
            // Inflating stops at the chunk size limit: the rest of a bomb is
            // never inflated, and the chunk is dropped.
            const uint64_t held = text.data == nullptr ? prefix : text.size;
            if (held + produced > inflated_chunk_max(ctx)) {
                reset_stream(ctx);
                unpark(ctx, &text, data);
                dalk_free(ctx, text.data);
                dalk_free(ctx, data);
                *new_length = 0;
                warn_inflated_too_large(ctx);
                return nullptr;
            }
            if (text.data == nullptr) {
                uint32_t first = 0;
                if (!add_fits(prefix, produced, &first) || !reserve(ctx, &text, first))
                    text_memory_error(ctx, &text, data, "Not enough memory to decompress chunk.");
                append(&text, data, prefix);
            } else if (!reserve(ctx, &text, produced)) {
                text_memory_error(ctx, &text, data, "Not enough memory to decompress chunk..");
            }
            append(&text, out, produced);
            if (ret == Z_STREAM_END) break;
            zs->next_out = out;
            zs->avail_out = out_size;
        }
    }

    if (ret != Z_STREAM_END) {
        // Room for the longest text with a 4-letter type (51 characters).
        char msg[64];
        const char *name = reinterpret_cast<const char *>(ctx->stream.chunk_name);
        if (ret == Z_BUF_ERROR)
            std::snprintf(msg, sizeof msg, "Buffer error in compressed datastream in %s chunk",
                          name);
        else if (ret == Z_DATA_ERROR)
            std::snprintf(msg, sizeof msg, "Data error in compressed datastream in %s chunk", name);
        else
            std::snprintf(msg, sizeof msg, "Incomplete compressed datastream in %s chunk", name);
        dalk_warning(ctx, msg);
        if (text.data == nullptr) {
            if (!reserve(ctx, &text, prefix))
                text_memory_error(ctx, &text, data, "Not enough memory for text.");
            append(&text, data, prefix);
        }
        // Only the prefix survives a damaged stream.
        text.size = prefix;
        text.data[prefix] = 0;
    }

    reset_stream(ctx);
    unpark(ctx, &text, data);
    dalk_free(ctx, data);
    *new_length = text.size;
    return text.data;
}

}  // namespace dalk
