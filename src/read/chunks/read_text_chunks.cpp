// Readers of the Latin-1 text chunks, tEXt and zTXt, which may come before
// or after the image data. Both readers, pull and push, read them here.
//
// The single text record handed to add_text_records lives on the stack: it
// holds only pointers into the chunk block, so there is no allocation to
// fail, and the messages about a missing record cannot arise.
#include <cstring>

#include "core/chunk_limits.hpp"
#include "info/info.hpp"
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

// The two modes read text alike but in these points, all kept here. The
// push reader has always had messages of its own, stopped on a shortage of
// memory for the chunk, and kept a zTXt only when it inflates whole,
// dropping any other without a word; the pull reader keeps the keyword of
// a damaged zTXt with a warning. Callers and tests rely on both.
struct text_conduct {
    const char *tEXt_misplaced;  // error before IHDR
    const char *zTXt_misplaced;
    bool misplaced_after_iend;  // IEND seen: also misplaced
    const char *tEXt_no_block;  // warning, chunk skipped; null: the error
    const char *zTXt_no_block;
    const char *tEXt_not_stored;  // warning when the record cannot take it
    const char *zTXt_not_stored;  // (an error unless zTXt_not_stored_warns)
    bool zTXt_not_stored_warns;
    bool zTXt_whole_or_nothing;
    // Marks the end of the image data (the pull reader learns it from the
    // chunk after the image; the push reader from its image-data state).
    bool marks_after_idat;
};

constexpr text_conduct pull_conduct = {
    "Missing IHDR before tEXt",
    "Missing IHDR before zTXt",
    false,
    "No memory to process text chunk.",
    "Out of memory processing zTXt chunk.",
    "Insufficient memory to process text chunk.",
    "Insufficient memory to store zTXt chunk.",
    false,
    false,
    true,
};

constexpr text_conduct push_conduct = {
    "Out of place tEXt",
    "Out of place zTXt",
    true,
    nullptr,
    nullptr,
    "Insufficient memory to store text chunk.",
    "Insufficient memory to store text chunk.",
    true,
    true,
    false,
};

const text_conduct &conduct(const dalk_struct *ctx) {
    return ctx->feed.push ? push_conduct : pull_conduct;
}

void check_place(dalk_struct *ctx, const text_conduct &c, const char *misplaced) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR) ||
        (c.misplaced_after_iend && (ctx->mode & DALK_MODE_HAVE_IEND)))
        dalk_error(ctx, misplaced);
    if (c.marks_after_idat && (ctx->mode & DALK_MODE_HAVE_IDAT)) ctx->mode |= DALK_MODE_AFTER_IDAT;
}

// Stores one text; the block(s) it points into are released after.
void store_text(dalk_struct *ctx, dalk_info *info, int compression, char *key, char *text,
                uint32_t text_length, const char *not_stored, bool warns) {
    dalk_text_record record;
    record.compression = compression;
    record.key = key;
    record.text = text;
    record.text_length = text_length;
    const int failed = add_text_records(ctx, info, &record, 1);
    release_chunk_blocks(ctx);
    if (!failed) {
        if (info != nullptr) chunk_cached(ctx);
        return;
    }
    if (warns)
        dalk_warning(ctx, not_stored);
    else
        dalk_error(ctx, not_stored);
}

// The whole-or-nothing inflation of the push reader: data[k..length)
// inflated after the k bytes of keyword, zero and method. Null when the
// stream is damaged or incomplete, memory ran out (*no_memory), or the text
// would pass the chunk size limit (*too_large: inflating stops there). The text
// grows geometrically, so a large one costs linear time; it is parked in
// chunk_work, so the teardown releases it should anything leave through
// the recovery point.
uint8_t *inflate_whole(dalk_struct *ctx, const uint8_t *data, uint32_t length, uint32_t k,
                       uint32_t *out_length, bool *no_memory, bool *too_large) {
    z_stream *zs = &ctx->zs.zstream;
    // zlib checks text streams itself (the image data's check is ours).
    image_check_done(ctx);
    zs->next_in = const_cast<uint8_t *>(data + k);
    zs->avail_in = length - k;
    zs->next_out = ctx->zs.compression_buffer;
    zs->avail_out = ctx->zs.compression_buffer_size;

    uint8_t *out = nullptr;
    uint32_t out_len = 0, out_cap = 0;
    bool ended = false;
    *no_memory = *too_large = false;
    for (;;) {
        const int ret = inflate(zs, Z_PARTIAL_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) break;
        if (zs->avail_out != 0 && ret != Z_STREAM_END) break;  // the input is used up
        const uint32_t produced = ctx->zs.compression_buffer_size - zs->avail_out;
        if (uint64_t{out == nullptr ? k : out_len} + produced > inflated_chunk_max(ctx)) {
            *too_large = true;
            break;
        }
        uint32_t need;
        if (!add_fits(out == nullptr ? k : out_len, produced, &need) || !add_fits(need, 1, &need)) {
            *no_memory = true;
            break;
        }
        if (need > out_cap) {
            uint32_t cap = need;
            if (out != nullptr) {
                cap = out_cap > UINT32_MAX / 2 ? UINT32_MAX : out_cap * 2;
                if (cap < need) cap = need;
            }
            auto *grown = static_cast<uint8_t *>(dalk_malloc_warn(ctx, cap));
            if (grown == nullptr) {
                *no_memory = true;
                break;
            }
            if (out != nullptr) {
                std::memcpy(grown, out, out_len);
                dalk_free(ctx, out);
            } else {
                std::memcpy(grown, data, k);
                out_len = k;
            }
            out = grown;
            out_cap = cap;
            ctx->stream.chunk_work = out;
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
    }
    inflateReset(zs);
    zs->next_in = nullptr;
    zs->avail_in = 0;
    if (!ended) {
        ctx->stream.chunk_work = nullptr;
        dalk_free(ctx, out);
        return nullptr;
    }
    *out_length = out_len;
    return out;
}

}  // namespace

void read_tEXt(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    const text_conduct &c = conduct(ctx);
    check_place(ctx, c, c.tEXt_misplaced);

    uint8_t *data = read_chunk_body(ctx, length, c.tEXt_no_block);
    if (data == nullptr) return;

    char *key = reinterpret_cast<char *>(data);
    const uint32_t p = static_cast<uint32_t>(std::strlen(key));
    // Without a separator the whole data is the keyword and the text is the
    // added terminator.
    char *text = p < length ? key + p + 1 : key + length;
    store_text(ctx, info, DALK_TEXT_NONE, key, text, static_cast<uint32_t>(std::strlen(text)),
               c.tEXt_not_stored, true);
}

void read_zTXt(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    const text_conduct &c = conduct(ctx);
    check_place(ctx, c, c.zTXt_misplaced);

    uint8_t *data = read_chunk_body(ctx, length, c.zTXt_no_block);
    if (data == nullptr) return;

    const uint32_t p = static_cast<uint32_t>(std::strlen(reinterpret_cast<char *>(data)));
    if (c.zTXt_whole_or_nothing) {
        // No zero inside the chunk, or an unknown compression method: dropped.
        if (p + 1 >= length || data[p + 1] != 0) {
            release_chunk_blocks(ctx);
            return;
        }
        const uint32_t k = p + 2;
        uint32_t total = 0;
        bool no_memory = false, too_large = false;
        uint8_t *out = inflate_whole(ctx, data, length, k, &total, &no_memory, &too_large);
        if (out == nullptr) {
            release_chunk_blocks(ctx);
            // A stream that cannot be inflated is dropped silently; running
            // out of memory, or past the chunk size limit, is worth telling.
            if (no_memory) dalk_warning(ctx, c.zTXt_not_stored);
            if (too_large) warn_inflated_too_large(ctx);
            return;
        }
        store_text(ctx, info, DALK_TEXT_ZTXT, reinterpret_cast<char *>(out),
                   reinterpret_cast<char *>(out + k), total - k, c.zTXt_not_stored,
                   c.zTXt_not_stored_warns);
        return;
    }

    int method;
    uint32_t prefix;
    // A keyword whose NUL is the last data byte has no compression byte
    // either: it is treated like a keyword without NUL, since a prefix
    // reaching past the data would make the inflater read outside it.
    if (p + 1 >= length) {
        dalk_warning(ctx, "Zero length zTXt chunk");
        method = -1;
        prefix = length;
    } else {
        if (data[p + 1] != 0) dalk_warning(ctx, "Unknown compression type in zTXt chunk");
        method = 0;
        prefix = p + 2;
    }

    // inflate_chunk_text takes the block over (and releases it on its own
    // errors); the block it returns is parked in its place.
    uint32_t total = prefix;
    ctx->stream.chunk_block = nullptr;
    data = inflate_chunk_text(ctx, method, data, length, prefix, &total);
    ctx->stream.chunk_block = data;
    if (data == nullptr) return;

    store_text(ctx, info, method, reinterpret_cast<char *>(data),
               reinterpret_cast<char *>(data) + prefix, total > prefix ? total - prefix : 0,
               c.zTXt_not_stored, c.zTXt_not_stored_warns);
}

}  // namespace dalk
