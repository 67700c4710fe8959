// dalk_write_dalk: a whole file from one information record.
#include "write/write.hpp"

namespace {

// Bytes the writer takes from each caller row of this record under the
// mask: the caller format that dalk_set_packing and dalk_set_filler make of
// the header dalk_write_info will write (0 for a header it refuses).
uint64_t caller_row_bytes(const dalk_info *info, int transforms) {
    uint32_t channels;
    switch (info->color_type) {
        case DALK_COLOR_TYPE_GRAY:
        case DALK_COLOR_TYPE_PALETTE:
            channels = 1;
            break;
        case DALK_COLOR_TYPE_GRAY_ALPHA:
            channels = 2;
            break;
        case DALK_COLOR_TYPE_RGB:
            channels = 3;
            break;
        case DALK_COLOR_TYPE_RGB_ALPHA:
            channels = 4;
            break;
        default:
            return 0;
    }
    uint32_t depth = info->bit_depth;
    if ((transforms & DALK_XFORM_PACKING) && depth < 8) depth = 8;
    if (transforms & DALK_XFORM_STRIP_FILLER) {
        if (info->color_type == DALK_COLOR_TYPE_RGB)
            channels = 4;
        else if (info->color_type == DALK_COLOR_TYPE_GRAY && info->bit_depth >= 8)
            channels = 2;
    }
    return dalk::rowbytes_for_64(info->width, channels * depth);
}

// Rows the record owns have a known count and size: a mask that makes the
// writer read more of them than they hold is refused, since the bytes past
// them (heap contents) would go into the file.
void check_owned_rows(dalk_struct *ctx, const dalk_info *info, uint64_t row_bytes) {
    if (!(info->owned_mask & DALK_OWN_ROWS) || info->owned_row_bytes == 0) return;
    if (info->owned_row_count < info->height)
        dalk_error(ctx, "dalk_write_dalk: the record holds fewer rows than the image");
    if (row_bytes > info->owned_row_bytes)
        dalk_error(ctx,
                   "dalk_write_dalk: the record's rows are shorter than the transformations read");
}

}  // namespace

void dalk_write_dalk(dalk_struct *ctx, dalk_info *info, int transforms, void *params) {
    (void)params;
    if (ctx == nullptr || info == nullptr) return;
    const bool rows = (info->valid_bits & DALK_VALID_ROWS) != 0;
    // Before anything is written, so that a refused call leaves no output.
    if (rows) check_owned_rows(ctx, info, caller_row_bytes(info, transforms));

    // Before the chunks are written, so that the tRNS of a palette image is
    // written inverted too.
    if (transforms & DALK_XFORM_INVERT_ALPHA) dalk_set_invert_alpha(ctx);
    dalk_write_info(ctx, info);

    if (transforms & DALK_XFORM_INVERT_MONO) dalk_set_invert_mono(ctx);
    if ((transforms & DALK_XFORM_SHIFT) && (info->valid_bits & DALK_VALID_sBIT))
        dalk_set_shift(ctx, &info->sig_bit);
    if (transforms & DALK_XFORM_PACKING) dalk_set_packing(ctx);
    if (transforms & DALK_XFORM_SWAP_ALPHA) dalk_set_swap_alpha(ctx);
    if (transforms & DALK_XFORM_STRIP_FILLER) dalk_set_filler(ctx, 0, 0);
    if (transforms & DALK_XFORM_BGR) dalk_set_bgr(ctx);
    if (transforms & DALK_XFORM_SWAP_ENDIAN) dalk_set_swap(ctx);
    if (transforms & DALK_XFORM_PACKSWAP) dalk_set_packswap(ctx);

    if (rows) {
        // Again from the caller format the requests really set (the same
        // figure as above, unless a caller's settings made the rows wider).
        check_owned_rows(
            ctx, info,
            dalk::rowbytes_for_64(ctx->geom.width, uint32_t{ctx->geom.caller_channels} *
                                                       uint32_t{ctx->geom.caller_bit_depth}));
        ctx->calls.rows_in_use = info;  // callbacks may not release them meanwhile
        dalk_write_image(ctx, info->row_pointers);
        ctx->calls.rows_in_use = nullptr;
    }
    dalk_write_end(ctx, info);
}
