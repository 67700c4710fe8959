// dalk_write_dalk: a whole file from one information record.
#include "write/write.hpp"

void dalk_write_dalk(dalk_struct *ctx, dalk_info *info, int transforms, void *params) {
    (void)params;
    if (ctx == nullptr || info == nullptr) return;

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

    if (info->valid_bits & DALK_VALID_ROWS) dalk_write_image(ctx, info->row_pointers);
    dalk_write_end(ctx, info);
}
