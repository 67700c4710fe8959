// Choice of the one-pass row chain. Rather than restate the pipeline's
// order of operations (which step runs early, where the filler goes, what a
// swap sees), the chain is read off the general pipeline itself: it runs
// once on probe pixels in the file's format and the kernel's pattern is
// taken from what comes out. Two kinds of request sets qualify:
//  - shuffles: every step only moves, copies, inverts or drops whole bytes
//    of a pixel, or adds constant bytes (filler, grey to RGB, the swaps,
//    alpha inversion, 16 to 8 by keeping the high byte), or adds alpha by
//    comparing the pixel with the tRNS colour (constant bytes that differ
//    for that colour). Two probe pixels tell each output byte's source, a
//    third (the colour) what the match changes; pseudo-random pixels, some
//    of them the colour or one bit off it, then check that the kernel gives
//    what the pipeline gives.
//  - lookups: the pixel is one sample of at most 8 bits (palette or grey),
//    and every step depends on the pixel alone: the pipeline run on all
//    sample values is the table.
// Every other request set keeps the general pipeline.
#include <cstring>

#include "transform/transform.hpp"

namespace dalk {

namespace {

constexpr uint32_t byte_moves = DALK_XF_FILLER | DALK_XF_ADD_ALPHA | DALK_XF_GRAY_TO_RGB |
                                DALK_XF_SWAP_RED_BLUE | DALK_XF_SWAP_ALPHA | DALK_XF_INVERT_ALPHA |
                                DALK_XF_INVERT_GRAY | DALK_XF_SWAP_16 | DALK_XF_REDUCE_16 |
                                DALK_XF_PACK_PIXELS | DALK_XF_PACK_SWAP | DALK_XF_DEINTERLACE |
                                DALK_XF_EXPAND;
constexpr uint32_t per_pixel =
    byte_moves | DALK_XF_SHIFT | DALK_XF_GAMMA | DALK_XF_COMPOSITE | DALK_XF_COMPOSITE_EXPANDED;

constexpr uint32_t probe_pixels = 64;
// The widest pixel the probes may pass through, in bytes (RGBA16).
constexpr uint32_t widest = 8;

// A row of n pixels in the file's format.
dalk_row_info file_row(const dalk_struct *ctx, uint32_t n) {
    dalk_row_info ri{};
    ri.width = n;
    ri.color_type = ctx->geom.color_type;
    ri.bit_depth = ctx->geom.bit_depth;
    ri.channels = ctx->geom.channels;
    ri.pixel_depth = ctx->geom.pixel_depth;
    ri.rowbytes = rowbytes_for(n, ri.pixel_depth);
    return ri;
}

// The pipeline's output format, if it is whole bytes of at most `limit`.
uint32_t output_bytes(const dalk_row_info &ri, uint32_t n, uint32_t limit) {
    if (ri.width != n || ri.pixel_depth == 0 || ri.pixel_depth % 8 != 0) return 0;
    const uint32_t bytes = ri.pixel_depth / 8u;
    if (bytes > limit || ri.rowbytes != n * bytes) return 0;
    return bytes;
}

void keep_format(fused_chain &fc, const dalk_row_info &ri) {
    fc.color_type = ri.color_type;
    fc.bit_depth = ri.bit_depth;
    fc.channels = ri.channels;
    fc.pixel_depth = ri.pixel_depth;
}

// The SIMD step of a shuffle: as many pixels as fit 16 output bytes and
// one or two 16-byte input blocks (one when keyed).
void shuffle_tables(fused_chain &fc) {
    const uint32_t in = fc.in_bytes, out = fc.out_bytes, blocks = fc.keyed ? 1 : 2;
    uint32_t group = 16 / out;
    if (group * in > 16 * blocks) group = 16 * blocks / in;
    fc.group = uint8_t(group);
    std::memset(fc.shuffle, 0x80, sizeof fc.shuffle);
    std::memset(fc.match_lane, 0x80, sizeof fc.match_lane);
    for (uint32_t p = 0; p < group; ++p) {
        // (a keyed step has one input block)
        for (uint32_t i = 0; fc.keyed && i < in; ++i) fc.key_lanes[p * in + i] = fc.key[i];
        for (uint32_t k = 0; k < out; ++k) {
            const uint32_t lane = p * out + k;
            fc.bias[lane] = fc.value[k];
            if (fc.source[k] == 0xff) {
                fc.match_flip[lane] = uint8_t(fc.matched[k] ^ fc.value[k]);
                if (fc.match_flip[lane] != 0) fc.match_lane[lane] = uint8_t(p * in);
                continue;
            }
            const uint32_t at = p * in + fc.source[k];
            fc.shuffle[at / 16][lane] = uint8_t(at % 16);
        }
    }
}

// The tRNS colour as the bytes of a pixel in the file; false when expansion
// adds no alpha by it, or when no pixel can match it (a sample too large
// for the depth).
bool file_key(const dalk_struct *ctx, uint8_t *key) {
    if (!(ctx->transformations & DALK_XF_EXPAND) || ctx->xf.trans_count == 0) return false;
    const dalk_color16 &t = ctx->xf.transparent_value;
    uint16_t samples[3] = {t.gray, 0, 0};
    uint32_t n = 1;
    if (ctx->geom.color_type == DALK_COLOR_TYPE_RGB) {
        samples[0] = t.red, samples[1] = t.green, samples[2] = t.blue;
        n = 3;
    } else if (ctx->geom.color_type != DALK_COLOR_TYPE_GRAY) {
        return false;
    }
    for (uint32_t c = 0; c < n; ++c) {
        if (ctx->geom.bit_depth == 16) {
            key[2 * c] = uint8_t(samples[c] >> 8);
            key[2 * c + 1] = uint8_t(samples[c]);
        } else {
            if (samples[c] > 0xff) return false;
            key[c] = uint8_t(samples[c]);
        }
    }
    return true;
}

bool build_shuffle(dalk_struct *ctx, fused_chain &fc, fused_level level, uint8_t *scratch) {
    const uint32_t in = ctx->geom.pixel_depth / 8u;
    if (in == 0 || in > widest || ctx->geom.pixel_depth % 8 != 0) return false;
    // Two marked pixels (every byte distinct from the other pixel's, never
    // its own inverse), the tRNS colour if a pixel can have it, then
    // pseudo-random pixels, some of them the colour or one bit off it.
    uint8_t input[probe_pixels * widest];
    for (uint32_t i = 0; i < in; ++i) {
        input[i] = uint8_t(0x10 + i);
        input[in + i] = uint8_t(0x50 + i);
    }
    uint32_t seed = 0x9e3779b9u;
    for (uint32_t i = 2 * in; i < probe_pixels * in; ++i) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        input[i] = uint8_t(seed >> 24);
    }
    const bool keyed = file_key(ctx, fc.key);
    if (keyed) {
        if (std::memcmp(fc.key, input, in) == 0 || std::memcmp(fc.key, input + in, in) == 0)
            return false;
        for (uint32_t p = 2; p < probe_pixels; p += 5) {
            std::memcpy(input + p * in, fc.key, in);
            if (p + 1 < probe_pixels) {
                std::memcpy(input + (p + 1) * in, fc.key, in);
                input[(p + 1) * in + p % in] ^= uint8_t(1u << (p % 8));
            }
        }
    }
    std::memcpy(scratch, input, probe_pixels * in);
    dalk_row_info ri = file_row(ctx, probe_pixels);
    transform_row_at(ctx, &ri, scratch);
    const uint32_t out = output_bytes(ri, probe_pixels, widest);
    if (out == 0) return false;

    for (uint32_t k = 0; k < out; ++k) {
        const uint8_t a = scratch[k], b = scratch[out + k];
        fc.source[k] = 0xff;
        fc.value[k] = a;
        if (a == b) continue;  // a constant
        bool found = false;
        for (uint32_t i = 0; i < in && !found; ++i)
            for (uint32_t x = 0; x <= 0xff; x += 0xff)
                if (a == uint8_t((0x10 + i) ^ x) && b == uint8_t((0x50 + i) ^ x)) {
                    fc.source[k] = uint8_t(i);
                    fc.value[k] = uint8_t(x);
                    found = true;
                    break;
                }
        if (!found) return false;
    }
    // What the tRNS colour changes: constants only.
    std::memcpy(fc.matched, fc.value, sizeof fc.matched);
    if (keyed)
        for (uint32_t k = 0; k < out; ++k) {
            const uint8_t got = scratch[2 * out + k];
            if (fc.source[k] == 0xff)
                fc.matched[k] = got;
            else if (got != uint8_t(fc.key[fc.source[k]] ^ fc.value[k]))
                return false;
            if (fc.matched[k] != fc.value[k]) fc.keyed = 1;
        }
    fc.in_bytes = uint8_t(in);
    fc.out_bytes = uint8_t(out);
    const auto kernel = [&](fused_level l) {
        return fc.keyed ? fused_keyed_kernel(fc, l) : fused_shuffle_kernel(fc, l);
    };
    uint8_t check[probe_pixels * widest];
    kernel(fused_level::plain)(&fc, input, check, probe_pixels);
    if (std::memcmp(check, scratch, probe_pixels * out) != 0) return false;
    shuffle_tables(fc);
    keep_format(fc, ri);
    fc.run = kernel(level);
    return true;
}

bool build_lookup(dalk_struct *ctx, fused_chain &fc, uint8_t *scratch) {
    const uint32_t depth = ctx->geom.bit_depth, n = 1u << depth;
    std::memset(scratch, 0, n);
    for (uint32_t v = 0; v < n; ++v) {
        const uint32_t bit = v * depth;  // sample v at its place in file order
        scratch[bit / 8] = uint8_t(scratch[bit / 8] | (v << (8 - depth - bit % 8)));
    }
    dalk_row_info ri = file_row(ctx, n);
    transform_row_at(ctx, &ri, scratch);
    const uint32_t out = output_bytes(ri, n, 4);
    if (out == 0) return false;
    for (uint32_t v = 0; v < n; ++v) std::memcpy(fc.lut[v], scratch + size_t{v} * out, out);
    if (depth < 8)
        for (uint32_t h = 0; h < 16; ++h)
            for (uint32_t j = 0; j < 4 / depth; ++j) {
                const uint32_t v = (h >> (4 - depth * (j + 1))) & (n - 1);
                std::memcpy(fc.nibble[h] + j * out, fc.lut[v], out);
            }
    fc.in_depth = uint8_t(depth);
    fc.out_bytes = uint8_t(out);
    fc.run = fused_lookup_kernel(fc);
    keep_format(fc, ri);
    return fc.run != nullptr;
}

}  // namespace

void choose_fused_chain(dalk_struct *ctx, fused_level level) {
    fused_chain &fc = ctx->fused;
    std::memset(static_cast<void *>(&fc), 0, sizeof fc);
    const uint32_t xf = ctx->transformations;
    if (level == fused_level::off) return;
    // No request: the rows are copied straight from the staging buffer.
    if (xf == 0 && !(ctx->flags & DALK_FLAG_STRIP_ALPHA)) return;
    // Every probe row must fit the scratch row, at any step.
    if (max_transformed_pixel_depth(ctx) > 8 * widest) return;
    // (with slack after the row, as the row buffer has)
    alignas(16) uint8_t scratch[256 * widest + 64];

    const uint8_t type = ctx->geom.color_type, depth = ctx->geom.bit_depth;
    const bool shuffle = type != DALK_COLOR_TYPE_PALETTE && depth >= 8 && !(xf & ~byte_moves);
    const bool lookup = (type == DALK_COLOR_TYPE_PALETTE || type == DALK_COLOR_TYPE_GRAY) &&
                        depth <= 8 && !(xf & ~per_pixel);
    bool built = shuffle && build_shuffle(ctx, fc, level, scratch);
    if (!built) {
        std::memset(static_cast<void *>(&fc), 0, sizeof fc);
        built = lookup && build_lookup(ctx, fc, scratch);
    }
    if (!built) {
        std::memset(static_cast<void *>(&fc), 0, sizeof fc);
        return;
    }
    fc.transformations = xf;
    fc.flags = ctx->flags & fused_chain_flags;
    fc.filler_value = ctx->xf.filler_value;
}

void run_fused(dalk_struct *ctx, const fused_chain *fc, const uint8_t *src, uint8_t *dst) {
    dalk_row_info *ri = &ctx->geom.row_info;
    fc->run(fc, src, dst, ri->width);
    ri->color_type = fc->color_type;
    ri->bit_depth = fc->bit_depth;
    ri->channels = fc->channels;
    ri->pixel_depth = fc->pixel_depth;
    ri->rowbytes = rowbytes_for(ri->width, fc->pixel_depth);
}

}  // namespace dalk
