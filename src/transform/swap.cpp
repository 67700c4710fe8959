// Reordering inside a row: alpha moved from after the colour samples to
// before them (RGBA -> ARGB, GA -> AG), and, shared with the writer, the
// pixel order inside bytes of 1, 2 and 4-bit rows, the bytes of 16-bit
// samples, and red with blue.
#include <array>
#include <bit>

#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

namespace dalk {

using namespace rowops;

namespace {

// A pixel word rotated so that its last sample in memory comes first.
template <typename T>
inline T last_sample_first(T v, int sample_bits) {
    return little_endian ? std::rotl(v, sample_bits) : std::rotr(v, sample_bits);
}

// Every byte value with its 8 / depth pixels in reverse order.
constexpr std::array<uint8_t, 256> make_pack_swap_table(uint32_t depth) {
    std::array<uint8_t, 256> t{};
    const uint32_t fields = 8 / depth, mask = (1u << depth) - 1;
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t r = 0;
        for (uint32_t f = 0; f < fields; ++f)
            r |= ((v >> (f * depth)) & mask) << ((fields - 1 - f) * depth);
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> pack_swap_1 = make_pack_swap_table(1);
constexpr std::array<uint8_t, 256> pack_swap_2 = make_pack_swap_table(2);
constexpr std::array<uint8_t, 256> pack_swap_4 = make_pack_swap_table(4);

}  // namespace

void swap_alpha_row(dalk_row_info *ri, uint8_t *row) {
    const uint32_t n = ri->width;
    if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 8) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *p = row + size_t{i} * 4;
            store32(p, last_sample_first(load32(p), 8));
        }
    } else if (ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA && ri->bit_depth == 16) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *p = row + size_t{i} * 8;
            store64(p, last_sample_first(load64(p), 16));
        }
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 8) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *p = row + size_t{i} * 2;
            store16(p, last_sample_first(load16(p), 8));
        }
    } else if (ri->color_type == DALK_COLOR_TYPE_GRAY_ALPHA && ri->bit_depth == 16) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *p = row + size_t{i} * 4;
            store32(p, last_sample_first(load32(p), 16));
        }
    }
}

void pack_swap(dalk_row_info *ri, uint8_t *row) {
    const std::array<uint8_t, 256> *table;
    switch (ri->bit_depth) {
        case 1:
            table = &pack_swap_1;
            break;
        case 2:
            table = &pack_swap_2;
            break;
        case 4:
            table = &pack_swap_4;
            break;
        default:
            return;
    }
    for (uint32_t i = 0; i < ri->rowbytes; ++i) row[i] = (*table)[row[i]];
}

void swap_16(dalk_row_info *ri, uint8_t *row) {
    if (ri->bit_depth != 16) return;
    uint64_t samples = uint64_t{ri->width} * ri->channels;
    if (samples > ri->rowbytes / 2) samples = ri->rowbytes / 2;
    const uint32_t count = static_cast<uint32_t>(samples) * 2;
    constexpr uint64_t even = 0x00ff00ff00ff00ffull;
    uint32_t i = 0;
    // Whole words: the pairs sit at even offsets in the word, whatever the
    // byte order of the machine.
    for (; count - i >= 8; i += 8) {
        uint64_t v = load64(row + i);
        store64(row + i, ((v & even) << 8) | ((v >> 8) & even));
    }
    for (; i < count; i += 2) {
        uint8_t t = row[i];
        row[i] = row[i + 1];
        row[i + 1] = t;
    }
}

void swap_red_blue(dalk_row_info *ri, uint8_t *row) {
    if (!(ri->color_type & DALK_COLOR_MASK_COLOR) || ri->color_type == DALK_COLOR_TYPE_PALETTE)
        return;
    const bool alpha = ri->color_type & DALK_COLOR_MASK_ALPHA;
    if (ri->bit_depth == 8) {
        const uint32_t stride = alpha ? 4 : 3;
        const uint32_t n = pixels_within(ri, stride);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *px = row + size_t{i} * stride;
            uint8_t t = px[0];
            px[0] = px[2];
            px[2] = t;
        }
    } else if (ri->bit_depth == 16) {
        const uint32_t stride = alpha ? 8 : 6;
        const uint32_t n = pixels_within(ri, stride);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *px = row + size_t{i} * stride;
            uint8_t r0 = px[0], r1 = px[1];
            px[0] = px[4];
            px[1] = px[5];
            px[4] = r0;
            px[5] = r1;
        }
    }
}

}  // namespace dalk
