// Readers of the Latin-1 text chunks, tEXt and zTXt, which may come before
// or after the image data.
//
// The single text record handed to add_text_records lives on the stack: it
// holds only pointers into the chunk block, so there is no allocation to
// fail, and the messages about a missing record cannot arise.
#include <cstring>

#include "read/chunks/chunk_readers.hpp"
#include "info/info.hpp"
#include "read/read.hpp"

namespace dalk {

void read_tEXt(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR)) dalk_error(ctx, "Missing IHDR before tEXt");
    if (ctx->mode & DALK_MODE_HAVE_IDAT) ctx->mode |= DALK_MODE_AFTER_IDAT;

    uint8_t *data = read_chunk_body(ctx, length, "No memory to process text chunk.");
    if (data == nullptr) return;

    char *key = reinterpret_cast<char *>(data);
    const uint32_t p = static_cast<uint32_t>(std::strlen(key));
    // Without a separator the whole data is the keyword and the text is the
    // added terminator.
    char *text = p < length ? key + p + 1 : key + length;

    dalk_text_record record;
    record.compression = DALK_TEXT_NONE;
    record.key = key;
    record.text = text;
    record.text_length = static_cast<uint32_t>(std::strlen(text));
    const int failed = add_text_records(ctx, info, &record, 1);
    release_chunk_blocks(ctx);
    if (failed) dalk_warning(ctx, "Insufficient memory to process text chunk.");
}

void read_zTXt(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR)) dalk_error(ctx, "Missing IHDR before zTXt");
    if (ctx->mode & DALK_MODE_HAVE_IDAT) ctx->mode |= DALK_MODE_AFTER_IDAT;

    uint8_t *data = read_chunk_body(ctx, length, "Out of memory processing zTXt chunk.");
    if (data == nullptr) return;

    const uint32_t p = static_cast<uint32_t>(std::strlen(reinterpret_cast<char *>(data)));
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

    dalk_text_record record;
    record.compression = method;
    record.key = reinterpret_cast<char *>(data);
    record.text = reinterpret_cast<char *>(data) + prefix;
    record.text_length = total > prefix ? total - prefix : 0;
    const int failed = add_text_records(ctx, info, &record, 1);
    release_chunk_blocks(ctx);
    if (failed) dalk_error(ctx, "Insufficient memory to store zTXt chunk.");
}

}  // namespace dalk
