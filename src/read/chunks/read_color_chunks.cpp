// Readers of the colour-space chunks: gAMA, sBIT, cHRM, sRGB, iCCP.
//
// A null record (a caller reading the end chunks without one) gets each
// chunk read, checked and finished, but nothing is stored: neither in a
// record nor in the context copies, which must agree with a record the
// caller can see. Without a record there is no sRGB to compare against.
#include <cstdio>

#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

// The sRGB chromaticities x 100000: white, red, green, blue (x, y each).
constexpr int32_t srgb_chromaticities[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

bool srgb_gamma(int32_t g) {
    return g >= 45000 && g <= 46000;
}

bool differs_from_srgb(const int32_t (&values)[8]) {
    for (int i = 0; i < 8; ++i) {
        const int64_t d = int64_t{values[i]} - srgb_chromaticities[i];
        if (d > 1000 || d < -1000) return true;
    }
    return false;
}

bool has(const dalk_info *info, uint32_t bits) {
    return info != nullptr && (info->valid_bits & bits) == bits;
}

}  // namespace

void read_gAMA(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (has(info, DALK_VALID_gAMA) && !has(info, DALK_VALID_sRGB)) {
        skip_chunk(ctx, length, "Duplicate gAMA chunk");
        return;
    }
    if (length != 4) {
        skip_chunk(ctx, length, "Incorrect gAMA chunk length");
        return;
    }

    uint8_t buf[4];
    read_chunk_data(ctx, buf, 4);
    if (finish_chunk(ctx, 0)) return;

    const int32_t g = read_be_int32(buf);
    if (g == 0) {
        dalk_warning(ctx, "Ignoring gAMA chunk with gamma=0");
        return;
    }
    if (has(info, DALK_VALID_sRGB) && !srgb_gamma(g)) {
        dalk_warning(ctx, "Ignoring incorrect gAMA value when sRGB is also present");
        std::fprintf(stderr, "gamma = (%d/100000)\n", g);
        return;
    }
    if (info == nullptr) return;

    const float file_gamma = static_cast<float>(g) / 100000.0f;
    // A negative gamma ends as 0 in the record (the fixed setter refuses
    // it); the context's copy follows, since tables built from a negative
    // exponent would be meaningless.
    ctx->gamma.file_gamma = g < 0 ? 0.0f : file_gamma;
    dalk_set_gAMA(ctx, info, file_gamma);
    dalk_set_gAMA_fixed(ctx, info, g);
}

void read_sBIT(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    const uint32_t expected =
        ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE ? 3 : ctx->geom.channels;
    if (length != expected || length > 4) {
        skip_chunk(ctx, length, "Incorrect sBIT chunk length");
        return;
    }

    uint8_t buf[4] = {0, 0, 0, 0};
    read_chunk_data(ctx, buf, expected);
    if (finish_chunk(ctx, 0)) return;
    if (info == nullptr) return;

    dalk_sig_bits &bits = ctx->xf.significant_bits;
    if (ctx->geom.color_type & DALK_COLOR_MASK_COLOR) {
        bits.red = buf[0];
        bits.green = buf[1];
        bits.blue = buf[2];
        bits.alpha = buf[3];
    } else {
        bits.gray = bits.red = bits.green = bits.blue = buf[0];
        bits.alpha = buf[1];
    }
    dalk_set_sBIT(ctx, info, &bits);
}

// All 32 bytes are read and the CRC checked before anything is stored, so a
// chunk the CRC policy rejects leaves no values behind.
void read_cHRM(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (has(info, DALK_VALID_cHRM) && !has(info, DALK_VALID_sRGB)) {
        skip_chunk(ctx, length, "Duplicate cHRM chunk");
        return;
    }
    if (length != 32) {
        skip_chunk(ctx, length, "Incorrect cHRM chunk length");
        return;
    }

    static constexpr const char *invalid_point[4] = {
        "Invalid cHRM white point", "Invalid cHRM red point", "Invalid cHRM green point",
        "Invalid cHRM blue point"};
    int32_t v[8];
    for (int pair = 0; pair < 4; ++pair) {
        uint8_t buf[8];
        read_chunk_data(ctx, buf, 8);
        const uint32_t x = read_be_uint32(buf);
        const uint32_t y = read_be_uint32(buf + 4);
        if (x > 80000 || y > 80000 || x + y > 100000) {
            dalk_warning(ctx, invalid_point[pair]);
            finish_chunk(ctx, 24 - 8 * pair);
            return;
        }
        v[2 * pair] = static_cast<int32_t>(x);
        v[2 * pair + 1] = static_cast<int32_t>(y);
    }

    if (has(info, DALK_VALID_sRGB)) {
        if (differs_from_srgb(v)) {
            float f[8];
            for (int i = 0; i < 8; ++i) f[i] = static_cast<float>(v[i]) / 100000.0f;
            dalk_warning(ctx, "Ignoring incorrect cHRM value when sRGB is also present");
            std::fprintf(stderr, "wx=%f, wy=%f, rx=%f, ry=%f\n", f[0], f[1], f[2], f[3]);
            std::fprintf(stderr, "gx=%f, gy=%f, bx=%f, by=%f\n", f[4], f[5], f[6], f[7]);
        }
        finish_chunk(ctx, 0);
        return;
    }

    if (finish_chunk(ctx, 0)) return;
    if (info == nullptr) return;
    auto f = [&](int i) { return static_cast<double>(static_cast<float>(v[i]) / 100000.0f); };
    dalk_set_cHRM(ctx, info, f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7));
    dalk_set_cHRM_fixed(ctx, info, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

void read_sRGB(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (length != 1) {
        skip_chunk(ctx, length, "Incorrect sRGB chunk length");
        return;
    }

    uint8_t intent;
    read_chunk_data(ctx, &intent, 1);
    if (finish_chunk(ctx, 0)) return;

    if (intent > 3) {
        dalk_warning(ctx, "Unknown sRGB intent");
        return;
    }
    if (info == nullptr) return;

    if (has(info, DALK_VALID_gAMA) && !srgb_gamma(info->gamma_fixed)) {
        dalk_warning(ctx, "Ignoring incorrect gAMA value when sRGB is also present");
        std::fprintf(stderr, "incorrect gamma=(%d/100000)\n", info->gamma_fixed);
    }
    if (has(info, DALK_VALID_cHRM)) {
        const int32_t fixed[8] = {info->white_x_fixed, info->white_y_fixed, info->red_x_fixed,
                                  info->red_y_fixed,   info->green_x_fixed, info->green_y_fixed,
                                  info->blue_x_fixed,  info->blue_y_fixed};
        if (differs_from_srgb(fixed))
            dalk_warning(ctx, "Ignoring incorrect cHRM value when sRGB is also present");
    }
    dalk_set_sRGB_gAMA_and_cHRM(ctx, info, intent);
}

void read_iCCP(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    uint8_t *data = read_chunk_body(ctx, length, nullptr);
    if (data == nullptr) return;

    const uint32_t p = static_cast<uint32_t>(std::strlen(reinterpret_cast<char *>(data)));
    if (p + 1 >= length) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "Malformed iCCP chunk");
        return;
    }
    if (data[p + 1] != 0) dalk_warning(ctx, "Ignoring nonzero compression type in iCCP chunk");

    // inflate_chunk_text takes the block over (and releases it on its own
    // errors); the block it returns is parked in its place.
    const uint32_t prefix = p + 2;
    uint32_t total = 0;
    ctx->stream.chunk_block = nullptr;
    data = inflate_chunk_text(ctx, 0, data, length, prefix, &total);
    ctx->stream.chunk_block = data;
    if (data == nullptr) return;  // over the chunk size limit, dropped with a warning
    if (total < prefix || total - prefix < 4) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "Profile size field missing from iCCP chunk");
        return;
    }

    const uint32_t declared = read_be_uint32(data + prefix);
    if (declared > total - prefix) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "Ignoring truncated iCCP profile.\n");
        return;
    }
    dalk_set_iCCP(ctx, info, reinterpret_cast<char *>(data), 0, data + prefix, declared);
    release_chunk_blocks(ctx);
}

}  // namespace dalk
