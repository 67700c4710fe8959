// The one-call reader: header, transformations from a mask, the whole image
// into rows owned by the information record, and the chunks after it.
#include <cstdio>

#include "read/read.hpp"
#include "transform/transform.hpp"

namespace dalk {

namespace {

// The row-pointer array is one allocation of 32-bit size, so the height
// limit follows from this platform's pointer size (1073741823 with 4-byte
// pointers, 536870911 with 8-byte ones).
constexpr uint32_t max_rows = UINT32_MAX / sizeof(uint8_t *);

// A trailing alpha sample of all ones. The filler applies only to rows that
// still lack alpha when it runs (tRNS already expanded counts as alpha), and
// a 16-bit row takes both filler bytes: the classic filler call keeps the
// low byte only, which would leave 16-bit alpha at 0x00ff.
void request_opaque_alpha(dalk_struct *ctx) {
    dalk_set_add_alpha(ctx, 0xff, DALK_FILLER_TRAILING);
    ctx->xf.filler_value = 0xffff;
}

void request_transforms(dalk_struct *ctx, dalk_info *info, int transforms) {
    if (transforms & DALK_XFORM_STRIP_16) dalk_set_strip_16(ctx);
    if (transforms & DALK_XFORM_STRIP_ALPHA) dalk_set_strip_alpha(ctx);
    if (transforms & DALK_XFORM_PACKSWAP) dalk_set_packswap(ctx);
    if ((transforms & DALK_XFORM_EXPAND) &&
        (info->bit_depth < 8 || info->color_type == DALK_COLOR_TYPE_PALETTE ||
         (info->valid_bits & DALK_VALID_tRNS)))
        dalk_set_expand(ctx);
    if (transforms & DALK_XFORM_INVERT_MONO) dalk_set_invert_mono(ctx);
    if ((transforms & DALK_XFORM_SHIFT) && (info->valid_bits & DALK_VALID_sBIT)) {
        dalk_sig_bits *sig_bit = nullptr;
        dalk_get_sBIT(ctx, info, &sig_bit);
        if (sig_bit != nullptr) dalk_set_shift(ctx, sig_bit);
    }
    if (transforms & DALK_XFORM_BGR) dalk_set_bgr(ctx);
    if (transforms & DALK_XFORM_SWAP_ALPHA) dalk_set_swap_alpha(ctx);
    if (transforms & DALK_XFORM_SWAP_ENDIAN) dalk_set_swap(ctx);
    if (transforms & DALK_XFORM_GRAY_TO_RGB) dalk_set_gray_to_rgb(ctx);
    if (transforms & DALK_XFORM_ADD_ALPHA) request_opaque_alpha(ctx);
}

// Rows hold what combine_row writes: the output row the record reports, or
// the widest row the transformations can make if that is larger.
uint32_t output_row_size(dalk_struct *ctx, const dalk_info *info) {
    uint64_t size = rowbytes_for_64(info->width, info->pixel_depth);
    const uint64_t widest = rowbytes_for_64(ctx->geom.width, max_transformed_pixel_depth(ctx));
    if (widest > size) size = widest;
    if (size > UINT32_MAX) dalk_error(ctx, "Row has too many bytes to allocate in memory.");
    return uint32_t(size);
}

// Mask bits this reader acts on (some only when the image calls for them).
// DALK_XFORM_PACKING and DALK_XFORM_STRIP_FILLER belong to the writer.
constexpr int read_mask_bits = DALK_XFORM_STRIP_16 | DALK_XFORM_STRIP_ALPHA | DALK_XFORM_PACKSWAP |
                               DALK_XFORM_EXPAND | DALK_XFORM_INVERT_MONO | DALK_XFORM_SHIFT |
                               DALK_XFORM_BGR | DALK_XFORM_SWAP_ALPHA | DALK_XFORM_SWAP_ENDIAN |
                               DALK_XFORM_INVERT_ALPHA | DALK_XFORM_GRAY_TO_RGB |
                               DALK_XFORM_ADD_ALPHA;

// Whether the image row `row` first receives pixels in `pass` when the
// library de-interlaces: the passes that start at column 0 cover every row
// between them, and each row's first one is the earliest that holds it.
bool first_pass_of_row(uint32_t row, int pass) {
    switch (pass) {
        case 0:
            return (row & 7) == 0;
        case 2:
            return (row & 7) == 4;
        case 4:
            return (row & 3) == 2;
        case 6:
            return (row & 1) == 1;
        default:
            return false;
    }
}

// The image into rows the record owns, each allocated just before the
// first pixels arrive for it, so that a file declaring a huge image but
// carrying little data costs memory for the rows it really holds. Rows a
// failure leaves unreached stay null. Otherwise as dalk_read_image.
// A row starts zeroed: the bits after the last pixel of a packed row are
// never written, and left as they were they would carry old heap contents
// to whoever writes the rows out again.
void read_into_owned_rows(dalk_struct *ctx, dalk_info *info, uint32_t row_size) {
    uint8_t **rows = info->row_pointers;
    const int passes = dalk_set_interlace_handling(ctx);
    ctx->geom.num_rows = ctx->geom.height;
    for (int p = 0; p < passes; p++) {
        for (uint32_t i = 0; i < ctx->geom.height; i++) {
            if (rows[i] == nullptr && (passes == 1 || first_pass_of_row(i, p))) {
                rows[i] = static_cast<uint8_t *>(dalk_malloc(ctx, row_size));
                if (rows[i] == nullptr) dalk_error(ctx, "Out of Memory!");
                std::memset(rows[i], 0, row_size);
            }
            dalk_read_row(ctx, rows[i], nullptr);
        }
    }
}

}  // namespace

}  // namespace dalk

using namespace dalk;

void dalk_read_dalk(dalk_struct *ctx, dalk_info *info, int transforms, void *params) {
    (void)params;
    if (ctx == nullptr || info == nullptr) return;
    if (transforms & ~read_mask_bits) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "dalk_read_dalk ignores transformation bits 0x%x",
                      unsigned(transforms & ~read_mask_bits));
        dalk_warning(ctx, msg);
    }
    if (transforms & DALK_XFORM_INVERT_ALPHA) dalk_set_invert_alpha(ctx);

    // Rows left from an earlier call are released while the record's height
    // still counts them: reading the header replaces it.
    if (info->owned_mask & DALK_OWN_ROWS) dalk_free_data(ctx, info, DALK_OWN_ROWS, 0);

    dalk_read_info(ctx, info);
    if (info->height > max_rows)
        dalk_error(ctx, "Image is too high to process with dalk_read_dalk()");

    request_transforms(ctx, info, transforms);
    // Like every request, before the rows are prepared.
    dalk_set_interlace_handling(ctx);

    if (!(ctx->flags & DALK_FLAG_ROWS_READY))
        prepare_rows(ctx);
    else
        dalk_warning(ctx,
                     "Ignoring extra dalk_read_update_info() call; row buffer not reallocated");
    update_output_format(ctx, info);

    dalk_free_data(ctx, info, DALK_OWN_ROWS, 0);
    if (info->row_pointers == nullptr) {
        const uint32_t row_size = output_row_size(ctx, info);
        auto **rows = static_cast<uint8_t **>(malloc_array(ctx, info->height, sizeof(uint8_t *)));
        if (rows == nullptr) dalk_error(ctx, "Out of Memory!");
        std::memset(rows, 0, size_t{info->height} * sizeof(uint8_t *));
        // Owned before the rows are allocated, so that a failure part-way
        // leaves every row allocated so far to the record's release.
        info->row_pointers = rows;
        info->owned_mask |= DALK_OWN_ROWS;
        info->owned_row_count = info->height;
        info->owned_row_bytes = uint32_t(rowbytes_for_64(info->width, info->pixel_depth));
        ctx->calls.rows_in_use = info;  // callbacks may not release them meanwhile
        read_into_owned_rows(ctx, info, row_size);
    } else {
        ctx->calls.rows_in_use = info;
        dalk_read_image(ctx, info->row_pointers);
    }
    ctx->calls.rows_in_use = nullptr;
    info->valid_bits |= DALK_VALID_ROWS;
    dalk_read_end(ctx, info);
}
