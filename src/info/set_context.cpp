// Settings kept in the context: MNG permissions, user size limits, the
// compression buffer, and the processor-feature interface (which reports
// that this library has no processor-specific row code); and the getters of
// the context settings the information interface exposes.
#include "info/info.hpp"

extern "C" {

uint32_t dalk_permit_mng_features(dalk_struct *ctx, uint32_t mng_features) {
    if (ctx == nullptr) return 0;
    ctx->legacy.mng_features = mng_features & DALK_MNG_FEATURES_ALL;
    return ctx->legacy.mng_features;
}

void dalk_permit_empty_plte(dalk_struct *ctx, int empty_plte_permitted) {
    if (ctx == nullptr) return;
    ctx->legacy.mng_features =
        (ctx->legacy.mng_features & 0xfeu) |
        (static_cast<uint32_t>(empty_plte_permitted) & DALK_MNG_ALLOW_EMPTY_PLTE);
}

void dalk_set_user_limits(dalk_struct *ctx, uint32_t user_width_max, uint32_t user_height_max) {
    if (ctx == nullptr) return;
    ctx->limits.user_width_max = user_width_max;
    ctx->limits.user_height_max = user_height_max;
}

// A size of 0 would leave no buffer for the readers that skip chunk data
// through it, and a size above 2^31 - 1 would make the writer emit IDAT
// chunks longer than the format allows; both are refused with a warning and
// the current buffer stays. The new buffer is obtained before the old one
// is released, so a shortage leaves the context with a working buffer.
//
// Between rows the buffer may hold stream data: compressed bytes a writer
// has not yet sent out, or image data a reader has not yet inflated. Those
// bytes move to the new buffer (freeing them would corrupt the written
// stream, or have the reader inflate freed memory); a size too small for
// them is refused. The stream's output is repointed only when it was aimed
// at this buffer: the push reader inflates straight into its row buffer.
void dalk_set_compression_buffer_size(dalk_struct *ctx, uint32_t size) {
    if (ctx == nullptr) return;
    if (size == 0 || size > 0x7fffffffu) {
        dalk_warning(ctx, "Invalid compression buffer size ignored");
        return;
    }
    z_stream &zs = ctx->zs.zstream;
    uint8_t *const old = ctx->zs.compression_buffer;
    const auto base = reinterpret_cast<uintptr_t>(old);
    const auto within_old = [&](const uint8_t *p) {
        const auto at = reinterpret_cast<uintptr_t>(p);
        return old != nullptr && p != nullptr && at >= base &&
               at - base <= ctx->zs.compression_buffer_size;
    };
    const bool output_here = zs.next_out == nullptr || within_old(zs.next_out);
    const uint32_t output_pending =
        zs.next_out != nullptr && output_here ? static_cast<uint32_t>(zs.next_out - old) : 0;
    const uint32_t input_pending = zs.avail_in != 0 && within_old(zs.next_in) ? zs.avail_in : 0;
    if (output_pending > size || input_pending > size ||
        (output_pending != 0 && input_pending != 0)) {
        dalk_warning(ctx, "Compression buffer size too small for its pending data, ignored");
        return;
    }
    auto *buffer = static_cast<uint8_t *>(dalk_malloc(ctx, size));
    if (buffer == nullptr) return;  // only with DALK_FLAG_NULL_ALLOC_OK
    if (output_pending != 0) std::memcpy(buffer, old, output_pending);
    if (input_pending != 0) {
        std::memcpy(buffer, zs.next_in, input_pending);
        zs.next_in = buffer;
    }
    dalk_free(ctx, old);
    ctx->zs.compression_buffer = buffer;
    ctx->zs.compression_buffer_size = size;
    if (output_here) {
        zs.next_out = buffer + output_pending;
        zs.avail_out = size - output_pending;
    }
}

int dalk_mmx_support(void) {
    return -1;
}

void dalk_init_mmx_flags(dalk_struct *ctx) {
    if (ctx == nullptr) return;
    ctx->legacy.mmx_bitdepth_threshold = 0;
    ctx->legacy.mmx_rowbytes_threshold = 0;
    ctx->legacy.asm_flags &= ~0xffu;
}

void dalk_set_asm_flags(dalk_struct *, uint32_t) {}

uint32_t dalk_get_asm_flags(const dalk_struct *ctx) {
    return ctx ? ctx->legacy.asm_flags : 0;
}

uint32_t dalk_get_asm_flagmask(int flag_select) {
    return (flag_select & DALK_SELECT_READ) ? 0xfcu : 0;
}

uint32_t dalk_get_mmx_flagmask(int flag_select, int *compilerID) {
    if (compilerID != nullptr) *compilerID = -1;
    return dalk_get_asm_flagmask(flag_select);
}

uint8_t dalk_get_mmx_bitdepth_threshold(const dalk_struct *ctx) {
    return ctx ? ctx->legacy.mmx_bitdepth_threshold : 0;
}

uint32_t dalk_get_mmx_rowbytes_threshold(const dalk_struct *ctx) {
    return ctx ? ctx->legacy.mmx_rowbytes_threshold : 0;
}

uint32_t dalk_get_compression_buffer_size(const dalk_struct *ctx) {
    return ctx ? ctx->zs.compression_buffer_size : 0;
}

uint32_t dalk_get_rgb_to_gray_status(const dalk_struct *ctx) {
    return ctx ? ctx->xf.rgb_to_gray_status : 0;
}

void *dalk_get_user_chunk_ptr(const dalk_struct *ctx) {
    return ctx ? ctx->unknown.user_chunk_ptr : nullptr;
}

uint32_t dalk_get_user_width_max(const dalk_struct *ctx) {
    return ctx ? ctx->limits.user_width_max : 0;
}

uint32_t dalk_get_user_height_max(const dalk_struct *ctx) {
    return ctx ? ctx->limits.user_height_max : 0;
}

}  // extern "C"
