// Extraction of one Adam7 pass from a full row on write, in place: the
// pixels of the pass's columns move to the front of the row.
#include "core/adam7.hpp"
#include "write/write.hpp"

namespace {

template <uint32_t Bytes>
void gather_pixels(uint8_t *row, uint32_t width, uint32_t start, uint32_t step) {
    // Destinations never pass their sources (step >= 2), and for the first
    // pixel they coincide only when start is 0.
    uint8_t *dst = row;
    uint32_t i = start;
    if (i == 0 && i < width) {
        dst += Bytes;
        i += step;
    }
    for (; i < width; i += step, dst += Bytes) std::memcpy(dst, row + size_t{i} * Bytes, Bytes);
}

void gather_wide_pixels(uint8_t *row, uint32_t width, uint32_t start, uint32_t step,
                        uint32_t bytes) {
    uint8_t *dst = row;
    for (uint32_t i = start; i < width; i += step, dst += bytes) {
        const uint8_t *src = row + size_t{i} * bytes;
        if (src != dst) std::memcpy(dst, src, bytes);
    }
}

// 1, 2 or 4 bits per pixel, most significant pixel first. An output byte is
// stored only once complete, after every source bit it needs was read, and
// the sources of later pixels lie in later bytes.
void gather_bits(uint8_t *row, uint32_t width, uint32_t start, uint32_t step, uint32_t depth) {
    const uint32_t per_byte_shift = depth == 1 ? 3 : depth == 2 ? 2 : 1;  // log2(8 / depth)
    const uint32_t mask = (1u << depth) - 1;
    uint8_t *dst = row;
    uint32_t acc = 0;
    int shift = 8 - static_cast<int>(depth);
    for (uint32_t i = start; i < width; i += step) {
        uint32_t within = (i & ((1u << per_byte_shift) - 1)) * depth;
        uint32_t v = (row[i >> per_byte_shift] >> (8 - depth - within)) & mask;
        acc |= v << shift;
        shift -= static_cast<int>(depth);
        if (shift < 0) {
            *dst++ = static_cast<uint8_t>(acc);
            acc = 0;
            shift = 8 - static_cast<int>(depth);
        }
    }
    if (shift != 8 - static_cast<int>(depth)) *dst = static_cast<uint8_t>(acc);
}

}  // namespace

namespace dalk {

void interlace_row_for_pass(dalk_row_info *row_info, uint8_t *row, int pass) {
    // Pass 6 takes every pixel of its rows.
    if (pass < 0 || pass >= 6) return;
    const uint32_t start = adam7::grid[pass].x0, step = adam7::grid[pass].dx;
    const uint32_t width = row_info->width;
    const uint32_t depth = row_info->pixel_depth;

    switch (depth) {
        case 1:
        case 2:
        case 4:
            gather_bits(row, width, start, step, depth);
            break;
        case 8:
            gather_pixels<1>(row, width, start, step);
            break;
        case 16:
            gather_pixels<2>(row, width, start, step);
            break;
        case 24:
            gather_pixels<3>(row, width, start, step);
            break;
        case 32:
            gather_pixels<4>(row, width, start, step);
            break;
        case 48:
            gather_pixels<6>(row, width, start, step);
            break;
        case 64:
            gather_pixels<8>(row, width, start, step);
            break;
        default:
            // Pixel depths that are not whole bytes have no pass layout.
            if (depth < 8 || depth % 8 != 0) return;
            gather_wide_pixels(row, width, start, step, depth / 8);
            break;
    }
    row_info->width = (width + step - 1 - start) / step;
    row_info->rowbytes = rowbytes_for(row_info->width, depth);
}

}  // namespace dalk
