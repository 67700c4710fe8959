// Readers of the HDR colour chunks: cICP and mDCV, which come before PLTE
// and the image data, and cLLI, which comes before the image data. Each
// may appear once; one out of place is skipped with a warning, not used.
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

struct placement {
    uint32_t valid;   // the kind's validity bit, for the duplicate test
    uint32_t length;  // the only length the chunk has
    bool before_plte;
    const char *missing_ihdr;
    const char *after_idat;
    const char *after_plte;
    const char *duplicate;
    const char *bad_length;
};

// Reads the chunk's fixed-length data into buf; false when it was skipped
// (out of place, a duplicate, a wrong length, or discarded by its CRC).
bool take(dalk_struct *ctx, const dalk_info *info, uint32_t length, const placement &p,
          uint8_t *buf) {
    if (!(ctx->mode & DALK_MODE_HAVE_IHDR)) dalk_error(ctx, p.missing_ihdr);
    const char *skip = nullptr;
    if (ctx->mode & DALK_MODE_HAVE_IDAT)
        skip = p.after_idat;
    else if (p.before_plte && (ctx->mode & DALK_MODE_HAVE_PLTE))
        skip = p.after_plte;
    else if (info != nullptr && (info->valid_bits & p.valid))
        skip = p.duplicate;
    else if (length != p.length)
        skip = p.bad_length;
    if (skip != nullptr) {
        skip_chunk(ctx, length, skip);
        return false;
    }
    read_chunk_data(ctx, buf, length);
    return finish_chunk(ctx, 0) == 0;
}

}  // namespace

void read_cICP(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    static constexpr placement p{DALK_VALID_cICP,
                                 4,
                                 true,
                                 "Missing IHDR before cICP",
                                 "Invalid cICP after IDAT",
                                 "Out of place cICP chunk",
                                 "Duplicate cICP chunk",
                                 "Incorrect cICP chunk length"};
    uint8_t buf[4];
    if (!take(ctx, info, length, p, buf)) return;
    // Checked here too, so that a reader without a record warns the same.
    if (buf[2] != 0) {
        dalk_warning(ctx, "Invalid cICP matrix coefficients");
        return;
    }
    if (buf[3] > 1) {
        dalk_warning(ctx, "Invalid cICP full-range flag");
        return;
    }
    dalk_set_cICP(ctx, info, buf[0], buf[1], buf[2], buf[3]);
}

void read_mDCV(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    static constexpr placement p{DALK_VALID_mDCV,
                                 24,
                                 true,
                                 "Missing IHDR before mDCV",
                                 "Invalid mDCV after IDAT",
                                 "Out of place mDCV chunk",
                                 "Duplicate mDCV chunk",
                                 "Incorrect mDCV chunk length"};
    uint8_t buf[24];
    if (!take(ctx, info, length, p, buf)) return;
    dalk_mdcv_record m;
    m.red_x = read_be_uint16(buf);
    m.red_y = read_be_uint16(buf + 2);
    m.green_x = read_be_uint16(buf + 4);
    m.green_y = read_be_uint16(buf + 6);
    m.blue_x = read_be_uint16(buf + 8);
    m.blue_y = read_be_uint16(buf + 10);
    m.white_x = read_be_uint16(buf + 12);
    m.white_y = read_be_uint16(buf + 14);
    m.max_luminance = read_be_uint32(buf + 16);
    m.min_luminance = read_be_uint32(buf + 20);
    dalk_set_mDCV(ctx, info, &m);
}

void read_cLLI(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    static constexpr placement p{DALK_VALID_cLLI,
                                 8,
                                 false,
                                 "Missing IHDR before cLLI",
                                 "Invalid cLLI after IDAT",
                                 nullptr,
                                 "Duplicate cLLI chunk",
                                 "Incorrect cLLI chunk length"};
    uint8_t buf[8];
    if (!take(ctx, info, length, p, buf)) return;
    dalk_set_cLLI(ctx, info, read_be_uint32(buf), read_be_uint32(buf + 4));
}

}  // namespace dalk
