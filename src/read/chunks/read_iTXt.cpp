// Reader of iTXt, the UTF-8 text chunk, which may come before or after the
// image data. A compressed text goes through the same inflater as zTXt.
#include <cstring>

#include "core/chunk_limits.hpp"
#include "info/info.hpp"
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

// Offset just past the NUL that ends the string at `from`, or 0 when the
// data ends first.
uint32_t past_nul(const uint8_t *data, uint32_t from, uint32_t length) {
    for (uint32_t i = from; i < length; ++i)
        if (data[i] == 0) return i + 1;
    return 0;
}

}  // namespace

void read_iTXt(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR)) dalk_error(ctx, "Missing IHDR before iTXt");
    if (ctx->mode & DALK_MODE_HAVE_IDAT) ctx->mode |= DALK_MODE_AFTER_IDAT;

    uint8_t *data = read_chunk_body(ctx, length, "No memory to process iTXt chunk.");
    if (data == nullptr) return;

    // keyword NUL flag method language NUL translated-keyword NUL text
    const uint32_t key_end = past_nul(data, 0, length);
    const uint32_t lang = key_end == 0 || key_end + 2 > length ? 0 : key_end + 2;
    const uint32_t lang_key = lang == 0 ? 0 : past_nul(data, lang, length);
    const uint32_t text = lang_key == 0 ? 0 : past_nul(data, lang_key, length);
    const char *problem = nullptr;
    if (text == 0)
        problem = "Truncated iTXt chunk";
    else if (key_end == 1 || key_end > 80)
        problem = "Invalid iTXt keyword";
    else if (data[key_end] > 1)
        problem = "Invalid iTXt compression flag";
    else if (data[key_end] == 1 && data[key_end + 1] != 0)
        problem = "Unknown compression type in iTXt chunk";
    if (problem != nullptr) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, problem);
        return;
    }

    // The language tag and the UTF-8 strings are delivered as stored, not
    // checked: a caller that shows them has to handle bad bytes anyway.
    const bool compressed = data[key_end] == 1;
    uint32_t total = length;
    if (compressed) {
        // inflate_chunk_text takes the block over (and releases it on its
        // own errors); the block it returns, holding the same prefix, is
        // parked in its place. A damaged stream leaves the prefix only, an
        // empty text, as for zTXt.
        ctx->stream.chunk_block = nullptr;
        data = inflate_chunk_text(ctx, 0, data, length, text, &total);
        ctx->stream.chunk_block = data;
        if (data == nullptr) return;
    }

    dalk_text_record record;
    record.compression = compressed ? DALK_ITXT_COMPRESSION_ZTXT : DALK_ITXT_COMPRESSION_NONE;
    record.key = reinterpret_cast<char *>(data);
    record.text = reinterpret_cast<char *>(data) + text;
    record.text_length = 0;
    record.itxt_length = total > text ? total - text : 0;
    record.lang = reinterpret_cast<char *>(data) + lang;
    record.lang_key = reinterpret_cast<char *>(data) + lang_key;
    const int failed = add_text_records(ctx, info, &record, 1);
    release_chunk_blocks(ctx);
    if (failed)
        dalk_warning(ctx, "Insufficient memory to store iTXt chunk.");
    else if (info != nullptr)
        chunk_cached(ctx);  // iTXt counts against the cache like tEXt and zTXt
}

}  // namespace dalk
