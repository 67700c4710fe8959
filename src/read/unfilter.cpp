// Row filter reconstruction on read: the plain kernels, and the dispatch of
// a row to the context's kernel for its filter type.
#include "read/read.hpp"

namespace dalk {

void unfilter_sub_plain(uint8_t *row, const uint8_t *, uint32_t rowbytes, uint32_t bpp) {
    for (uint32_t i = bpp; i < rowbytes; i++) row[i] = uint8_t(row[i] + row[i - bpp]);
}

void unfilter_up_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t) {
    for (uint32_t i = 0; i < rowbytes; i++) row[i] = uint8_t(row[i] + prev[i]);
}

void unfilter_average_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp) {
    const uint32_t lead = bpp < rowbytes ? bpp : rowbytes;
    for (uint32_t i = 0; i < lead; i++) row[i] = uint8_t(row[i] + (prev[i] >> 1));
    for (uint32_t i = bpp; i < rowbytes; i++)
        row[i] = uint8_t(row[i] + ((unsigned{prev[i]} + row[i - bpp]) >> 1));
}

void unfilter_paeth_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp) {
    // With a and c both 0 the predictor is b.
    const uint32_t lead = bpp < rowbytes ? bpp : rowbytes;
    for (uint32_t i = 0; i < lead; i++) row[i] = uint8_t(row[i] + prev[i]);
    for (uint32_t i = bpp; i < rowbytes; i++)
        row[i] = uint8_t(row[i] + paeth_predictor(row[i - bpp], prev[i], prev[i - bpp]));
}

void unfilter_row(dalk_struct *ctx, dalk_row_info *row_info, uint8_t *row, const uint8_t *prev,
                  int filter) {
    const uint32_t n = row_info->rowbytes;
    uint32_t bpp = (uint32_t{row_info->pixel_depth} + 7) >> 3;
    if (bpp == 0) bpp = 1;
    if (filter == 0) return;
    if (filter > 4 || filter < 0) {
        dalk_warning(ctx, "Ignoring bad adaptive filter type");
        if (n != 0) row[0] = 0;
        return;
    }
    if (n != 0) ctx->kernels.unfilter[filter - 1](row, prev, n, bpp);
}

}  // namespace dalk
