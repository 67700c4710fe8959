// Settings kept in the context: MNG permissions, user size limits, the
// compression buffer, and the processor-feature interface (which reports
// that this library has no processor-specific row code).
#include "info/info.hpp"

extern "C" {

uint32_t dalk_permit_mng_features(dalk_struct *ctx, uint32_t mng_features) {
    if (ctx == nullptr) return 0;
    ctx->mng_features = mng_features & DALK_MNG_FEATURES_ALL;
    return ctx->mng_features;
}

void dalk_permit_empty_plte(dalk_struct *ctx, int empty_plte_permitted) {
    if (ctx == nullptr) return;
    ctx->mng_features = (ctx->mng_features & 0xfeu) |
                        (static_cast<uint32_t>(empty_plte_permitted) & DALK_MNG_ALLOW_EMPTY_PLTE);
}

void dalk_set_user_limits(dalk_struct *ctx, uint32_t user_width_max, uint32_t user_height_max) {
    if (ctx == nullptr) return;
    ctx->user_width_max = user_width_max;
    ctx->user_height_max = user_height_max;
}

// A size of 0 would leave no buffer for the readers that skip chunk data
// through it, and a size above 2^31 - 1 would make the writer emit IDAT
// chunks longer than the format allows; both are refused with a warning and
// the current buffer stays. The new buffer is obtained before the old one
// is released, so a shortage leaves the context with a working buffer.
void dalk_set_compression_buffer_size(dalk_struct *ctx, uint32_t size) {
    if (ctx == nullptr) return;
    if (size == 0 || size > 0x7fffffffu) {
        dalk_warning(ctx, "Invalid compression buffer size ignored");
        return;
    }
    auto *buffer = static_cast<uint8_t *>(dalk_malloc(ctx, size));
    if (buffer == nullptr) return;  // only with DALK_FLAG_NULL_ALLOC_OK
    dalk_free(ctx, ctx->compression_buffer);
    ctx->compression_buffer = buffer;
    ctx->compression_buffer_size = size;
    ctx->zstream.next_out = buffer;
    ctx->zstream.avail_out = size;
}

int dalk_mmx_support(void) {
    return -1;
}

void dalk_init_mmx_flags(dalk_struct *ctx) {
    if (ctx == nullptr) return;
    ctx->mmx_bitdepth_threshold = 0;
    ctx->mmx_rowbytes_threshold = 0;
    ctx->asm_flags &= ~0xffu;
}

void dalk_set_asm_flags(dalk_struct *, uint32_t) {}

uint32_t dalk_get_asm_flags(const dalk_struct *ctx) {
    return ctx ? ctx->asm_flags : 0;
}

uint32_t dalk_get_asm_flagmask(int flag_select) {
    return (flag_select & DALK_SELECT_READ) ? 0xfcu : 0;
}

uint32_t dalk_get_mmx_flagmask(int flag_select, int *compilerID) {
    if (compilerID != nullptr) *compilerID = -1;
    return dalk_get_asm_flagmask(flag_select);
}

uint8_t dalk_get_mmx_bitdepth_threshold(const dalk_struct *ctx) {
    return ctx ? ctx->mmx_bitdepth_threshold : 0;
}

uint32_t dalk_get_mmx_rowbytes_threshold(const dalk_struct *ctx) {
    return ctx ? ctx->mmx_rowbytes_threshold : 0;
}

}  // extern "C"
