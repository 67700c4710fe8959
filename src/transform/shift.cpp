// Samples shifted down to the caller's significant bits (the inverse of the
// writer's shift). Palette rows are left alone: palette images are shifted
// in their palette.
//
// A channel whose requested significant bits are 0 is left as it is rather
// than shifted by its whole depth, which would zero it: 0 bits is no
// meaningful request (an sBIT record that does not cover the channel), and
// the writer treats it the same way.
#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

namespace dalk {

using namespace rowops;

namespace {

uint32_t shift_for(uint32_t depth, uint32_t bits) {
    return (bits == 0 || bits >= depth) ? 0 : depth - bits;
}

}  // namespace

void unshift_row(dalk_row_info *ri, uint8_t *row, const dalk_sig_bits *true_bits) {
    if (ri->color_type == DALK_COLOR_TYPE_PALETTE) return;
    const uint32_t depth = ri->bit_depth;
    uint32_t shift[4];
    uint32_t channels = 0;
    if (ri->color_type & DALK_COLOR_MASK_COLOR) {
        shift[channels++] = shift_for(depth, true_bits->red);
        shift[channels++] = shift_for(depth, true_bits->green);
        shift[channels++] = shift_for(depth, true_bits->blue);
    } else {
        shift[channels++] = shift_for(depth, true_bits->gray);
    }
    if (ri->color_type & DALK_COLOR_MASK_ALPHA)
        shift[channels++] = shift_for(depth, true_bits->alpha);
    bool any = false;
    for (uint32_t c = 0; c < channels; ++c) any |= shift[c] != 0;
    if (!any) return;

    const uint32_t n = ri->width;
    switch (depth) {
        case 2:
            // The only shift a 2-bit sample can take is one.
            for (uint32_t i = 0; i < ri->rowbytes; ++i) row[i] = (row[i] >> 1) & 0x55;
            break;
        case 4: {
            const uint32_t s = shift[0];
            const uint8_t mask = static_cast<uint8_t>(((0xf0 >> s) & 0xf0) | (0x0f >> s));
            for (uint32_t i = 0; i < ri->rowbytes; ++i) row[i] = (row[i] >> s) & mask;
            break;
        }
        case 8: {
            // The row is bounded by its size as well as by its width, in case
            // the two ever disagree.
            uint64_t samples = uint64_t{n} * channels;
            if (samples > ri->rowbytes) samples = ri->rowbytes;
            if (channels == 1) {
                const uint32_t s = shift[0];
                for (uint32_t i = 0; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] >> s);
            } else {
                for (uint32_t i = 0, c = 0; i < samples; ++i) {
                    row[i] = static_cast<uint8_t>(row[i] >> shift[c]);
                    if (++c == channels) c = 0;
                }
            }
            break;
        }
        case 16: {
            uint64_t samples = uint64_t{n} * channels;
            if (samples > ri->rowbytes / 2) samples = ri->rowbytes / 2;
            for (uint32_t i = 0, c = 0; i < samples; ++i) {
                uint8_t *p = row + size_t{i} * 2;
                write_be_uint16(p, static_cast<uint16_t>(read_be_uint16(p) >> shift[c]));
                if (++c == channels) c = 0;
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace dalk
