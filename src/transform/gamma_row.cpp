// Gamma correction of rows that are not composited (compositing applies
// gamma itself, and palette images have their palette corrected instead).
#include "transform/transform.hpp"

namespace dalk {

namespace {

void gamma_bytes(uint8_t *p, uint32_t count, const uint8_t *t) {
    for (uint32_t i = 0; i < count; ++i) p[i] = t[p[i]];
}

// Every sample of `count` pixels of `stride` bytes except the last one
// (alpha) of each.
void gamma_colour_8(uint8_t *p, uint32_t count, uint32_t colour, uint32_t stride,
                    const uint8_t *t) {
    for (uint32_t i = 0; i < count; ++i, p += stride)
        for (uint32_t c = 0; c < colour; ++c) p[c] = t[p[c]];
}

void gamma_colour_16(uint8_t *p, uint32_t count, uint32_t colour, uint32_t stride,
                     uint16_t *const *t, int shift) {
    for (uint32_t i = 0; i < count; ++i, p += stride)
        for (uint32_t c = 0; c < colour; ++c)
            write_be_uint16(p + 2 * c, gamma_16_lookup(t, shift, read_be_uint16(p + 2 * c)));
}

}  // namespace

void gamma_row(dalk_row_info *row_info, uint8_t *row, const uint8_t *gamma_8,
               uint16_t *const *gamma_16, int gamma_16_shift) {
    const uint32_t depth = row_info->bit_depth;
    const uint32_t n = row_info->width;
    if (depth <= 8 ? gamma_8 == nullptr : (depth != 16 || gamma_16 == nullptr)) return;

    if (depth == 8) {
        switch (row_info->color_type) {
            case DALK_COLOR_TYPE_RGB:
                gamma_bytes(row, n * 3, gamma_8);
                break;
            case DALK_COLOR_TYPE_RGB_ALPHA:
                gamma_colour_8(row, n, 3, 4, gamma_8);
                break;
            case DALK_COLOR_TYPE_GRAY_ALPHA:
                gamma_colour_8(row, n, 1, 2, gamma_8);
                break;
            case DALK_COLOR_TYPE_GRAY:
                gamma_bytes(row, n, gamma_8);
                break;
            default:
                break;
        }
        return;
    }
    if (depth == 16) {
        switch (row_info->color_type) {
            case DALK_COLOR_TYPE_RGB:
                gamma_colour_16(row, n, 3, 6, gamma_16, gamma_16_shift);
                break;
            case DALK_COLOR_TYPE_RGB_ALPHA:
                gamma_colour_16(row, n, 3, 8, gamma_16, gamma_16_shift);
                break;
            case DALK_COLOR_TYPE_GRAY_ALPHA:
                gamma_colour_16(row, n, 1, 4, gamma_16, gamma_16_shift);
                break;
            case DALK_COLOR_TYPE_GRAY:
                gamma_colour_16(row, n, 1, 2, gamma_16, gamma_16_shift);
                break;
            default:
                break;
        }
        return;
    }
    if (row_info->color_type != DALK_COLOR_TYPE_GRAY) return;
    // Low-depth grey: each field is widened to 8 bits, looked up, and its top
    // bits kept; whole bytes, so the padding of the last byte goes through too.
    if (depth == 2) {
        const uint32_t bytes = (n + 3) / 4;
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint32_t b = row[i];
            row[i] = static_cast<uint8_t>(
                (gamma_8[(b >> 6) * 85] & 0xC0) | ((gamma_8[((b >> 4) & 3) * 85] >> 2) & 0x30) |
                ((gamma_8[((b >> 2) & 3) * 85] >> 4) & 0x0C) | (gamma_8[(b & 3) * 85] >> 6));
        }
    } else if (depth == 4) {
        const uint32_t bytes = (n + 1) / 2;
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint32_t b = row[i];
            row[i] = static_cast<uint8_t>((gamma_8[(b >> 4) * 17] & 0xF0) |
                                          (gamma_8[(b & 0x0F) * 17] >> 4));
        }
    }
}

}  // namespace dalk
