// Setters for the header and the palette-related chunks: IHDR, PLTE, tRNS,
// sBIT, bKGD, hIST.
#include "info/info.hpp"

using namespace dalk;

namespace {

// Widest image whose row size still fits 32 bits at 64 bits per pixel.
constexpr uint32_t max_row_width = 536870782;
constexpr uint32_t max_png_size = 0x7fffffff;

// Palette, alpha and histogram blocks are fixed at 256 entries, so counts
// outside 0..256 would be written or later read past them.
constexpr int max_palette = 256;

}  // namespace

extern "C" {

void dalk_set_IHDR(dalk_struct *ctx, dalk_info *info, uint32_t width, uint32_t height,
                   int bit_depth, int color_type, int interlace_type, int compression_type,
                   int filter_type) {
    if (ctx == nullptr || info == nullptr) return;

    if (width == 0 || height == 0) dalk_error(ctx, "Image width or height is zero in IHDR");
    if (width > ctx->limits.user_width_max || height > ctx->limits.user_height_max)
        dalk_error(ctx, "image size exceeds user limits in IHDR");
    if (width > max_png_size || height > max_png_size)
        dalk_error(ctx, "Invalid image size in IHDR");
    if (width > max_row_width)
        dalk_warning(ctx, "Width is too large for libdalk to process pixels");
    if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8 && bit_depth != 16)
        dalk_error(ctx, "Invalid bit depth in IHDR");
    if (color_type < 0 || color_type == 1 || color_type == 5 || color_type > 6)
        dalk_error(ctx, "Invalid color type in IHDR");
    if ((color_type == DALK_COLOR_TYPE_PALETTE && bit_depth > 8) ||
        ((color_type == DALK_COLOR_TYPE_RGB || color_type == DALK_COLOR_TYPE_GRAY_ALPHA ||
          color_type == DALK_COLOR_TYPE_RGB_ALPHA) &&
         bit_depth < 8))
        dalk_error(ctx, "Invalid color type/bit depth combination in IHDR");
    if (interlace_type < 0 || interlace_type > 1)
        dalk_error(ctx, "Unknown interlace method in IHDR");
    if (compression_type != 0) dalk_error(ctx, "Unknown compression method in IHDR");

    const bool signature_seen = (ctx->mode & DALK_MODE_HAVE_SIGNATURE) != 0;
    if (signature_seen && ctx->legacy.mng_features != 0)
        dalk_warning(ctx, "MNG features are not allowed in a PNG datastream\n");
    if (filter_type != 0) {
        const bool mng_filter =
            (ctx->legacy.mng_features & DALK_MNG_ALLOW_FILTER_64) != 0 &&
            filter_type == DALK_INTRAPIXEL_DIFFERENCING && !signature_seen &&
            (color_type == DALK_COLOR_TYPE_RGB || color_type == DALK_COLOR_TYPE_RGB_ALPHA);
        if (!mng_filter) dalk_error(ctx, "Unknown filter method in IHDR");
    }

    info->width = width;
    info->height = height;
    info->bit_depth = static_cast<uint8_t>(bit_depth);
    info->color_type = static_cast<uint8_t>(color_type);
    info->interlace_type = static_cast<uint8_t>(interlace_type);
    info->compression_type = static_cast<uint8_t>(compression_type);
    info->filter_type = static_cast<uint8_t>(filter_type);

    // Palette images carry one index per pixel despite their colour bit.
    uint8_t channels =
        (color_type == DALK_COLOR_TYPE_RGB || color_type == DALK_COLOR_TYPE_RGB_ALPHA) ? 3 : 1;
    if (color_type & DALK_COLOR_MASK_ALPHA) ++channels;
    info->channels = channels;
    info->pixel_depth = static_cast<uint8_t>(channels * bit_depth);
    info->rowbytes = width > max_row_width ? 0 : rowbytes_for(width, info->pixel_depth);
}

// A count outside 0..256, or entries missing for a positive count, stores
// nothing and leaves the old palette in place.
void dalk_set_PLTE(dalk_struct *ctx, dalk_info *info, const dalk_palette_entry *palette, int num) {
    if (ctx == nullptr || info == nullptr) return;
    if (num < 0 || num > max_palette || (num > 0 && palette == nullptr)) {
        dalk_warning(ctx, "Invalid palette length");
        return;
    }

    dalk_free_data(ctx, info, DALK_OWN_PLTE, 0);
    auto *block = static_cast<dalk_palette_entry *>(
        dalk_malloc(ctx, max_palette * sizeof(dalk_palette_entry)));
    if (block == nullptr) return;  // only with DALK_FLAG_NULL_ALLOC_OK
    std::memset(block, 0, max_palette * sizeof(dalk_palette_entry));
    if (num > 0) std::memcpy(block, palette, num * sizeof(dalk_palette_entry));

    info->palette = block;
    ctx->xf.palette = block;
    info->palette_count = static_cast<uint16_t>(num);
    ctx->xf.palette_count = static_cast<uint16_t>(num);
    info->owned_mask |= DALK_OWN_PLTE;
    info->valid_bits |= DALK_VALID_PLTE;
}

// As for the palette, a count outside 0..256 stores nothing. Slots of the
// alpha table beyond the count are opaque.
void dalk_set_tRNS(dalk_struct *ctx, dalk_info *info, const uint8_t *trans, int num,
                   const dalk_color16 *trans_color) {
    if (ctx == nullptr || info == nullptr) return;
    if (num < 0 || num > max_palette) {
        dalk_warning(ctx, "Invalid tRNS entry count, tRNS ignored");
        return;
    }

    if (trans != nullptr) {
        // Releasing the old table clears the context's copy of the count;
        // the reader set that count for the new table, so keep it.
        const uint16_t ctx_count = ctx->xf.trans_count;
        dalk_free_data(ctx, info, DALK_OWN_TRNS, 0);
        ctx->xf.trans_count = ctx_count;
        auto *block = static_cast<uint8_t *>(dalk_malloc(ctx, max_palette));
        if (block == nullptr) return;  // only with DALK_FLAG_NULL_ALLOC_OK
        std::memset(block, 0xff, max_palette);
        if (num > 0) std::memcpy(block, trans, num);
        info->trans = block;
        ctx->xf.palette_alpha = block;
        info->owned_mask |= DALK_OWN_TRNS;
    }

    if (trans_color != nullptr) {
        info->trans_color = *trans_color;
        if (num == 0) num = 1;
    }

    info->trans_count = static_cast<uint16_t>(num);
    info->valid_bits |= DALK_VALID_tRNS;
}

void dalk_set_sBIT(dalk_struct *ctx, dalk_info *info, const dalk_sig_bits *sig_bit) {
    if (ctx == nullptr || info == nullptr || sig_bit == nullptr) return;
    info->sig_bit = *sig_bit;
    info->valid_bits |= DALK_VALID_sBIT;
}

void dalk_set_bKGD(dalk_struct *ctx, dalk_info *info, const dalk_color16 *background) {
    if (ctx == nullptr || info == nullptr || background == nullptr) return;
    info->background = *background;
    info->valid_bits |= DALK_VALID_bKGD;
}

void dalk_set_hIST(dalk_struct *ctx, dalk_info *info, const uint16_t *hist) {
    if (ctx == nullptr || info == nullptr || hist == nullptr) return;
    if (info->palette_count == 0) {
        dalk_warning(ctx, "Palette size 0, hIST allocation skipped.");
        return;
    }

    dalk_free_data(ctx, info, DALK_OWN_HIST, 0);
    auto *block = static_cast<uint16_t *>(dalk_malloc_warn(ctx, max_palette * sizeof(uint16_t)));
    if (block == nullptr) {
        dalk_warning(ctx, "Insufficient memory for hIST chunk data.");
        return;
    }
    std::memset(block, 0, max_palette * sizeof(uint16_t));
    // The record is public, so its count is bounded here as well as in
    // dalk_set_PLTE.
    const uint32_t count = info->palette_count < max_palette ? info->palette_count : max_palette;
    std::memcpy(block, hist, count * sizeof(uint16_t));
    info->hist = block;
    info->owned_mask |= DALK_OWN_HIST;
    info->valid_bits |= DALK_VALID_hIST;
}

}  // extern "C"
