// Unpacking of 1, 2 and 4-bit rows to one byte per sample, unscaled (the
// caller asked for one pixel per byte, not for 8-bit levels).
#include "transform/row_ops.hpp"
#include "transform/transform.hpp"

namespace dalk {

using namespace rowops;

void unpack_row(dalk_row_info *ri, uint8_t *row) {
    if (ri->bit_depth >= 8) return;
    if (ri->bit_depth != 1 && ri->bit_depth != 2 && ri->bit_depth != 4) return;
    spread_any(row, ri->width * uint32_t{ri->channels}, ri->bit_depth, false);
    set_format(ri, 8, ri->channels);
}

}  // namespace dalk
