// Colour chunks: gAMA, sRGB, sBIT, cHRM, tRNS, bKGD, hIST, iCCP, sPLT.
#include <cstdio>

#include "write/write.hpp"

namespace dalk {

namespace {

// trunc(value * 100000 + 0.5) for a value already known to be in range.
uint32_t to_fixed(double value) {
    // The cast truncates, so the added half makes it round to nearest: 0.3127 gives 31270 even if
    // the product lands just below that.
    return static_cast<uint32_t>(value * 100000.0 + 0.5);
}

// A chromaticity point a decoder accepts. Written so that NaN is bad too.
bool good_point(double x, double y) {
    // The sum needs its own test because both coordinates can pass alone: 0.7 and 0.4 are each
    // within 0.8 but add up to 1.1.
    return x >= 0 && x <= 0.8 && y >= 0 && y <= 0.8 && x + y <= 1.0;
}

// The limits of good_point in units of 1/100000: 80000 stands for 0.8 and 100000 for 1.0. The sum
// is taken in 64 bits so that it cannot overflow.
bool good_fixed_point(int32_t x, int32_t y) {
    return x <= 80000 && y <= 80000 && int64_t{x} + y <= 100000;
}

}  // namespace

// Converts to the fixed-point form and leaves the narrower range check to write_gAMA_fixed. A
// gamma of 0.45455 scales to about 45455.5 and is passed on as 45455.
void write_gAMA(dalk_struct *ctx, double file_gamma) {
    // The setters keep gamma below 21474.83 but store negative values; a
    // negative or NaN gamma has no 32-bit encoding at all.
    const double scaled = file_gamma * 100000.0 + 0.5;
    // Tested before the cast, because converting a double outside the range of uint32_t is
    // undefined. The negated form also catches NaN, for which both comparisons are false.
    if (!(scaled >= 0 && scaled < 4294967296.0)) {
        dalk_warning(ctx, "Ignoring attempt to write out-of-range gAMA value");
        return;
    }
    write_gAMA_fixed(ctx, static_cast<uint32_t>(scaled));
}

// A gamma of 0 means nothing (readers drop it), and the value is one of the
// format's 31-bit unsigned integers.
void write_gAMA_fixed(dalk_struct *ctx, uint32_t file_gamma) {
    if (file_gamma == 0 || file_gamma > 0x7fffffffu) {
        dalk_warning(ctx, "Ignoring attempt to write out-of-range gAMA value");
        return;
    }
    uint8_t buf[4];
    write_be_uint32(buf, file_gamma);
    dalk_write_chunk(ctx, dalk_gAMA, buf, 4);
}

void write_sRGB(dalk_struct *ctx, int intent) {
    // The range is checked on the int; after the cast to one byte, 256 would look like a valid 0.
    if (intent < 0 || intent > 3) {
        dalk_warning(ctx, "Invalid sRGB rendering intent specified");
        return;
    }
    const uint8_t buf[1] = {static_cast<uint8_t>(intent)};
    dalk_write_chunk(ctx, dalk_sRGB, buf, 1);
}

// Builds the chunk as three colour bytes or one gray byte, then an alpha byte if the colour type
// has alpha. One bad depth refuses the whole chunk, so nothing is written until every used field
// has passed.
void write_sBIT(dalk_struct *ctx, const dalk_sig_bits *sbit, int color_type) {
    // Significant bits are judged against the file's sample depth: a caller
    // that hands 8-bit samples of a packed image still writes a file whose
    // samples have bit_depth bits.
    const unsigned depth = ctx->geom.bit_depth;
    uint8_t buf[4];
    uint32_t size = 0;
    if (color_type & DALK_COLOR_MASK_COLOR) {
        // Palette entries have 8-bit samples whatever the index depth, so a 4-bit palette image
        // may still declare 8 significant bits.
        const unsigned max = color_type == DALK_COLOR_TYPE_PALETTE ? 8 : depth;
        if (sbit->red == 0 || sbit->red > max || sbit->green == 0 || sbit->green > max ||
            sbit->blue == 0 || sbit->blue > max) {
            dalk_warning(ctx, "Invalid sBIT depth specified");
            return;
        }
        buf[0] = sbit->red;
        buf[1] = sbit->green;
        buf[2] = sbit->blue;
        size = 3;
    } else {
        if (sbit->gray == 0 || sbit->gray > depth) {
            dalk_warning(ctx, "Invalid sBIT depth specified");
            return;
        }
        buf[0] = sbit->gray;
        size = 1;
    }
    if (color_type & DALK_COLOR_MASK_ALPHA) {
        if (sbit->alpha == 0 || sbit->alpha > depth) {
            dalk_warning(ctx, "Invalid sBIT depth specified");
            return;
        }
        // size is 1 after gray and 3 after colour, so alpha lands in buf[1] or buf[3] and the
        // chunk is at most 4 bytes long.
        buf[size++] = sbit->alpha;
    }
    dalk_write_chunk(ctx, dalk_sBIT, buf, size);
}

// All four points must pass before anything is written; the first bad one drops the chunk with a
// warning. The checks also bound what to_fixed receives, so its cast to unsigned stays in range.
void write_cHRM(dalk_struct *ctx, double white_x, double white_y, double red_x, double red_y,
                double green_x, double green_y, double blue_x, double blue_y) {
    if (!good_point(white_x, white_y)) {
        dalk_warning(ctx, "Invalid cHRM white point specified");
        std::fprintf(stderr, "white_x=%f, white_y=%f\n", white_x, white_y);
        return;
    }
    if (!good_point(red_x, red_y)) {
        dalk_warning(ctx, "Invalid cHRM red point specified");
        return;
    }
    if (!good_point(green_x, green_y)) {
        dalk_warning(ctx, "Invalid cHRM green point specified");
        return;
    }
    if (!good_point(blue_x, blue_y)) {
        dalk_warning(ctx, "Invalid cHRM blue point specified");
        return;
    }
    // The order is that of the chunk: white, red, green, blue, x before y. Each value takes 4
    // bytes, hence the 32-byte buffer.
    const double v[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    uint8_t buf[32];
    for (int i = 0; i < 8; ++i) write_be_uint32(buf + 4 * i, to_fixed(v[i]));
    dalk_write_chunk(ctx, dalk_cHRM, buf, 32);
}

// Counterpart of write_cHRM for values already multiplied by 100000, so they go out without
// conversion or rounding. The order of points in the chunk must stay the same in both.
void write_cHRM_fixed(dalk_struct *ctx, int32_t white_x, int32_t white_y, int32_t red_x,
                      int32_t red_y, int32_t green_x, int32_t green_y, int32_t blue_x,
                      int32_t blue_y) {
    if (!good_fixed_point(white_x, white_y)) {
        dalk_warning(ctx, "Invalid fixed cHRM white point specified");
        std::fprintf(stderr, "white_x=%ld, white_y=%ld\n", static_cast<long>(white_x),
                     static_cast<long>(white_y));
        return;
    }
    if (!good_fixed_point(red_x, red_y)) {
        dalk_warning(ctx, "Invalid cHRM fixed red point specified");
        return;
    }
    if (!good_fixed_point(green_x, green_y)) {
        dalk_warning(ctx, "Invalid fixed cHRM green point specified");
        return;
    }
    if (!good_fixed_point(blue_x, blue_y)) {
        dalk_warning(ctx, "Invalid fixed cHRM blue point specified");
        return;
    }
    const int32_t v[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    uint8_t buf[32];
    for (int i = 0; i < 8; ++i) write_be_uint32(buf + 4 * i, static_cast<uint32_t>(v[i]));
    dalk_write_chunk(ctx, dalk_cHRM, buf, 32);
}

// The colour type decides the layout and which argument is read: palette images use the trans
// array, gray and RGB images the single colour in tran. The pointer for the other form is not
// touched.
void write_tRNS(dalk_struct *ctx, const uint8_t *trans, const dalk_color16 *tran, int num_trans,
                int color_type) {
    uint8_t buf[6];
    switch (color_type) {
        case DALK_COLOR_TYPE_PALETTE:
            // Fewer alpha values than palette entries are allowed, as PNG treats the remaining
            // entries as opaque; more than palette_count are refused. The palette must therefore
            // be known to the context first.
            if (trans == nullptr || num_trans <= 0 || num_trans > ctx->xf.palette_count) {
                dalk_warning(ctx, "Invalid number of transparent colors specified");
                return;
            }
            dalk_write_chunk(ctx, dalk_tRNS, trans, static_cast<uint32_t>(num_trans));
            return;
        case DALK_COLOR_TYPE_GRAY:
            // At bit depth 4 the limit is 16, so 15 is accepted and 16 refused. At depth 16 the
            // limit is 65536, which no 16-bit sample reaches.
            if (tran->gray >= (1u << ctx->geom.bit_depth)) {
                dalk_warning(ctx,
                             "Ignoring attempt to write tRNS chunk out-of-range for bit_depth");
                return;
            }
            write_be_uint16(buf, tran->gray);
            dalk_write_chunk(ctx, dalk_tRNS, buf, 2);
            return;
        case DALK_COLOR_TYPE_RGB:
            // OR-ing the samples lets one mask test find a high byte in any of them: 255 passes,
            // 256 in one channel refuses the chunk. The test applies at depth 8 only, since 16-bit
            // images use the full range.
            if (ctx->geom.bit_depth == 8 && ((tran->red | tran->green | tran->blue) & 0xff00)) {
                dalk_warning(ctx,
                             "Ignoring attempt to write 16-bit tRNS chunk when bit_depth is 8");
                return;
            }
            write_be_uint16(buf, tran->red);
            write_be_uint16(buf + 2, tran->green);
            write_be_uint16(buf + 4, tran->blue);
            dalk_write_chunk(ctx, dalk_tRNS, buf, 6);
            return;
        default:
            dalk_warning(ctx, "Can't write tRNS with an alpha channel");
            return;
    }
}

// Writes a palette index (1 byte), an RGB triple (6 bytes) or a gray level (2 bytes). Alpha is
// ignored here, so gray with alpha takes the gray form and RGB with alpha the RGB form.
void write_bKGD(dalk_struct *ctx, const dalk_color16 *back, int color_type) {
    uint8_t buf[6];
    if (color_type == DALK_COLOR_TYPE_PALETTE) {
        // With no palette the count is 0 and every index would fail the comparison; the MNG flag
        // for empty palettes lifts the check in exactly that case. With a palette of 16 entries,
        // 15 is the last index accepted.
        if (!(ctx->xf.palette_count == 0 &&
              (ctx->legacy.mng_features & DALK_MNG_ALLOW_EMPTY_PLTE)) &&
            back->index >= ctx->xf.palette_count) {
            dalk_warning(ctx, "Invalid background palette index");
            return;
        }
        buf[0] = back->index;
        dalk_write_chunk(ctx, dalk_bKGD, buf, 1);
    } else if (color_type & DALK_COLOR_MASK_COLOR) {
        if (ctx->geom.bit_depth == 8 && ((back->red | back->green | back->blue) & 0xff00)) {
            dalk_warning(ctx, "Ignoring attempt to write 16-bit bKGD chunk when bit_depth is 8");
            return;
        }
        write_be_uint16(buf, back->red);
        write_be_uint16(buf + 2, back->green);
        write_be_uint16(buf + 4, back->blue);
        dalk_write_chunk(ctx, dalk_bKGD, buf, 6);
    } else {
        if (back->gray >= (1u << ctx->geom.bit_depth)) {
            dalk_warning(ctx, "Ignoring attempt to write bKGD chunk out-of-range for bit_depth");
            return;
        }
        write_be_uint16(buf, back->gray);
        dalk_write_chunk(ctx, dalk_bKGD, buf, 2);
    }
}

// One entry per palette entry, exactly, and only with a palette.
void write_hIST(dalk_struct *ctx, const uint16_t *hist, int num_hist) {
    if (ctx->xf.palette_count == 0 || num_hist != ctx->xf.palette_count || hist == nullptr) {
        dalk_warning(ctx, "Invalid number of histogram entries specified");
        return;
    }
    uint8_t buf[2 * 256];
    for (int i = 0; i < num_hist; ++i) write_be_uint16(buf + 2 * i, hist[i]);
    // Each entry takes two bytes, so a 16-colour palette gives a 32-byte chunk.
    dalk_write_chunk(ctx, dalk_hIST, buf, static_cast<uint32_t>(2 * num_hist));
}

// The profile is compressed before the chunk is started, because the chunk's length comes ahead of
// its data. A refusal up to that point leaves no partial chunk in the output.
void write_iCCP(dalk_struct *ctx, const char *name, int compression_type, const uint8_t *profile,
                uint32_t profile_length) {
    char key[keyword_buffer_size];
    const uint32_t key_len = name == nullptr ? 0 : clean_keyword_copy(ctx, name, key);
    if (key_len == 0) {
        dalk_warning(ctx, "Empty keyword in iCCP chunk");
        return;
    }
    // This only warns: the method byte written below is 0 whatever the caller passed.
    if (compression_type != 0) dalk_warning(ctx, "Unknown compression type in iCCP chunk");
    if (profile == nullptr) profile_length = 0;

    deflated_text comp{};
    uint32_t comp_len = 0;
    if (profile_length > 0) {
        // From here comp and the context's deflate stream hold the result, until
        // emit_deflated_text writes it out and resets the stream. Nothing else may use that stream
        // in between.
        comp_len = deflate_text(ctx, profile, profile_length, 0, &comp);
        if (comp_len == deflate_text_too_large) {
            dalk_warning(ctx, "iCCP chunk too large to write");
            return;
        }
    }
    // key_len <= 79 and comp_len < 2^31 - 81 (deflate_text's limit).
    key[key_len + 1] = 0;  // compression method
    // The 2 counts the keyword's terminator and the method byte. A 79-character name thus uses all
    // 81 bytes of key, the method being in key[80].
    dalk_write_chunk_start(ctx, dalk_iCCP, key_len + 2 + comp_len);
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(key), key_len + 2);
    // Paired with the deflate_text call above: when that was skipped, comp is still empty and
    // there is nothing to emit.
    if (profile_length > 0) emit_deflated_text(ctx, &comp);
    dalk_write_chunk_end(ctx);
}

// Checks name, depth and total size before the chunk is started, since the length is declared up
// front and the batches written afterwards must add up to it.
void write_sPLT(dalk_struct *ctx, const dalk_splt_palette *palette) {
    char key[keyword_buffer_size];
    const uint32_t key_len =
        palette->name == nullptr ? 0 : clean_keyword_copy(ctx, palette->name, key);
    if (key_len == 0) {
        dalk_warning(ctx, "Empty keyword in sPLT chunk");
        return;
    }
    if (palette->depth != 8 && palette->depth != 16) {
        dalk_warning(ctx, "Invalid sPLT sample depth specified");
        return;
    }
    // An entry is four samples and a 16-bit frequency: 4 * 1 + 2 = 6 bytes at depth 8, 4 * 2 + 2 =
    // 10 at depth 16.
    const uint32_t entry_size = palette->depth == 8 ? 6 : 10;
    const int32_t count = palette->entry_count;
    // Negative counts must be caught before the cast: -1 would become a huge unsigned value whose
    // product and sum can wrap round to a small one. The 64-bit product keeps large positive
    // counts from wrapping as they could in 32 bits.
    if (count < 0 || (count > 0 && palette->entries == nullptr) ||
        uint64_t(count) * entry_size + key_len + 2 > max_chunk_length) {
        dalk_warning(ctx, "sPLT chunk too large to write");
        return;
    }
    // The depth byte follows the terminator that clean_keyword_copy left at key[key_len], so both
    // go out with the name in one write.
    key[key_len + 1] = static_cast<char>(palette->depth);
    dalk_write_chunk_start(ctx, dalk_sPLT, key_len + 2 + static_cast<uint32_t>(count) * entry_size);
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(key), key_len + 2);
    // Entries go out in batches so that large palettes need no allocation.
    uint8_t buf[10 * 64];
    uint32_t fill = 0;
    for (int32_t i = 0; i < count; ++i) {
        const dalk_splt_entry &e = palette->entries[i];
        uint8_t *p = buf + fill;
        if (entry_size == 6) {
            p[0] = static_cast<uint8_t>(e.red);
            p[1] = static_cast<uint8_t>(e.green);
            p[2] = static_cast<uint8_t>(e.blue);
            p[3] = static_cast<uint8_t>(e.alpha);
            write_be_uint16(p + 4, e.frequency);
        } else {
            write_be_uint16(p, e.red);
            write_be_uint16(p + 2, e.green);
            write_be_uint16(p + 4, e.blue);
            write_be_uint16(p + 6, e.alpha);
            write_be_uint16(p + 8, e.frequency);
        }
        fill += entry_size;
        // Flushes as soon as another entry would not fit, so p has room for a whole entry on each
        // pass. In the 640-byte buffer that is after 106 entries of 6 bytes (636 used) or 64
        // entries of 10 bytes.
        if (fill + entry_size > sizeof buf) {
            dalk_write_chunk_data(ctx, buf, fill);
            fill = 0;
        }
    }
    // Writes the last, partial batch. fill is 0 here for an empty palette or when the final entry
    // just triggered a flush, as with 64 entries at depth 16.
    dalk_write_chunk_data(ctx, buf, fill);
    dalk_write_chunk_end(ctx);
}

}  // namespace dalk
