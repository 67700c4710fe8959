// Kernels of the one-pass row chains: from the unfiltered row (src) to the
// output row (dst), never in place. A plain twin of each SIMD kernel is kept;
// the tests run both against the general pipeline.
#include <cstring>

#include "transform/transform.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dalk {

namespace {

// Pixels [i, width) of a shuffle chain, one byte at a time.
void shuffle_from(const fused_chain *fc, const uint8_t *src, uint8_t *dst, uint32_t i,
                  uint32_t width) {
    const uint32_t in = fc->in_bytes, out = fc->out_bytes;
    const uint8_t *s = src + size_t{i} * in;
    uint8_t *d = dst + size_t{i} * out;
    for (; i < width; ++i, s += in, d += out)
        for (uint32_t k = 0; k < out; ++k)
            d[k] = fc->source[k] == 0xff ? fc->value[k] : uint8_t(s[fc->source[k]] ^ fc->value[k]);
}

void shuffle_plain(const fused_chain *fc, const uint8_t *src, uint8_t *dst, uint32_t width) {
    shuffle_from(fc, src, dst, 0, width);
}

// A chain that gives every byte as it was (requests that change nothing in
// this format): one copy.
void copy_pixels(const fused_chain *fc, const uint8_t *src, uint8_t *dst, uint32_t width) {
    std::memcpy(dst, src, size_t{width} * fc->in_bytes);
}

void keyed_from(const fused_chain *fc, const uint8_t *src, uint8_t *dst, uint32_t i,
                uint32_t width) {
    const uint32_t in = fc->in_bytes, out = fc->out_bytes;
    const uint8_t *s = src + size_t{i} * in;
    uint8_t *d = dst + size_t{i} * out;
    for (; i < width; ++i, s += in, d += out) {
        const uint8_t *constant = std::memcmp(s, fc->key, in) == 0 ? fc->matched : fc->value;
        for (uint32_t k = 0; k < out; ++k)
            d[k] = fc->source[k] == 0xff ? constant[k] : uint8_t(s[fc->source[k]] ^ fc->value[k]);
    }
}

void keyed_plain(const fused_chain *fc, const uint8_t *src, uint8_t *dst, uint32_t width) {
    keyed_from(fc, src, dst, 0, width);
}

#if defined(__x86_64__)
// One step takes `group` pixels: a 16-byte block of input (two with Two)
// shuffled into a 16-byte block of output. The bytes of the block past the
// group's pixels belong to the next pixels, which later steps or the tail
// write; a step runs only while both blocks lie inside the rows.
template <bool Two>
__attribute__((target("ssse3"))) void shuffle_ssse3(const fused_chain *fc, const uint8_t *src,
                                                    uint8_t *dst, uint32_t width) {
    const size_t in = fc->in_bytes, out = fc->out_bytes, group = fc->group;
    const size_t in_step = in * group, out_step = out * group;
    const size_t window = Two ? 32 : 16;
    const size_t in_total = size_t{width} * in, out_total = size_t{width} * out;
    const __m128i s0 = _mm_load_si128(reinterpret_cast<const __m128i *>(fc->shuffle[0]));
    const __m128i s1 = _mm_load_si128(reinterpret_cast<const __m128i *>(fc->shuffle[1]));
    const __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i *>(fc->bias));
    size_t a = 0, b = 0;
    uint32_t i = 0;
    for (; a + window <= in_total && b + 16 <= out_total; a += in_step, b += out_step, i += group) {
        __m128i x =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + a)), s0);
        if (Two)
            x = _mm_or_si128(
                x, _mm_shuffle_epi8(
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + a + 16)), s1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + b), _mm_xor_si128(x, bias));
    }
    shuffle_from(fc, src, dst, i, width);
}

// Steps of one input block giving 16 output bytes, two at a time: the two
// blocks go into the halves of a 256-bit register, shuffled by the same
// pattern, their outputs adjacent.
__attribute__((target("avx2"))) void shuffle_avx2(const fused_chain *fc, const uint8_t *src,
                                                  uint8_t *dst, uint32_t width) {
    const size_t in = fc->in_bytes, out = fc->out_bytes, group = fc->group;
    const size_t in_step = in * group;
    const size_t in_total = size_t{width} * in, out_total = size_t{width} * out;
    const __m256i s0 = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i *>(fc->shuffle[0])));
    const __m256i bias =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(fc->bias)));
    size_t a = 0, b = 0;
    uint32_t i = 0;
    for (; a + in_step + 16 <= in_total && b + 32 <= out_total;
         a += 2 * in_step, b += 32, i += uint32_t(2 * group)) {
        const __m256i x = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + a))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + a + in_step)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + b),
                            _mm256_xor_si256(_mm256_shuffle_epi8(x, s0), bias));
    }
    shuffle_from(fc, src, dst, i, width);
}

// The shuffle with a tRNS colour, for steps of one input block: the lanes
// equal to the key, ANDed over each pixel's B lanes (at its first lane),
// spread to the output lanes that depend on the match.
template <uint32_t B>
__attribute__((target("ssse3"))) void keyed_ssse3(const fused_chain *fc, const uint8_t *src,
                                                  uint8_t *dst, uint32_t width) {
    const size_t out = fc->out_bytes, group = fc->group;
    const size_t in_step = B * group, out_step = out * group;
    const size_t in_total = size_t{width} * B, out_total = size_t{width} * out;
    const auto load = [](const uint8_t *p) {
        return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    };
    const __m128i s0 = load(fc->shuffle[0]), bias = load(fc->bias);
    const __m128i key = load(fc->key_lanes), lane = load(fc->match_lane),
                  flip = load(fc->match_flip);
    size_t a = 0, b = 0;
    uint32_t i = 0;
    for (; a + 16 <= in_total && b + 16 <= out_total; a += in_step, b += out_step, i += group) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + a));
        const __m128i eq = _mm_cmpeq_epi8(x, key);
        __m128i all = eq;
        if constexpr (B == 2 || B == 3) all = _mm_and_si128(eq, _mm_srli_si128(eq, 1));
        if constexpr (B == 3) all = _mm_and_si128(all, _mm_srli_si128(eq, 2));
        if constexpr (B == 4 || B == 6 || B == 8) {
            const __m128i two = _mm_and_si128(eq, _mm_srli_si128(eq, 1));
            const __m128i four = _mm_and_si128(two, _mm_srli_si128(two, 2));
            if constexpr (B == 4) all = four;
            if constexpr (B == 6) all = _mm_and_si128(four, _mm_srli_si128(two, 4));
            if constexpr (B == 8) all = _mm_and_si128(four, _mm_srli_si128(four, 4));
        }
        const __m128i match = _mm_and_si128(_mm_shuffle_epi8(all, lane), flip);
        const __m128i y = _mm_xor_si128(_mm_shuffle_epi8(x, s0), bias);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + b), _mm_xor_si128(y, match));
    }
    keyed_from(fc, src, dst, i, width);
}
#endif

// Lookup of 8-bit samples. Outputs narrower than 4 bytes are stored 4 bytes
// at a time while the store stays inside the row, the extra bytes being
// overwritten by the next pixel.
template <uint32_t K>
void lookup_8(const fused_chain *fc, const uint8_t *src, uint8_t *dst, uint32_t width) {
    const auto &t = fc->lut;
    uint32_t i = 0;
    if constexpr (K == 4) {
        for (; i + 4 <= width; i += 4) {
            uint8_t *d = dst + size_t{i} * 4;
            std::memcpy(d, t[src[i]], 4);
            std::memcpy(d + 4, t[src[i + 1]], 4);
            std::memcpy(d + 8, t[src[i + 2]], 4);
            std::memcpy(d + 12, t[src[i + 3]], 4);
        }
    } else {
        const size_t total = size_t{width} * K;
        for (; size_t{i} * K + 4 <= total; ++i) std::memcpy(dst + size_t{i} * K, t[src[i]], 4);
    }
    for (; i < width; ++i) std::memcpy(dst + size_t{i} * K, t[src[i]], K);
}

// Lookup of 1, 2 or 4-bit samples, most significant first in each byte.
template <uint32_t D, uint32_t K>
void lookup_low(const fused_chain *fc, const uint8_t *src, uint8_t *dst, uint32_t width) {
    constexpr uint32_t per = 8 / D, mask = (1u << D) - 1, half = per / 2 * K;
    const auto &t = fc->lut;
    uint32_t i = 0;
    for (; i + per <= width; i += per) {
        const uint32_t byte = src[i / per];
        uint8_t *d = dst + size_t{i} * K;
        std::memcpy(d, fc->nibble[byte >> 4], half);
        std::memcpy(d + half, fc->nibble[byte & 15], half);
    }
    for (uint32_t k = 0; i < width; ++i, ++k)
        std::memcpy(dst + size_t{i} * K, t[(src[i / per] >> (8 - D * (k + 1))) & mask], K);
}

template <uint32_t K>
fused_row_fn lookup_for_depth(uint32_t depth) {
    switch (depth) {
        case 1:
            return lookup_low<1, K>;
        case 2:
            return lookup_low<2, K>;
        case 4:
            return lookup_low<4, K>;
        case 8:
            return lookup_8<K>;
        default:
            return nullptr;
    }
}

}  // namespace

fused_row_fn fused_shuffle_kernel(const fused_chain &fc, fused_level level) {
    bool same = fc.in_bytes == fc.out_bytes;
    for (uint32_t k = 0; same && k < fc.out_bytes; ++k)
        same = fc.source[k] == k && fc.value[k] == 0;
    if (same) return copy_pixels;
#if defined(__x86_64__)
    if (level != fused_level::plain) {
        __builtin_cpu_init();
        const bool one_block = fc.in_bytes * fc.group <= 16;
        if (level == fused_level::best && one_block && fc.out_bytes * fc.group == 16 &&
            __builtin_cpu_supports("avx2"))
            return shuffle_avx2;
        if (__builtin_cpu_supports("ssse3"))
            return fc.in_bytes * fc.group > 16 ? shuffle_ssse3<true> : shuffle_ssse3<false>;
    }
#else
    (void)level;
#endif
    return shuffle_plain;
}

fused_row_fn fused_keyed_kernel(const fused_chain &fc, fused_level level) {
#if defined(__x86_64__)
    if (level != fused_level::plain) {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3")) switch (fc.in_bytes) {
                case 1:
                    return keyed_ssse3<1>;
                case 2:
                    return keyed_ssse3<2>;
                case 3:
                    return keyed_ssse3<3>;
                case 4:
                    return keyed_ssse3<4>;
                case 6:
                    return keyed_ssse3<6>;
                case 8:
                    return keyed_ssse3<8>;
                default:
                    break;
            }
    }
#else
    (void)level;
#endif
    return keyed_plain;
}

fused_row_fn fused_lookup_kernel(const fused_chain &fc) {
    switch (fc.out_bytes) {
        case 1:
            return lookup_for_depth<1>(fc.in_depth);
        case 2:
            return lookup_for_depth<2>(fc.in_depth);
        case 3:
            return lookup_for_depth<3>(fc.in_depth);
        case 4:
            return lookup_for_depth<4>(fc.in_depth);
        default:
            return nullptr;
    }
}

}  // namespace dalk
