// Gamma lookup tables, built once per image so that rows never touch
// floating point.
//
// The 16-bit tables are arrays of 2^(8 - gamma_16_shift) sub-tables of 256
// entries. Teardown walks that many pointers and frees every non-null one,
// so gamma_16_shift is fixed before an array exists, every array is
// zero-filled before it is published in the context, and a sub-table
// appears in it only once allocated: an allocation failure part-way leaves
// exactly the allocated blocks reachable.
#include <cmath>

#include "transform/transform.hpp"

namespace dalk {

namespace {

// Low-byte offset, in sixteenths, of sub-table i of a directly computed
// 16-bit table, indexed by gamma_16_shift (0 to 7).
constexpr uint32_t gamma_16_offset_scale[8] = {16, 33, 66, 132, 272, 584, 1360, 4080};

bool wants_linear_tables(const dalk_struct *ctx) {
    return (ctx->transformations &
            (DALK_XF_COMPOSITE | DALK_XF_GRAY_CONVERT_ERROR | DALK_XF_GRAY_CONVERT_WARN)) != 0;
}

void free_table_16(dalk_struct *ctx, uint16_t ***table) {
    if (*table == nullptr) return;
    int shift = ctx->gamma.gamma_16_shift;
    uint32_t num = 1u << (8 - (shift < 0 ? 0 : shift > 8 ? 8 : shift));
    for (uint32_t i = 0; i < num; ++i) dalk_free(ctx, (*table)[i]);
    dalk_free(ctx, *table);
    *table = nullptr;
}

void build_table_8(dalk_struct *ctx, uint8_t **slot, double e) {
    auto *t = static_cast<uint8_t *>(dalk_malloc(ctx, 256));
    if (t == nullptr) return;
    for (uint32_t i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(gamma_scale(i, 255, e));
    *slot = t;
}

// Allocates the sub-table array and its sub-tables into *slot. Returns false
// (leaving *slot null) only when the allocator hands back nothing without
// raising an error, so that no half-filled table is ever used.
bool alloc_table_16(dalk_struct *ctx, uint16_t ***slot, uint32_t num) {
    auto **t = static_cast<uint16_t **>(malloc_array(ctx, num, sizeof(uint16_t *)));
    if (t == nullptr) return false;
    std::memset(t, 0, num * sizeof(uint16_t *));
    *slot = t;
    for (uint32_t i = 0; i < num; ++i) {
        t[i] = static_cast<uint16_t *>(malloc_array(ctx, 256, sizeof(uint16_t)));
        if (t[i] == nullptr) {
            free_table_16(ctx, slot);
            return false;
        }
    }
    return true;
}

void build_table_16_direct(dalk_struct *ctx, uint16_t ***slot, uint32_t num, int shift, double e) {
    if (!alloc_table_16(ctx, slot, num)) return;
    uint16_t **t = *slot;
    for (uint32_t i = 0; i < num; ++i) {
        uint32_t ig = shift < 8 ? (i * gamma_16_offset_scale[shift]) / 16 : 0;
        // With shifts 1 and 2 the last offsets pass 255, so the top entries
        // would exceed 65535; gamma_scale holds them at 65535 instead of
        // letting them wrap to dark values.
        for (uint32_t j = 0; j < 256; ++j)
            t[i][j] = static_cast<uint16_t>(gamma_scale(ig + 256 * j, 65535, e));
    }
}

// Output reduced to 8 bits (or composited): invert the 8-bit output levels,
// so that every entry is a level i replicated into both bytes.
void build_table_16_inverted(dalk_struct *ctx, uint16_t ***slot, uint32_t num, int shift,
                             double g) {
    if (!alloc_table_16(ctx, slot, num)) return;
    uint16_t **t = *slot;
    const uint32_t total = num * 256;
    const uint32_t sub_mask = num - 1;
    const int pos_shift = 8 - shift;
    const double e = 1.0 / g;
    uint32_t last = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        double b = std::pow((i + 0.5) / 256.0, e) * total;
        uint32_t bound = b >= total ? total - 1 : b > 0 ? static_cast<uint32_t>(b) : 0;
        for (; last <= bound; ++last)
            t[last & sub_mask][last >> pos_shift] = static_cast<uint16_t>(i * 257);
    }
    for (; last < total; ++last) t[last & sub_mask][last >> pos_shift] = 65535;
}

}  // namespace

// A second preparation (a new image on the same context) must not leak the
// tables of the first, nor the teardown those of the last; they are released
// with the shift they were built with.
void release_gamma_tables(dalk_struct *ctx) {
    dalk_free(ctx, ctx->gamma.gamma_8);
    dalk_free(ctx, ctx->gamma.gamma_8_from_linear);
    dalk_free(ctx, ctx->gamma.gamma_8_to_linear);
    ctx->gamma.gamma_8 = ctx->gamma.gamma_8_from_linear = ctx->gamma.gamma_8_to_linear = nullptr;
    free_table_16(ctx, &ctx->gamma.gamma_16);
    free_table_16(ctx, &ctx->gamma.gamma_16_from_linear);
    free_table_16(ctx, &ctx->gamma.gamma_16_to_linear);
}

uint32_t gamma_scale(uint32_t x, uint32_t m, double e) {
    if (m == 0) return 0;
    double r = std::pow(static_cast<double>(x) / m, e) * m + 0.5;
    if (!(r > 0)) return 0;  // also NaN
    if (r >= m) return m;
    return static_cast<uint32_t>(r);
}

void build_gamma_tables(dalk_struct *ctx) {
    release_gamma_tables(ctx);

    const double file_gamma = ctx->gamma.file_gamma;
    const double screen_gamma = ctx->gamma.screen_gamma;
    // No table without a file gamma. A negative or NaN one is no better than
    // 0: its exponents would be meaningless.
    if (!(file_gamma > 0)) return;

    const bool screen_set = screen_gamma > 0.000001;
    const double g = screen_set ? 1.0 / (file_gamma * screen_gamma) : 1.0;
    // Without a screen gamma, "from linear" returns to the file's encoding.
    const double from_linear_e = screen_set ? 1.0 / screen_gamma : file_gamma;
    const bool linear = wants_linear_tables(ctx);

    if (ctx->geom.bit_depth <= 8) {
        build_table_8(ctx, &ctx->gamma.gamma_8, g);
        if (linear) {
            build_table_8(ctx, &ctx->gamma.gamma_8_to_linear, 1.0 / file_gamma);
            build_table_8(ctx, &ctx->gamma.gamma_8_from_linear, from_linear_e);
        }
        return;
    }
    if (ctx->geom.bit_depth != 16) return;

    const dalk_sig_bits &sb = ctx->xf.significant_bits;
    int sig = sb.gray;
    if (ctx->geom.color_type & DALK_COLOR_MASK_COLOR) {
        sig = sb.red;
        if (sb.green > sig) sig = sb.green;
        if (sb.blue > sig) sig = sb.blue;
    }
    int shift = sig > 0 ? 16 - sig : 0;
    if ((ctx->transformations & DALK_XF_REDUCE_16) && shift <= 4) shift = 5;
    if (shift > 8) shift = 8;
    if (shift < 0) shift = 0;
    // Fixed before any 16-bit array exists and never changed while one does.
    ctx->gamma.gamma_16_shift = shift;
    const uint32_t num = 1u << (8 - shift);

    if (ctx->transformations & (DALK_XF_REDUCE_16 | DALK_XF_COMPOSITE))
        build_table_16_inverted(ctx, &ctx->gamma.gamma_16, num, shift, g);
    else
        build_table_16_direct(ctx, &ctx->gamma.gamma_16, num, shift, g);
    if (linear) {
        build_table_16_direct(ctx, &ctx->gamma.gamma_16_to_linear, num, shift, 1.0 / file_gamma);
        build_table_16_direct(ctx, &ctx->gamma.gamma_16_from_linear, num, shift, from_linear_e);
    }
}

}  // namespace dalk
