// Helpers of the row operations (read transformations, and the write
// transformations above them): the constant tables that spread 1, 2 and
// 4-bit samples to bytes, and byte-pattern access to whole pixels.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/internal.hpp"

namespace dalk::rowops {

inline constexpr bool little_endian = std::endian::native == std::endian::little;

// Word access (load16 ... store64) comes from core/internal.hpp.

// The samples of one byte of depth D (most significant first), each times
// `scale`, as 8 / D bytes in row order.
template <uint32_t D, uint32_t Scale>
constexpr std::array<std::array<uint8_t, 8 / D>, 256> make_spread_table() {
    std::array<std::array<uint8_t, 8 / D>, 256> t{};
    constexpr uint32_t per = 8 / D, mask = (1u << D) - 1;
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t k = 0; k < per; ++k)
            t[b][k] = static_cast<uint8_t>(((b >> (8 - D * (k + 1))) & mask) * Scale);
    return t;
}

template <uint32_t D, uint32_t Scale>
inline constexpr auto spread_table = make_spread_table<D, Scale>();

// Spreads `count` samples of depth D packed at the start of row to one byte
// each, in place, from the last sample back; each sample times Scale.
template <uint32_t D, uint32_t Scale>
void spread_samples(uint8_t *row, uint32_t count) {
    constexpr uint32_t per = 8 / D;
    const auto &table = spread_table<D, Scale>;
    const uint32_t full = count / per, rest = count % per;
    // Byte j lands at j * per and after, never before j: reading it first
    // makes the backwards pass safe in place.
    if (rest != 0) {
        const auto &s = table[row[full]];
        std::memcpy(row + size_t{full} * per, s.data(), rest);
    }
    for (uint32_t j = full; j-- > 0;) {
        const auto &s = table[row[j]];
        std::memcpy(row + size_t{j} * per, s.data(), per);
    }
}

// spread_samples for a run-time depth (1, 2 or 4); `scaled` chooses the
// expansion's scaling (maximum to 255) over plain unpacking.
inline void spread_any(uint8_t *row, uint32_t count, uint32_t depth, bool scaled) {
    switch (depth) {
        case 1:
            scaled ? spread_samples<1, 255>(row, count) : spread_samples<1, 1>(row, count);
            break;
        case 2:
            scaled ? spread_samples<2, 85>(row, count) : spread_samples<2, 1>(row, count);
            break;
        case 4:
            scaled ? spread_samples<4, 17>(row, count) : spread_samples<4, 1>(row, count);
            break;
        default:
            break;
    }
}

// out[i] = in[2 * i] for i < count (16-bit reduction, grey-alpha
// stripping); out may equal in, as each output byte lies at or before the
// bytes it comes from. SSE2 where available (reduce16.cpp).
void keep_even_bytes(uint8_t *out, const uint8_t *in, uint32_t count);

// Pixels of `stride` bytes that the row really holds.
inline uint32_t pixels_within(const dalk_row_info *ri, uint32_t stride) {
    uint32_t fit = ri->rowbytes / stride;
    return ri->width < fit ? ri->width : fit;
}

// XOR 0xff into the bytes that `pattern` marks, eight bytes at a time; the
// word load of the pattern follows its bytes in memory order, whatever the
// byte order of the machine.
inline void invert_bytes(uint8_t *row, uint32_t count, const uint8_t (&pattern)[8]) {
    const uint64_t m = load64(pattern);
    uint32_t i = 0;
    for (; count - i >= 8; i += 8) store64(row + i, load64(row + i) ^ m);
    for (; i < count; ++i) row[i] ^= pattern[i & 7];
}

// Sets the depth fields of a row and recomputes its size.
inline void set_format(dalk_row_info *ri, uint32_t bit_depth, uint32_t channels) {
    ri->bit_depth = static_cast<uint8_t>(bit_depth);
    ri->channels = static_cast<uint8_t>(channels);
    ri->pixel_depth = static_cast<uint8_t>(bit_depth * channels);
    ri->rowbytes = rowbytes_for(ri->width, ri->pixel_depth);
}

}  // namespace dalk::rowops
