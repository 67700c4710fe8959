// Writers of iTXt, eXIf, cICP, mDCV and cLLI.
#include "write/write.hpp"

namespace dalk {

namespace {

// Accepts only data that begins with a TIFF header: a byte-order mark, then 42 as a 16-bit number
// in that order, so "II" needs 42, 0 and "MM" needs 0, 42. The null and length tests come first
// because memcmp reads four bytes.
bool exif_signature(const uint8_t *data, uint32_t length) {
    static constexpr uint8_t intel[4] = {'I', 'I', 42, 0};
    static constexpr uint8_t motorola[4] = {'M', 'M', 0, 42};
    return data != nullptr && length >= 4 &&
           (std::memcmp(data, intel, 4) == 0 || std::memcmp(data, motorola, 4) == 0);
}

// Drops a compressed text that turned out too large for the chunk and
// leaves the stream ready for its next user.
void discard_deflated(dalk_struct *ctx) {
    // Frees through the pointers kept in ctx, so the caller's deflated_text still holds the old
    // addresses and must not be emitted or freed afterwards.
    release_pending_text(ctx);
    z_stream &zs = ctx->zs.zstream;
    deflateReset(&zs);
    // deflateReset puts data_type back to unknown, so this has to follow it.
    zs.data_type = Z_BINARY;
    zs.next_in = nullptr;
    zs.avail_in = 0;
    zs.next_out = ctx->zs.compression_buffer;
    zs.avail_out = ctx->zs.compression_buffer_size;
}

}  // namespace

// The chunk length goes out ahead of the data, so every length, including the compressed size, is
// settled before the chunk starts. Each refusal therefore returns with nothing written.
void write_iTXt(dalk_struct *ctx, const char *key, const char *lang, const char *lang_key,
                const char *text, bool compressed) {
    char cleaned[keyword_buffer_size];
    const uint32_t key_len = key == nullptr ? 0 : clean_keyword_copy(ctx, key, cleaned);
    if (key_len == 0) {
        dalk_warning(ctx, "Empty keyword in iTXt chunk");
        return;
    }
    // The language tag and the UTF-8 strings are written as the record has
    // them; only the keyword has rules the writer enforces (as for tEXt).
    if (lang == nullptr) lang = "";
    if (lang_key == nullptr) lang_key = "";
    if (text == nullptr) text = "";
    const size_t lang_len = std::strlen(lang);
    const size_t lang_key_len = std::strlen(lang_key);
    const size_t text_len = std::strlen(text);
    // keyword, NUL, flag, method, language tag, NUL, translated keyword, NUL
    const uint64_t prefix = uint64_t{key_len} + 3 + lang_len + 1 + lang_key_len + 1;
    // An uncompressed text counts against the limit at once; a compressed one is checked again
    // when its size is known. The separate test on text_len keeps the 32-bit casts below exact in
    // both cases.
    if (prefix + (compressed ? 0 : text_len) > max_chunk_length || text_len > max_chunk_length) {
        dalk_warning(ctx, "iTXt chunk too large to write");
        return;
    }

    deflated_text comp{};
    uint32_t body = static_cast<uint32_t>(text_len);
    if (compressed) {
        body = deflate_text(ctx, reinterpret_cast<const uint8_t *>(text),
                            static_cast<uint32_t>(text_len), DALK_TEXT_ZTXT, &comp);
        // No cleanup is needed here: deflate_text has already freed its blocks and reset the
        // stream.
        if (body == deflate_text_too_large) {
            dalk_warning(ctx, "iTXt chunk too large to write");
            return;
        }
        // The text alone fitted, but the language tag and translated keyword can be long enough to
        // push the sum over. The blocks are still held at this point and must be discarded.
        if (prefix + body > max_chunk_length) {
            discard_deflated(ctx);
            dalk_warning(ctx, "iTXt chunk too large to write");
            return;
        }
    }

    const uint8_t flags[2] = {static_cast<uint8_t>(compressed ? 1 : 0), 0};
    // With a 5-byte keyword, language "en" and no translated keyword, prefix is 5 + 3 + 2 + 1 + 0
    // + 1 = 12, matching the 6 + 2 + 3 + 1 bytes written before the text.
    dalk_write_chunk_start(ctx, dalk_iTXt, static_cast<uint32_t>(prefix) + body);
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(cleaned), key_len + 1);
    dalk_write_chunk_data(ctx, flags, 2);
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(lang),
                          static_cast<uint32_t>(lang_len + 1));
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(lang_key),
                          static_cast<uint32_t>(lang_key_len + 1));
    if (compressed)
        emit_deflated_text(ctx, &comp);
    else
        dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(text), body);
    dalk_write_chunk_end(ctx);
}

void write_eXIf(dalk_struct *ctx, const uint8_t *exif, uint32_t length) {
    if (!exif_signature(exif, length) || length > max_chunk_length) {
        dalk_warning(ctx, "Invalid eXIf profile");
        return;
    }
    dalk_write_chunk(ctx, dalk_eXIf, exif, length);
    // Set only after the chunk has been written, so a refused profile leaves it untouched.
    ctx->meta.wrote_exif = 1;
}

void write_cICP(dalk_struct *ctx, uint8_t primaries, uint8_t transfer, uint8_t matrix,
                uint8_t full_range) {
    // PNG samples are RGB, which is matrix 0; primaries and transfer are passed on as given.
    if (matrix != 0 || full_range > 1) {
        dalk_warning(ctx, "Invalid cICP values");
        return;
    }
    const uint8_t buf[4] = {primaries, transfer, matrix, full_range};
    dalk_write_chunk(ctx, dalk_cICP, buf, 4);
}

void write_mDCV(dalk_struct *ctx, const dalk_mdcv_record *mdcv) {
    uint8_t buf[24];
    const uint16_t xy[8] = {mdcv->red_x,  mdcv->red_y,  mdcv->green_x, mdcv->green_y,
                            mdcv->blue_x, mdcv->blue_y, mdcv->white_x, mdcv->white_y};
    // The eight coordinates fill bytes 0 to 15, x before y for each point, which puts the
    // luminances at 16 and 20.
    for (int i = 0; i < 8; ++i) write_be_uint16(buf + 2 * i, xy[i]);
    write_be_uint32(buf + 16, mdcv->max_luminance);
    write_be_uint32(buf + 20, mdcv->min_luminance);
    dalk_write_chunk(ctx, dalk_mDCV, buf, 24);
}

void write_cLLI(dalk_struct *ctx, uint32_t max_cll, uint32_t max_fall) {
    uint8_t buf[8];
    write_be_uint32(buf, max_cll);
    write_be_uint32(buf + 4, max_fall);
    dalk_write_chunk(ctx, dalk_cLLI, buf, 8);
}

}  // namespace dalk
