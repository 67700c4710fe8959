// The write driver: chunk order around the image data and the row loop.
#include "core/adam7.hpp"
#include "core/call_guard.hpp"
#include "write/write.hpp"

using namespace dalk;

namespace {

// The three places unknown chunks can go.
enum class position { before_plte, before_idat, after_idat };

// The positions exclude each other: a location that says "after the image"
// (as dalk_set_unknown_chunk_location(..., DALK_MODE_AFTER_IDAT) does) would
// otherwise also pass the before-PLTE or before-IDAT test and the chunk be
// written twice.
bool location_matches(uint8_t location, position where) {
    // A chunk with no recorded location matches none of the three positions, so it is not written
    // at all.
    if (location == 0) return false;
    const bool after = (location & DALK_MODE_AFTER_IDAT) != 0;
    switch (where) {
        case position::before_plte:
            // No palette, image or after-image bit may be set, as when only the header had been
            // seen.
            return !after && (location & (DALK_MODE_HAVE_PLTE | DALK_MODE_HAVE_IDAT)) == 0;
        case position::before_idat:
            // The masked comparison wants the palette bit set and the image bit clear. For
            // example, HAVE_PLTE alone matches here, while HAVE_PLTE with AFTER_IDAT matches only
            // after_idat.
            return !after &&
                   (location & (DALK_MODE_HAVE_PLTE | DALK_MODE_HAVE_IDAT)) == DALK_MODE_HAVE_PLTE;
        case position::after_idat:
            return (location & DALK_MODE_AFTER_IDAT) != 0;
    }
    return false;
}

// Compares with fixed ASCII ranges, so the result does not depend on the locale as isalpha's can.
bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Runs once for each position over the same list; location_matches picks the chunks due at that
// point, and list order is kept among them.
void write_unknown_chunks(dalk_struct *ctx, const dalk_info *info, position where) {
    if (info->unknown_chunks == nullptr) return;
    for (int32_t i = 0; i < info->unknown_count; ++i) {
        const dalk_unknown_chunk &chunk = info->unknown_chunks[i];
        const int keep = dalk_handle_as_unknown(ctx, chunk.name);
        if (keep == DALK_KEEP_NEVER || !location_matches(chunk.location, where)) continue;
        // Bit 0x20 of the fourth letter marks a lower-case letter, PNG's safe-to-copy sign: 'a' is
        // 0x61 and has it, 'A' is 0x41 and does not. A chunk without it needs an explicit
        // keep-always, for its name or for the whole context.
        if (!((chunk.name[3] & 0x20) || keep == DALK_KEEP_ALWAYS ||
              (ctx->flags & DALK_FLAG_KEEP_ALWAYS)))
            continue;
        // A chunk no decoder could frame (a type that is not four letters, a
        // length past 31 bits, or missing data) is refused, not written.
        if (!is_letter(chunk.name[0]) || !is_letter(chunk.name[1]) || !is_letter(chunk.name[2]) ||
            !is_letter(chunk.name[3]) || chunk.size > max_chunk_length ||
            (chunk.data == nullptr && chunk.size != 0)) {
            dalk_warning(ctx, "Ignoring invalid unknown chunk");
            continue;
        }
        dalk_write_chunk(ctx, chunk.name, chunk.data, chunk.size);
    }
}

// Text records not yet written, each once: tEXt, zTXt, iTXt, or refused.
void write_text_records(dalk_struct *ctx, dalk_info *info) {
    // The new compression state stored in each record is what prevents duplicates: dalk_write_info
    // and dalk_write_end both walk this list, and the second walk writes just the records added in
    // between.
    if (info->text == nullptr) return;
    for (int32_t i = 0; i < info->text_count; ++i) {
        dalk_text_record &t = info->text[i];
        if (t.compression == DALK_ITXT_COMPRESSION_NONE ||
            t.compression == DALK_ITXT_COMPRESSION_ZTXT) {
            const bool compressed = t.compression == DALK_ITXT_COMPRESSION_ZTXT;
            write_iTXt(ctx, t.key, t.lang, t.lang_key, t.text, compressed);
            t.compression = compressed ? DALK_TEXT_ZTXT_WRITTEN : DALK_TEXT_NONE_WRITTEN;
        } else if (t.compression > 0) {
            dalk_warning(ctx, "Unable to write international text\n");
            t.compression = DALK_TEXT_NONE_WRITTEN;
        } else if (t.compression == DALK_TEXT_ZTXT) {
            write_zTXt(ctx, t.key, t.text, DALK_TEXT_ZTXT);
            t.compression = DALK_TEXT_ZTXT_WRITTEN;
        } else if (t.compression == DALK_TEXT_NONE) {
            write_tEXt(ctx, t.key, t.text);
            t.compression = DALK_TEXT_NONE_WRITTEN;
        }
    }
}

// True once the last row of the image has finished the zlib stream.
bool image_complete(const dalk_struct *ctx) {
    // Without a row buffer no row has been prepared, and counters not yet set up, such as 0 >= 0,
    // could otherwise pass for a finished image. Once prepared, an interlaced image is done when
    // pass moves beyond 6, the last of passes 0 to 6.
    if (ctx->rows.row_buffer == nullptr) return false;
    return ctx->geom.interlaced ? ctx->geom.pass > 6 : ctx->geom.row_number >= ctx->geom.num_rows;
}

// Whether the image row `row` carries pixels of `pass` when the library
// interlaces (and the pass is not empty for this width).
bool row_in_pass(uint32_t row, int pass, uint32_t width) {
    // The masks follow the Adam7 grid. Passes 1, 3 and 5 start at columns 4, 2 and 1, hence the
    // minimum widths of 5, 3 and 2; the other passes start at column 0. Row 4 of an image 8 wide,
    // for example, belongs to passes 2, 3 and 5.
    switch (pass) {
        case 0:
            return (row & 7) == 0;
        case 1:
            return (row & 7) == 0 && width >= 5;
        case 2:
            return (row & 7) == 4;
        case 3:
            return (row & 3) == 0 && width >= 3;
        case 4:
            return (row & 3) == 2;
        case 5:
            return (row & 1) == 0 && width >= 2;
        case 6:
            return (row & 1) == 1;
    }
    return false;
}

}  // namespace

void dalk_write_info_before_PLTE(dalk_struct *ctx, dalk_info *info) {
    if (ctx == nullptr || info == nullptr) return;
    require_writer(ctx, "dalk_write_info_before_PLTE");
    // Makes a repeated call harmless: dalk_write_info calls this function even when the
    // application already did so to place something before the palette.
    if (ctx->mode & DALK_MODE_WROTE_INFO) return;

    write_signature(ctx);
    // write_signature sets this bit when it emitted at least the bytes from the third onwards,
    // which makes the stream a PNG one. The features must be dropped before write_IHDR, which
    // consults them when deciding whether to accept a filter type.
    if ((ctx->mode & DALK_MODE_HAVE_SIGNATURE) && ctx->legacy.mng_features != 0) {
        dalk_warning(ctx, "MNG features are not allowed in a PNG datastream\n");
        ctx->legacy.mng_features = 0;
    }
    // Must precede the other chunks, since it fills the geometry their writers rely on, such as
    // the colour type write_PLTE checks. It also assigns mode outright, discarding earlier bits.
    write_IHDR(ctx, info->width, info->height, info->bit_depth, info->color_type,
               info->compression_type, info->filter_type, info->interlace_type);

    const uint32_t valid = info->valid_bits;
    // PNG requires colour-space chunks such as gAMA, cHRM, sRGB, iCCP and sBIT to come before
    // PLTE, so they are written here rather than in dalk_write_info.
    if (valid & DALK_VALID_gAMA) write_gAMA(ctx, static_cast<double>(info->gamma));
    if (valid & DALK_VALID_sRGB) write_sRGB(ctx, info->srgb_intent);
    if (valid & DALK_VALID_iCCP)
        write_iCCP(ctx, info->iccp_name, 0, info->iccp_profile, info->iccp_profile_length);
    if (valid & DALK_VALID_sBIT) write_sBIT(ctx, &info->sig_bit, info->color_type);
    if (valid & DALK_VALID_cHRM)
        write_cHRM(ctx, info->white_x, info->white_y, info->red_x, info->red_y, info->green_x,
                   info->green_y, info->blue_x, info->blue_y);
    if (valid & DALK_VALID_cICP)
        write_cICP(ctx, info->cicp_primaries, info->cicp_transfer, info->cicp_matrix,
                   info->cicp_full_range);
    if (valid & DALK_VALID_mDCV) write_mDCV(ctx, &info->mdcv);
    if (valid & DALK_VALID_cLLI) write_cLLI(ctx, info->clli_max_cll, info->clli_max_fall);
    // Both writer states start afresh for this image. This has to happen before write_acTL, or
    // whatever that call records would be wiped.
    ctx->apng = animation_writer{};
    ctx->meta = metadata_writer{};
    if (valid & DALK_VALID_acTL) write_acTL(ctx, info);

    write_unknown_chunks(ctx, info, position::before_plte);
    // Set last because write_IHDR overwrites mode; set any earlier, the bit would be lost and
    // dalk_write_row would report that the info was never written.
    ctx->mode |= DALK_MODE_WROTE_INFO;
}

void dalk_write_info(dalk_struct *ctx, dalk_info *info) {
    if (ctx == nullptr || info == nullptr) return;
    require_writer(ctx, "dalk_write_info");
    dalk_write_info_before_PLTE(ctx, info);

    const uint32_t valid = info->valid_bits;
    if (valid & DALK_VALID_PLTE)
        write_PLTE(ctx, info->palette, info->palette_count);
    else if (info->color_type == DALK_COLOR_TYPE_PALETTE)
        dalk_error(ctx, "Valid palette required for paletted images\n");

    if (valid & DALK_VALID_tRNS) {
        // Inverts the palette's alpha values inside the caller's info, so 0 becomes 255 and 200
        // becomes 55, and info keeps the inverted values afterwards. The count is capped at 256,
        // the largest palette size.
        if ((ctx->transformations & DALK_XF_INVERT_ALPHA) &&
            info->color_type == DALK_COLOR_TYPE_PALETTE && info->trans != nullptr) {
            const int n = info->trans_count > 256 ? 256 : info->trans_count;
            for (int i = 0; i < n; ++i) info->trans[i] = static_cast<uint8_t>(255 - info->trans[i]);
        }
        write_tRNS(ctx, info->trans, &info->trans_color, info->trans_count, info->color_type);
    }
    if (valid & DALK_VALID_bKGD) write_bKGD(ctx, &info->background, info->color_type);
    if (valid & DALK_VALID_hIST) write_hIST(ctx, info->hist, info->palette_count);
    if (valid & DALK_VALID_oFFs) write_oFFs(ctx, info->x_offset, info->y_offset, info->offset_unit);
    if (valid & DALK_VALID_pCAL)
        write_pCAL(ctx, info->pcal_purpose, info->pcal_x0, info->pcal_x1, info->pcal_type,
                   info->pcal_param_count, info->pcal_units, info->pcal_params);
    if (valid & DALK_VALID_sCAL)
        write_sCAL(ctx, info->scal_unit, info->scal_width, info->scal_height);
    if (valid & DALK_VALID_pHYs)
        write_pHYs(ctx, info->x_pixels_per_unit, info->y_pixels_per_unit, info->phys_unit);
    if (valid & DALK_VALID_tIME) {
        write_tIME(ctx, &info->mod_time);
        // Tells dalk_write_end that the time is already in the file, so it is not written twice.
        ctx->mode |= DALK_MODE_WROTE_tIME;
    }
    if ((valid & DALK_VALID_sPLT) && info->splt_palettes != nullptr)
        for (int32_t i = 0; i < info->splt_count; ++i) write_sPLT(ctx, &info->splt_palettes[i]);
    if (valid & DALK_VALID_eXIf) write_eXIf(ctx, info->exif, info->exif_length);

    write_text_records(ctx, info);
    write_unknown_chunks(ctx, info, position::before_idat);
}

void dalk_write_row(dalk_struct *ctx, const uint8_t *row) {
    if (ctx == nullptr) return;
    require_writer(ctx, "dalk_write_row");
    // Setup belongs to the first row of the first pass. The buffers are prepared only if none
    // exist yet, while the animation check runs each time this position is reached.
    if (ctx->geom.row_number == 0 && ctx->geom.pass == 0) {
        if ((ctx->mode & DALK_MODE_WROTE_INFO) == 0)
            dalk_error(ctx, "dalk_write_info was never called before dalk_write_row.");
        if (ctx->rows.row_buffer == nullptr) prepare_write_rows(ctx);
        check_animation_row(ctx);
    }
    // More rows than the image has would start a second zlib stream after
    // the finished one.
    if (image_complete(ctx)) dalk_error(ctx, "Too many rows written");

    // With this set, the caller hands over full image rows in each pass and the library picks the
    // pixels. An interlaced image without it expects rows already reduced to the current pass.
    const bool library_interlace =
        ctx->geom.interlaced && (ctx->transformations & DALK_XF_DEINTERLACE) != 0;
    // A row outside the pass is still counted, which keeps row and pass numbers in step with the
    // caller. Its pointer is not examined, so null is accepted here but not for a row that carries
    // pixels.
    if (library_interlace && !row_in_pass(ctx->geom.row_number, ctx->geom.pass, ctx->geom.width)) {
        advance_write_row(ctx);
        return;
    }
    if (row == nullptr) dalk_error(ctx, "NULL row given to dalk_write_row");

    dalk_row_info &ri = ctx->geom.row_info;
    // Describes the row as the caller supplies it, not as the file stores it: 8-bit RGB with a
    // filler byte has 4 channels and a pixel depth of 32, which the transformations must bring
    // down to 24.
    ri.color_type = ctx->geom.color_type;
    ri.width = ctx->geom.caller_width;
    ri.channels = ctx->geom.caller_channels;
    ri.bit_depth = ctx->geom.caller_bit_depth;
    ri.pixel_depth = static_cast<uint8_t>(ri.channels * ri.bit_depth);
    // The caller format may have changed (filler, packing) since the row
    // buffer was sized for the first row.
    const uint64_t caller_bytes = rowbytes_for_64(ri.width, ri.pixel_depth);
    // The extra byte is the filter byte in front of the pixels: 100 pixels of 32 bits take 400
    // bytes and need a buffer of 401. Using 64 bits keeps the sum from wrapping.
    if (caller_bytes + 1 > ctx->rows.row_buffer_size)
        dalk_error(ctx, "Row is wider than the row buffer");
    ri.rowbytes = static_cast<uint32_t>(caller_bytes);
    // Works on a copy, so interlacing and transformations leave the caller's row alone. Offset 1
    // reserves byte 0 for the filter type.
    dalk_memcpy_check(ctx, ctx->rows.row_buffer + 1, row, ri.rowbytes);

    // Pass 6 takes every column of its rows, so there is nothing to pick out. Reducing before the
    // transformations means they process only pixels that go into this pass.
    if (library_interlace && ctx->geom.pass <= 5) {
        interlace_row_for_pass(&ri, ctx->rows.row_buffer + 1, ctx->geom.pass);
        if (ri.width == 0) {
            advance_write_row(ctx);
            return;
        }
    }
    if (ctx->transformations != 0) write_transform_row(ctx);
    if ((ctx->legacy.mng_features & DALK_MNG_ALLOW_FILTER_64) &&
        ctx->geom.filter_type == DALK_INTRAPIXEL_DIFFERENCING)
        apply_intrapixel(&ri, ctx->rows.row_buffer + 1);

    // Whatever the transformations (and a caller's callback) did, the row
    // filtered next must be exactly a row of the file, or the filter
    // candidates and the image data would be wrong.
    uint32_t expected_width = ctx->geom.caller_width;
    // Only library interlacing narrows the row: at width 10, pass 0 takes columns 0 and 8, so 2
    // pixels are expected, while pass 6 keeps the full width.
    if (library_interlace && ctx->geom.pass <= 5) {
        expected_width = adam7::columns(ctx->geom.width, ctx->geom.pass);
    }
    if (ri.width != expected_width || ri.pixel_depth != ctx->geom.pixel_depth ||
        ri.rowbytes != rowbytes_for(ri.width, ctx->geom.pixel_depth))
        dalk_error(ctx, "Row format after transformations does not match the image");

    choose_row_filter(ctx, &ri);

    // The callback sees the row and pass numbers as they stand after choose_row_filter. Rows
    // skipped by the early returns above do not trigger it.
    if (ctx->io.write_status_fn != nullptr)
        ctx->io.write_status_fn(ctx, ctx->geom.row_number, ctx->geom.pass);
}

void dalk_write_rows(dalk_struct *ctx, uint8_t **rows, uint32_t num_rows) {
    if (ctx == nullptr || rows == nullptr) return;
    require_writer(ctx, "dalk_write_rows");
    for (uint32_t i = 0; i < num_rows; ++i) dalk_write_row(ctx, rows[i]);
}

void dalk_write_image(dalk_struct *ctx, uint8_t **image) {
    if (ctx == nullptr || image == nullptr) return;
    require_writer(ctx, "dalk_write_image");
    // The pass count must be fetched before the first row, as it sets how often the whole image is
    // offered. An interlaced image of 8 by 8 goes through seven passes of 8 calls, 56 in all, of
    // which row_in_pass lets 15 through.
    const int passes = dalk_set_interlace_handling(ctx);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t i = 0; i < ctx->geom.height; ++i) dalk_write_row(ctx, image[i]);
}

void dalk_write_end(dalk_struct *ctx, dalk_info *info) {
    if (ctx == nullptr) return;
    require_writer(ctx, "dalk_write_end");
    if ((ctx->mode & DALK_MODE_HAVE_IDAT) == 0) dalk_error(ctx, "No IDATs written into file");
    // An unfinished zlib stream followed by IEND would be a broken file
    // presented as a complete one.
    if (!image_complete(ctx)) dalk_error(ctx, "Not all rows of the image were written");
    check_animation_end(ctx);

    // Picks up metadata that became available after dalk_write_info, such as a time set while rows
    // were being written; the written marks keep earlier chunks from appearing again. With a null
    // info, only the end chunk follows.
    if (info != nullptr) {
        if ((info->valid_bits & DALK_VALID_tIME) && (ctx->mode & DALK_MODE_WROTE_tIME) == 0)
            write_tIME(ctx, &info->mod_time);
        if ((info->valid_bits & DALK_VALID_eXIf) && !ctx->meta.wrote_exif)
            write_eXIf(ctx, info->exif, info->exif_length);
        write_text_records(ctx, info);
        write_unknown_chunks(ctx, info, position::after_idat);
    }
    ctx->mode |= DALK_MODE_AFTER_IDAT;
    // IEND must be the last chunk in a PNG, so all late metadata goes before it and finish_output
    // runs after it.
    write_IEND(ctx);
    finish_output(ctx);
}
