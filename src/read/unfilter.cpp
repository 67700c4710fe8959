// Row filter reconstruction on read: the plain kernels and the dispatch to
// the kernels chosen for this context.
#include "read/read.hpp"

namespace dalk {

void unfilter_sub_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp) {
    (void)prev;
    for (uint32_t i = bpp; i < rowbytes; i++) row[i] = uint8_t(row[i] + row[i - bpp]);
}

void unfilter_up_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp) {
    (void)bpp;
    for (uint32_t i = 0; i < rowbytes; i++) row[i] = uint8_t(row[i] + prev[i]);
}

void unfilter_average_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp) {
    const uint32_t lead = bpp < rowbytes ? bpp : rowbytes;
    for (uint32_t i = 0; i < lead; i++) row[i] = uint8_t(row[i] + (prev[i] >> 1));
    for (uint32_t i = bpp; i < rowbytes; i++)
        row[i] = uint8_t(row[i] + ((unsigned{prev[i]} + row[i - bpp]) >> 1));
}

void unfilter_paeth_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp) {
    const uint32_t lead = bpp < rowbytes ? bpp : rowbytes;
    for (uint32_t i = 0; i < lead; i++) row[i] = uint8_t(row[i] + prev[i]);
    for (uint32_t i = bpp; i < rowbytes; i++) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = b > c ? b - c : c - b;
        const int pb = a > c ? a - c : c - a;
        int pc = a + b - 2 * c;
        if (pc < 0) pc = -pc;
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        row[i] = uint8_t(row[i] + pred);
    }
}

void unfilter_row(dalk_struct *ctx, dalk_row_info *row_info, uint8_t *row, const uint8_t *prev,
                  int filter) {
    const uint32_t n = row_info->rowbytes;
    uint32_t bpp = (uint32_t{row_info->pixel_depth} + 7) >> 3;
    if (bpp == 0) bpp = 1;
    const kernels &k = ctx->kernels;
    unfilter_fn fn = nullptr;
    switch (filter) {
        case 0:
            return;
        case 1:
            fn = k.unfilter_sub ? k.unfilter_sub : unfilter_sub_plain;
            break;
        case 2:
            fn = k.unfilter_up ? k.unfilter_up : unfilter_up_plain;
            break;
        case 3:
            fn = k.unfilter_average ? k.unfilter_average : unfilter_average_plain;
            break;
        case 4:
            fn = k.unfilter_paeth ? k.unfilter_paeth : unfilter_paeth_plain;
            break;
        default:
            dalk_warning(ctx, "Ignoring bad adaptive filter type");
            if (n != 0) row[0] = 0;
            return;
    }
    if (n != 0) fn(row, prev, n, bpp);
}

}  // namespace dalk
