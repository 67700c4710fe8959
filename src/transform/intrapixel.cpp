// Undoing the MNG intrapixel differencing of filter method 64: red and blue
// were stored as differences from green.
#include "transform/transform.hpp"

namespace dalk {

// Adds green back to red and blue in place, modulo the sample size; green and alpha stay as they
// are, and rows of other colour types or depths are left unchanged.
void undo_intrapixel(dalk_row_info *ri, uint8_t *row) {
    if (ri->color_type != DALK_COLOR_TYPE_RGB && ri->color_type != DALK_COLOR_TYPE_RGB_ALPHA)
        return;
    const bool alpha = ri->color_type == DALK_COLOR_TYPE_RGB_ALPHA;
    const uint32_t n = ri->width;
    if (ri->bit_depth == 8) {
        const uint32_t stride = alpha ? 4 : 3;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *px = row + size_t{i} * stride;
            // The cast keeps the sum modulo 256: a stored 250 with green 10 gives 260, which
            // becomes 4.
            px[0] = static_cast<uint8_t>(px[0] + px[1]);
            px[2] = static_cast<uint8_t>(px[2] + px[1]);
        }
    } else if (ri->bit_depth == 16) {
        const uint32_t stride = alpha ? 8 : 6;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *px = row + size_t{i} * stride;
            const uint32_t g = read_be_uint16(px + 2);
            // Wraps modulo 65536, so a carry out of the low byte must reach the high byte; adding
            // bytewise would lose it.
            write_be_uint16(px, static_cast<uint16_t>(read_be_uint16(px) + g));
            write_be_uint16(px + 4, static_cast<uint16_t>(read_be_uint16(px + 4) + g));
        }
    }
}

}  // namespace dalk
