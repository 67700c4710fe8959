// rgb_to_gray_row: fixed-point weights, linear-light variant with tables,
// the non-grey report, and the row format afterwards; and the conversion end
// to end with gamma, compositing and a tRNS colour.
#include <cmath>
#include <vector>

#include "prep_context.hpp"
#include "xform_fixture.hpp"

using namespace dalk;
using dalk_test::ChunkBuilder;
using dalk_test::put_be16;
using dalk_test::put_be32;
using xform2_test::PrepContext;
using xform2_test::set_header;

namespace {

void default_weights(dalk_struct *ctx) {
    ctx->xf.gray_weight_red = 6968;
    ctx->xf.gray_weight_green = 23434;
    ctx->xf.gray_weight_blue = 2366;
}

uint32_t weighted(uint32_t r, uint32_t g, uint32_t b) {
    return (6968 * r + 23434 * g + 2366 * b) / 32768;
}

TEST(RgbToGray, EightBitWithoutTables) {
    const struct {
        uint8_t r, g, b, expect;
        int nongray;
    } cases[] = {
        {255, 0, 0, 54, 1},     {0, 255, 0, 182, 1},     {0, 0, 255, 18, 1},
        {200, 100, 50, 117, 1}, {255, 255, 255, 255, 0}, {7, 7, 7, 7, 0},
    };
    PrepContext p;
    default_weights(p.ctx);
    for (const auto &c : cases) {
        uint8_t row[3] = {c.r, c.g, c.b};
        dalk_row_info ri{1, 3, DALK_COLOR_TYPE_RGB, 8, 3, 24};
        EXPECT_EQ(rgb_to_gray_row(p.ctx, &ri, row), c.nongray);
        EXPECT_EQ(row[0], c.expect) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(ri.color_type, DALK_COLOR_TYPE_GRAY);
        EXPECT_EQ(ri.channels, 1);
        EXPECT_EQ(ri.pixel_depth, 8);
        EXPECT_EQ(ri.rowbytes, 1u);
    }
}

TEST(RgbToGray, WholeRowsAgainstTheWeights) {
    PrepContext p;
    default_weights(p.ctx);
    // A row of every kind of pixel, with alpha; grey pixels among colour
    // ones still report the row as non-grey once.
    std::vector<uint8_t> row, expect;
    for (uint32_t i = 0; i < 64; ++i) {
        uint8_t r = uint8_t(i * 37), g = uint8_t(i * 11 + 3), b = uint8_t(255 - i * 4);
        if (i % 5 == 0) g = b = r;
        row.insert(row.end(), {r, g, b, uint8_t(i)});
        expect.insert(expect.end(), {uint8_t(weighted(r, g, b)), uint8_t(i)});
    }
    dalk_row_info ri{64, 256, DALK_COLOR_TYPE_RGB_ALPHA, 8, 4, 32};
    EXPECT_EQ(rgb_to_gray_row(p.ctx, &ri, row.data()), 1);
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 128), expect);
    EXPECT_EQ(ri.color_type, DALK_COLOR_TYPE_GRAY_ALPHA);
    EXPECT_EQ(ri.channels, 2);
    EXPECT_EQ(ri.pixel_depth, 16);
    EXPECT_EQ(ri.rowbytes, 128u);

    // 16 bits, RGBA: grey 0x1234 stays and does not count; red gives 13935.
    std::vector<uint8_t> r16;
    for (uint16_t v : {0x1234, 0x1234, 0x1234, 0xABCD}) dalk_test::put_be16(r16, v);
    dalk_row_info ri16{1, 8, DALK_COLOR_TYPE_RGB_ALPHA, 16, 4, 64};
    EXPECT_EQ(rgb_to_gray_row(p.ctx, &ri16, r16.data()), 0);
    EXPECT_EQ(read_be_uint16(&r16[0]), 0x1234);
    EXPECT_EQ(read_be_uint16(&r16[2]), 0xABCD);
    EXPECT_EQ(ri16.rowbytes, 4u);
    EXPECT_EQ(ri16.pixel_depth, 32);

    std::vector<uint8_t> red;
    for (uint16_t v : {65535, 0, 0, 100, 200, 300}) dalk_test::put_be16(red, v);
    dalk_row_info rir{2, 12, DALK_COLOR_TYPE_RGB, 16, 3, 48};
    EXPECT_EQ(rgb_to_gray_row(p.ctx, &rir, red.data()), 1);
    EXPECT_EQ(read_be_uint16(&red[0]), 13935);
    EXPECT_EQ(read_be_uint16(&red[2]), weighted(100, 200, 300));
    EXPECT_EQ(rir.rowbytes, 4u);
}

TEST(RgbToGray, LinearLightWithTables) {
    PrepContext p;
    default_weights(p.ctx);
    set_header(p.ctx, DALK_COLOR_TYPE_RGB, 8);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 2.2f;
    p.ctx->transformations = DALK_XF_GRAY_CONVERT_WARN;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    const uint8_t *to = p.ctx->gamma.gamma_8_to_linear, *from = p.ctx->gamma.gamma_8_from_linear;
    ASSERT_TRUE(to && from);

    // 1 and 2 are both linear 0: (1, 2, 2) counts as grey and gives 2.
    uint8_t row[6] = {1, 2, 2, 200, 100, 50};
    dalk_row_info ri{1, 3, DALK_COLOR_TYPE_RGB, 8, 3, 24};
    EXPECT_EQ(rgb_to_gray_row(p.ctx, &ri, row), 0);
    EXPECT_EQ(row[0], 2);

    dalk_row_info ri2{1, 3, DALK_COLOR_TYPE_RGB, 8, 3, 24};
    EXPECT_EQ(rgb_to_gray_row(p.ctx, &ri2, row + 3), 1);
    EXPECT_EQ(row[3], from[weighted(to[200], to[100], to[50])]);

    // With alpha the weighted value is used even for grey pixels.
    uint8_t rgba[4] = {1, 2, 2, 9};
    dalk_row_info ri3{1, 4, DALK_COLOR_TYPE_RGB_ALPHA, 8, 4, 32};
    EXPECT_EQ(rgb_to_gray_row(p.ctx, &ri3, rgba), 0);
    EXPECT_EQ(rgba[0], from[weighted(to[1], to[2], to[2])]);
    EXPECT_EQ(rgba[1], 9);
}

TEST(RgbToGray, SixteenBitWithTables) {
    PrepContext p;
    default_weights(p.ctx);
    set_header(p.ctx, DALK_COLOR_TYPE_RGB, 16);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 2.2f;
    p.ctx->xf.significant_bits = {8, 8, 8, 0, 0};  // shift 8: one sub-table
    p.ctx->transformations = DALK_XF_GRAY_CONVERT_ERROR | DALK_XF_GRAY_CONVERT_WARN;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    ASSERT_EQ(p.ctx->gamma.gamma_16_shift, 8);
    const uint16_t *to = p.ctx->gamma.gamma_16_to_linear[0],
                   *from = p.ctx->gamma.gamma_16_from_linear[0];
    std::vector<uint8_t> row;
    for (uint16_t v : {0x4242, 0x4242, 0x4242, 0x1000, 0x8000, 0xF000}) dalk_test::put_be16(row, v);
    dalk_row_info ri{2, 12, DALK_COLOR_TYPE_RGB, 16, 3, 48};
    EXPECT_EQ(rgb_to_gray_row(p.ctx, &ri, row.data()), 1);
    EXPECT_EQ(read_be_uint16(&row[0]), 0x4242);  // equal samples: blue as it is
    EXPECT_EQ(read_be_uint16(&row[2]), from[weighted(to[0x10], to[0x80], to[0xF0]) >> 8]);
}

TEST(RgbToGray, RowsWithoutColourUntouched) {
    PrepContext p;
    default_weights(p.ctx);
    for (uint8_t type :
         {DALK_COLOR_TYPE_PALETTE, DALK_COLOR_TYPE_GRAY, DALK_COLOR_TYPE_GRAY_ALPHA}) {
        uint8_t row[4] = {1, 2, 3, 4};
        dalk_row_info ri{2, 4, type, 8, uint8_t(type == 4 ? 2 : 1), uint8_t(type == 4 ? 16 : 8)};
        const dalk_row_info before = ri;
        EXPECT_EQ(rgb_to_gray_row(p.ctx, &ri, row), 0);
        EXPECT_EQ(ri.color_type, before.color_type);
        EXPECT_EQ(ri.channels, before.channels);
        EXPECT_EQ(row[0], 1);
        EXPECT_EQ(row[2], 3);
    }
}

// Colour-to-grey conversion together with gamma correction, compositing and
// a tRNS colour, end to end: every pixel is corrected exactly once, grey and
// coloured pixels alike, and a tRNS colour never matches the grey samples of
// a converted row.
uint32_t scaled(uint32_t x, uint32_t m, double e) {
    return static_cast<uint32_t>(std::pow(double(x) / m, e) * m + 0.5);
}
uint32_t rounded_blend(uint32_t x, uint32_t b, uint32_t a, uint32_t max) {
    return static_cast<uint32_t>((uint64_t{a} * x + uint64_t{max - a} * b + max / 2) / max);
}

// A linear-light file (gAMA 1.0) of one row; `kind` 2 (RGB, 8 or 16 bits),
// 3 (palette, 8 bits, with tRNS if `trns`) or 6 (RGBA, 8 bits). Pixels: grey
// 100, a colour of nearly the same luminance, a strong colour, black; with
// alpha 255, 0, 128, 255.
std::vector<uint8_t> linear_file(uint8_t kind, uint8_t depth, bool trns) {
    const uint32_t px[4][3] = {{100, 100, 100}, {100, 101, 100}, {200, 100, 50}, {0, 0, 0}};
    const uint8_t alpha[4] = {255, 0, 128, 255};
    ChunkBuilder b;
    b.signature().ihdr(4, 1, depth, kind);
    std::vector<uint8_t> gama;
    put_be32(gama, 100000);
    b.chunk("gAMA", gama);
    std::vector<uint8_t> row = {0};
    if (kind == 3) {
        std::vector<uint8_t> plte;
        for (const auto &p : px)
            plte.insert(plte.end(), {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])});
        b.chunk("PLTE", plte);
        if (trns) b.chunk("tRNS", {alpha[0], alpha[1], alpha[2], alpha[3]});
        row.insert(row.end(), {0, 1, 2, 3});
    } else {
        for (int i = 0; i < 4; ++i) {
            for (uint32_t v : px[i]) {
                if (depth == 16)
                    put_be16(row, uint16_t(v * 257));
                else
                    row.push_back(uint8_t(v));
            }
            if (kind == 6) row.push_back(alpha[i]);
        }
    }
    return b.idat_rows(row).iend().bytes();
}

// With gamma (screen 2.2 over a linear file) the grey pixel takes the gamma
// table and the coloured ones the weighted linear value brought to the
// screen, each once; without the request (tables from gAMA alone) both stay
// in the file's encoding. Composited alpha pixels are blended in the same
// encoding as the opaque ones; a palette is composited in linear light during
// preparation and converted like any other row afterwards.
TEST(RgbToGray, EveryPixelIsCorrectedOnceWithGammaAndCompositing) {
    const struct {
        const char *name;
        uint8_t kind, depth;
        bool background;
    } cases[] = {{"rgb 8", 2, 8, false},
                 {"rgb 16", 2, 16, false},
                 {"palette", 3, 8, false},
                 {"rgba 8 over grey", 6, 8, true},
                 {"palette with tRNS over grey", 3, 8, true}};
    const uint32_t px[4][3] = {{100, 100, 100}, {100, 101, 100}, {200, 100, 50}, {0, 0, 0}};
    for (const auto &c : cases) {
        for (bool gamma : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (gamma ? " with gamma" : " without gamma"));
            const xform_test::Decoded d = xform_test::decode(
                linear_file(c.kind, c.depth, c.background), [&](dalk_struct *ctx, auto &) {
                    if (gamma) dalk_set_gamma(ctx, 2.2, 1.0);
                    dalk_set_rgb_to_gray_fixed(ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
                    if (c.background) {
                        dalk_color16 bg{};
                        bg.red = bg.green = bg.blue = bg.gray = 128;
                        dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
                    }
                });
            ASSERT_TRUE(d.ok) << (d.errors.empty() ? "" : d.errors.back());
            ASSERT_EQ(d.color_type, 0u);
            ASSERT_EQ(d.channels, 1u);
            ASSERT_EQ(d.bit_depth, c.depth);
            // The file is linear: to linear light is the identity, and the
            // screen encoding is the power 1 / 2.2 (no request: identity).
            const uint32_t m = c.depth == 16 ? 65535 : 255;
            const double e = gamma ? 1.0 / double(2.2f) : 1.0;
            const auto sample = [&](int i) {
                return c.depth == 16 ? uint32_t{d.rows[2 * i]} << 8 | d.rows[2 * i + 1]
                                     : uint32_t{d.rows[i]};
            };
            const auto at = [&](uint32_t v) { return c.depth == 16 ? v * 257 : v; };
            std::vector<uint32_t> want;
            for (const auto &p : px) {
                const bool grey = p[0] == p[1] && p[1] == p[2];
                const uint32_t w = grey ? at(p[2]) : weighted(at(p[0]), at(p[1]), at(p[2]));
                want.push_back(scaled(w, m, e));
            }
            if (c.background && c.kind == 6) {
                want[1] = 128;                                    // alpha 0
                want[2] = rounded_blend(want[2], 128, 128, 255);  // alpha 128
            } else if (c.background) {
                // The background (screen kind) in linear light, the blend
                // there, and the entries left linear (the file is linear).
                const uint32_t lin = scaled(128, 255, gamma ? double(2.2f) : 1.0);
                want[1] = scaled(lin, 255, e);
                uint32_t b[3];
                for (int k = 0; k < 3; ++k) b[k] = rounded_blend(px[2][k], lin, 128, 255);
                want[2] = scaled(weighted(b[0], b[1], b[2]), 255, e);
            }
            for (int i = 0; i < 4; ++i) EXPECT_EQ(sample(i), want[i]) << "pixel " << i;
        }
    }
}

// An RGB image with a tRNS colour, converted to grey and composited: the
// colour does not describe the grey rows (as a grey level it would be 0 and
// turn black pixels into background). Expanded, the tRNS becomes alpha
// before the conversion and its pixels are composited.
TEST(RgbToGray, TrnsColourDoesNotMatchConvertedRows) {
    for (uint8_t depth : {8, 16}) {
        for (bool expand : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << int(depth) << " expand " << expand);
            ChunkBuilder b;
            b.signature().ihdr(3, 1, depth, 2);
            std::vector<uint8_t> trns, row = {0};
            for (uint16_t v : {10, 20, 30}) put_be16(trns, v);
            b.chunk("tRNS", trns);
            for (uint16_t v : {0, 0, 0, 10, 20, 30, 200, 100, 50}) {
                if (depth == 16)
                    put_be16(row, v);
                else
                    row.push_back(uint8_t(v));
            }
            const xform_test::Decoded d =
                xform_test::decode(b.idat_rows(row).iend().bytes(), [&](dalk_struct *ctx, auto &) {
                    dalk_set_rgb_to_gray_fixed(ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
                    if (expand) dalk_set_expand(ctx);
                    dalk_color16 bg{};
                    bg.red = bg.green = bg.blue = bg.gray = 128;
                    dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
                });
            ASSERT_TRUE(d.ok);
            ASSERT_EQ(d.color_type, 0u);
            ASSERT_EQ(d.rowbytes, 3u * depth / 8);
            std::vector<uint32_t> got;
            for (int i = 0; i < 3; ++i)
                got.push_back(depth == 16 ? uint32_t{d.rows[2 * i]} << 8 | d.rows[2 * i + 1]
                                          : d.rows[i]);
            EXPECT_EQ(got[0], 0u);  // black stays black
            EXPECT_EQ(got[1], expand ? 128u : weighted(10, 20, 30));
            EXPECT_EQ(got[2], weighted(200, 100, 50));
        }
    }
}

}  // namespace
