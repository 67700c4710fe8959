// Adam7 on read: merging the masked pixels of the current row into the
// caller's rows, and widening a pass row to full pass-cell width.
#include <array>

#include "core/adam7.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

// ---- pixel access for any depth (the plain versions and odd depths) ----

// Bit offset and field of pixel x: for depths 1, 2 and 4 the first pixel of
// a byte is in its high bits, or in its low bits under packswap.
inline uint32_t field_shift(uint32_t x, uint32_t d, bool swap) {
    const uint32_t within = (x * d) & 7;
    return swap ? within : 8 - d - within;
}

inline uint32_t get_field(const uint8_t *row, uint32_t x, uint32_t d, bool swap) {
    return (row[(uint64_t{x} * d) >> 3] >> field_shift(x, d, swap)) & ((1u << d) - 1);
}

inline void set_field(uint8_t *row, uint32_t x, uint32_t d, bool swap, uint32_t v) {
    const uint32_t s = field_shift(x, d, swap);
    uint8_t &b = row[(uint64_t{x} * d) >> 3];
    b = uint8_t((b & ~(((1u << d) - 1) << s)) | (v << s));
}

// Depths that are neither 1, 2, 4 nor whole bytes can only come from a
// caller's row callback; such pixels are copied bit by bit, first pixel in
// the high bits, never past `limit` bytes.
inline bool get_bit(const uint8_t *row, uint64_t pos) {
    return (row[pos >> 3] >> (7 - (pos & 7))) & 1;
}

inline void set_bit(uint8_t *row, uint64_t pos, bool v) {
    const uint8_t m = uint8_t(0x80 >> (pos & 7));
    row[pos >> 3] = v ? uint8_t(row[pos >> 3] | m) : uint8_t(row[pos >> 3] & ~m);
}

void copy_pixel_bits(uint8_t *dst, const uint8_t *src, uint32_t x, uint32_t d, uint64_t limit) {
    const uint64_t first = uint64_t{x} * d;
    for (uint64_t p = first; p < first + d && (p >> 3) < limit; p++)
        set_bit(dst, p, get_bit(src, p));
}

bool packed_depth(uint32_t d) {
    return d == 1 || d == 2 || d == 4;
}

bool swapped(const dalk_struct *ctx) {
    return (ctx->transformations & DALK_XF_PACK_SWAP) != 0;
}

// ---- widening tables: one source byte of 1-, 2- or 4-bit pixels, each
// repeated k times (k = 2, 4, 8), gives k bytes (first pixel high) ----

struct spread_table {
    uint8_t out[256][8];
};

constexpr spread_table make_spread(uint32_t d, uint32_t k) {
    spread_table t{};
    const uint32_t per_byte = 8 / d;
    for (uint32_t b = 0; b < 256; b++) {
        for (uint32_t p = 0; p < per_byte; p++) {
            const uint32_t v = (b >> (8 - d - p * d)) & ((1u << d) - 1);
            for (uint32_t j = 0; j < k; j++) {
                const uint32_t q = (p * k + j) * d;  // output bit offset
                t.out[b][q >> 3] = uint8_t(t.out[b][q >> 3] | (v << (8 - d - (q & 7))));
            }
        }
    }
    return t;
}

// Indexed by depth (1, 2, 4 -> 0, 1, 2) * 3 + repeat (2, 4, 8 -> 0, 1, 2).
constexpr std::array<spread_table, 9> spread_tables = {
    make_spread(1, 2), make_spread(1, 4), make_spread(1, 8), make_spread(2, 2), make_spread(2, 4),
    make_spread(2, 8), make_spread(4, 2), make_spread(4, 4), make_spread(4, 8),
};

constexpr uint32_t log2_small(uint32_t v) {
    return v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : 3;
}

void finish_expand(dalk_row_info *ri, uint32_t final_width) {
    ri->width = final_width;
    ri->rowbytes = rowbytes_for(final_width, ri->pixel_depth);
}

}  // namespace

namespace {

// A whole row into the caller's row. In the last byte of a row that ends
// inside a byte only the bits of pixels within the width are written: the
// caller's padding bits stay as they were, so every pass, and both readers,
// leave the same bytes behind.
void copy_whole_row(uint8_t *dst, const uint8_t *src, uint32_t width, uint32_t d, bool swap) {
    const uint64_t bits = uint64_t{width} * d;
    const size_t limit = rowbytes_for(width, d);
    size_t whole = static_cast<size_t>(bits / 8);
    uint32_t used = static_cast<uint32_t>(bits % 8);
    // Never past the row size the caller's rows are given (for odd pixel
    // sizes above 8 bits that rule rounds down).
    if (whole >= limit) {
        whole = limit;
        used = 0;
    }
    std::memcpy(dst, src, whole);
    if (used == 0) return;
    const uint8_t keep = (swap && d < 8) ? static_cast<uint8_t>((1u << used) - 1)
                                         : static_cast<uint8_t>(0xff00u >> used);
    dst[whole] = static_cast<uint8_t>((dst[whole] & ~keep) | (src[whole] & keep));
}

}  // namespace

void combine_row_plain(dalk_struct *ctx, uint8_t *dst, int mask) {
    const uint8_t *src = ctx->rows.row_buffer + 1;
    const uint32_t width = ctx->geom.width;
    const uint32_t d = ctx->geom.row_info.pixel_depth;
    const uint32_t limit = rowbytes_for(width, d);
    const bool swap = swapped(ctx);
    if (mask == 0xff) {
        copy_whole_row(dst, src, width, d, swap);
        return;
    }
    for (uint32_t x = 0; x < width; x++) {
        if (!(mask & (0x80 >> (x & 7)))) continue;
        if (packed_depth(d)) {
            set_field(dst, x, d, swap, get_field(src, x, d, swap));
        } else if (d % 8 == 0) {
            std::memcpy(dst + size_t{x} * (d / 8), src + size_t{x} * (d / 8), d / 8);
        } else {
            copy_pixel_bits(dst, src, x, d, limit);
        }
    }
}

void copy_row_out(dalk_struct *ctx, uint8_t *dst, const uint8_t *src) {
    copy_whole_row(dst, src, ctx->geom.width, ctx->geom.row_info.pixel_depth, swapped(ctx));
}

void combine_row(dalk_struct *ctx, uint8_t *dst, int mask) {
    const uint8_t *src = ctx->rows.row_buffer + 1;
    const uint32_t width = ctx->geom.width;
    const uint32_t d = ctx->geom.row_info.pixel_depth;
    mask &= 0xff;
    if (mask == 0xff) {
        copy_row_out(ctx, dst, src);
        return;
    }
    if (!(packed_depth(d) || (d % 8 == 0 && d >= 8 && d <= 64))) {
        combine_row_plain(ctx, dst, mask);
        return;
    }
    // Eight pixels take d bytes; the byte masks repeat every `period` bytes
    // (a whole number of 8-byte words), so whole words are merged at once.
    const bool swap = swapped(ctx);
    const uint32_t period = d < 8 ? 8 : d;
    uint8_t m[64] = {};
    for (uint32_t j = 0; j < period; j++) {
        if (d >= 8) {
            const uint32_t pixel = j / (d / 8);
            m[j] = (mask & (0x80 >> pixel)) ? 0xff : 0;
        } else {
            const uint32_t per_byte = 8 / d;
            for (uint32_t p = 0; p < per_byte; p++) {
                const uint32_t x = j * per_byte + p;  // pixel within the block
                if (!(mask & (0x80 >> (x & 7)))) continue;
                m[j] = uint8_t(m[j] | (((1u << d) - 1) << field_shift(p, d, swap)));
            }
        }
    }
    uint64_t words[8];
    std::memcpy(words, m, period);
    const uint32_t nwords = period / 8;

    // Bytes wholly made of pixels inside the width; a last, partly used
    // byte of small pixels is merged on its own below.
    const uint64_t bits = uint64_t{width} * d;
    const size_t whole = size_t(bits >> 3);
    size_t i = 0;
    for (; i + period <= whole; i += period) {
        for (uint32_t w = 0; w < nwords; w++) {
            uint64_t s, t;
            std::memcpy(&s, src + i + w * 8, 8);
            std::memcpy(&t, dst + i + w * 8, 8);
            t = (t & ~words[w]) | (s & words[w]);
            std::memcpy(dst + i + w * 8, &t, 8);
        }
    }
    for (; i < whole; i++) {
        const uint8_t bm = m[i % period];
        dst[i] = uint8_t((dst[i] & ~bm) | (src[i] & bm));
    }
    if (bits & 7) {
        // Only the fields of pixels below the width.
        uint8_t bm = 0;
        const uint32_t first = uint32_t(whole * 8 / d);
        for (uint32_t x = first; x < width; x++)
            bm = uint8_t(bm | (((1u << d) - 1) << field_shift(x, d, swap)));
        bm &= m[whole % period];
        dst[whole] = uint8_t((dst[whole] & ~bm) | (src[whole] & bm));
    }
}

void expand_interlaced_row_plain(dalk_struct *ctx) {
    if (ctx->geom.pass > 5) return;  // pass 6 already spans every column
    dalk_row_info *ri = &ctx->geom.row_info;
    uint8_t *row = ctx->rows.row_buffer + 1;
    const uint32_t w = ri->width, d = ri->pixel_depth;
    const uint32_t k = adam7::grid[ctx->geom.pass].dx;
    const bool swap = swapped(ctx);
    for (uint32_t x = w; x-- > 0;) {
        if (packed_depth(d)) {
            const uint32_t v = get_field(row, x, d, swap);
            for (uint32_t j = k; j-- > 0;) set_field(row, x * k + j, d, swap, v);
        } else if (d % 8 == 0) {
            const uint32_t n = d / 8;
            for (uint32_t j = k; j-- > 0;)
                if (x * k + j != x)
                    std::memmove(row + size_t{x * k + j} * n, row + size_t{x} * n, n);
        } else {
            bool bitsv[255];
            for (uint32_t b = 0; b < d; b++) bitsv[b] = get_bit(row, uint64_t{x} * d + b);
            for (uint32_t j = k; j-- > 0;)
                for (uint32_t b = 0; b < d; b++)
                    set_bit(row, uint64_t{x * k + j} * d + b, bitsv[b]);
        }
    }
    finish_expand(ri, w * k);
}

void expand_interlaced_row(dalk_struct *ctx) {
    if (ctx->geom.pass > 5) return;
    dalk_row_info *ri = &ctx->geom.row_info;
    uint8_t *row = ctx->rows.row_buffer + 1;
    const uint32_t w = ri->width, d = ri->pixel_depth;
    const uint32_t k = adam7::grid[ctx->geom.pass].dx;

    if (packed_depth(d) && !swapped(ctx)) {
        // Pixels of a last, partly filled byte one by one; then whole source
        // bytes through the table, last first (each writes k bytes at or
        // after its own position, so nothing unread is overwritten).
        const uint32_t per_byte = 8 / d;
        const uint32_t full = w - w % per_byte;
        for (uint32_t x = w; x-- > full;) {
            const uint32_t v = get_field(row, x, d, false);
            for (uint32_t j = k; j-- > 0;) set_field(row, x * k + j, d, false, v);
        }
        const spread_table &t = spread_tables[log2_small(d) * 3 + log2_small(k) - 1];
        for (uint32_t b = full / per_byte; b-- > 0;) {
            const uint8_t *out = t.out[row[b]];
            std::memcpy(row + size_t{b} * k, out, k);
        }
        finish_expand(ri, w * k);
        return;
    }
    if (d != 8 && d != 16 && d != 24 && d != 32 && d != 48 && d != 64) {
        expand_interlaced_row_plain(ctx);
        return;
    }
    ctx->kernels.widen(row, w, k, d / 8);
    finish_expand(ri, w * k);
}

namespace {

// Pass pixels of `N` bytes to their columns s, s + k, ... of the caller's row.
template <uint32_t N>
void place_pixels(uint8_t *dst, const uint8_t *src, uint32_t w, uint32_t s, uint32_t k) {
    uint8_t *out = dst + size_t{s} * N;
    const size_t step = size_t{k} * N;
    for (uint32_t j = 0; j < w; j++, out += step, src += N) std::memcpy(out, src, N);
}

}  // namespace

bool combine_pass_row(dalk_struct *ctx, uint8_t *dst) {
    const int pass = ctx->geom.pass;
    const uint32_t d = ctx->geom.row_info.pixel_depth;
    if (pass > 5 || d % 8 != 0 || d == 0 || d > 64) return false;
    const uint8_t *src = ctx->rows.row_buffer + 1;
    const uint32_t w = ctx->geom.row_info.width;
    const uint32_t s = adam7::grid[pass].x0, k = adam7::grid[pass].dx;
    // The pass's columns below the image width: never more than its pixels.
    const uint32_t cols = adam7::columns(ctx->geom.width, pass);
    const uint32_t n = w < cols ? w : cols;
    switch (d / 8) {
        case 1:
            place_pixels<1>(dst, src, n, s, k);
            break;
        case 2:
            place_pixels<2>(dst, src, n, s, k);
            break;
        case 3:
            place_pixels<3>(dst, src, n, s, k);
            break;
        case 4:
            place_pixels<4>(dst, src, n, s, k);
            break;
        case 5:
            place_pixels<5>(dst, src, n, s, k);
            break;
        case 6:
            place_pixels<6>(dst, src, n, s, k);
            break;
        case 7:
            place_pixels<7>(dst, src, n, s, k);
            break;
        default:
            place_pixels<8>(dst, src, n, s, k);
            break;
    }
    return true;
}

}  // namespace dalk
