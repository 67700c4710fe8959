// rgb_to_gray_row: fixed-point weights, linear-light variant with tables,
// the non-grey report, and the row format afterwards.
#include <vector>

#include "prep_context.hpp"

using namespace dalk;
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

}  // namespace
