// composite_row: transparent pixels replaced by the background, partly
// transparent ones blended (8 and 16 bits, with and without the linear
// tables), alpha removed from the row format.
#include <cstring>
#include <vector>

#include "prep_context.hpp"

using namespace dalk;

namespace {

// Reference formula the library's blends are checked against: adding max / 2 before the division
// rounds to nearest. With x 200, b 0, a 128 and max 255 it gives (25600 + 127) / 255 = 100. The
// alpha must not exceed max, or max - a would wrap.
uint32_t rounded_blend(uint32_t x, uint32_t b, uint32_t a, uint64_t max) {
    return static_cast<uint32_t>((uint64_t{a} * x + (max - a) * b + max / 2) / max);
}

// The empty braces zero red, green and blue, so a grey row that took its level from one of them
// would show 0.
dalk_color16 gray_color(uint16_t g) {
    dalk_color16 c{};
    c.gray = g;
    return c;
}
dalk_color16 rgb_color(uint16_t r, uint16_t g, uint16_t b) {
    dalk_color16 c{};
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

// Derives pixel depth and rowbytes from the other values, so a case cannot describe an
// inconsistent row. The largest product, 16 bits times 4 channels, is 64 and fits the byte.
dalk_row_info row_info(uint8_t type, uint8_t depth, uint8_t channels, uint32_t width) {
    uint8_t pd = static_cast<uint8_t>(depth * channels);
    return {width, rowbytes_for(width, pd), type, depth, channels, pd};
}

// Plain call without any gamma table.
void composite_plain(dalk_row_info *ri, uint8_t *row, const dalk_color16 *trans,
                     const dalk_color16 &bg, const dalk_color16 &bl) {
    // After the two backgrounds come the 8-bit tables and then the 16-bit ones, each group in the
    // order gamma, from-linear, to-linear; the last argument is the shift for the 16-bit tables.
    composite_row(ri, row, trans, &bg, &bl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  0);
}

TEST(Blend, EightBitIsRoundedDivisionBy255) {
    // Steps of 5 and 3 both divide 255, so the sweep includes 0 and 255 for either colour, at each
    // of the 256 alphas.
    for (uint32_t a = 0; a < 256; a += 1)
        for (uint32_t x = 0; x < 256; x += 5)
            for (uint32_t b = 0; b < 256; b += 3)
                ASSERT_EQ(blend_8(x, b, a), rounded_blend(x, b, a, 255))
                    << a << " " << x << " " << b;
}

TEST(Blend, SixteenBitIsRoundedDivisionBy65535) {
    // None of these steps lands on 65535 (the last alpha is 65511), which is why the top corner
    // gets its own check after the loops.
    for (uint32_t a = 0; a < 65536; a += 251)
        for (uint32_t x = 0; x < 65536; x += 4093)
            for (uint32_t b = 0; b < 65536; b += 5461)
                ASSERT_EQ(blend_16(x, b, a), rounded_blend(x, b, a, 65535));
    EXPECT_EQ(blend_16(65535, 65535, 65535), 65535u);
}

TEST(Composite, GreyAlphaEightBitWithoutTables) {
    // A partly transparent grey pixel blends with background_linear even when no tables are given:
    // 200 at alpha 128 over linear 0 gives 100, where the background 77 would have given 139.
    const struct {
        uint8_t g, a;
        uint16_t linear, expect;
    } cases[] = {
        {200, 128, 0, 100}, {255, 128, 0, 128}, {0, 128, 255, 127},
        {50, 0, 0, 77},  // alpha 0: the background itself, not background_linear
        {50, 255, 0, 50},
    };
    for (const auto &c : cases) {
        uint8_t row[2] = {c.g, c.a};
        dalk_row_info ri = row_info(DALK_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1);
        composite_plain(&ri, row, nullptr, gray_color(77), gray_color(c.linear));
        EXPECT_EQ(row[0], c.expect) << int(c.g) << " at " << int(c.a);
        EXPECT_EQ(ri.color_type, DALK_COLOR_TYPE_GRAY);
        EXPECT_EQ(ri.channels, 1);
        EXPECT_EQ(ri.pixel_depth, 8);
        EXPECT_EQ(ri.rowbytes, 1u);
    }
}

TEST(Composite, GreyAlphaSixteenBitWithoutTables) {
    // Half alpha is 32768 of 65535, so white over 0 gives 32768 and black over 65535 gives the
    // remaining 32767. Alpha 0 takes the background 4321, and full alpha keeps 1234.
    const struct {
        uint16_t g, a, linear, expect;
    } cases[] = {{65535, 32768, 0, 32768},
                 {0, 32768, 65535, 32767},
                 {1234, 0, 0, 4321},
                 {1234, 65535, 0, 1234}};
    std::vector<uint8_t> row;
    for (const auto &c : cases) {
        dalk_test::put_be16(row, c.g);
        dalk_test::put_be16(row, c.a);
    }
    // One row of four pixels with the same background_linear only works for
    // equal linear values; run them one by one.
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Compositing works in place, so each case gets its own copy of its four bytes: big-endian
        // grey, then alpha.
        uint8_t px[4];
        std::memcpy(px, &row[4 * i], 4);
        dalk_row_info ri = row_info(DALK_COLOR_TYPE_GRAY_ALPHA, 16, 2, 1);
        composite_plain(&ri, px, nullptr, gray_color(4321), gray_color(cases[i].linear));
        EXPECT_EQ(read_be_uint16(px), cases[i].expect) << i;
        EXPECT_EQ(ri.pixel_depth, 16);
        EXPECT_EQ(ri.rowbytes, 2u);
    }
}

// Synthetic tables make the expectation computable by hand: to-linear
// halves, from-linear doubles, gamma complements.
struct Tables8 {
    // The to table drops the lowest bit and the from table saturates from index 128 on, so a round
    // trip is not exact: 201 becomes 100 and returns as 200.
    uint8_t g8[256], to[256], from[256];
    Tables8() {
        for (int i = 0; i < 256; ++i) {
            g8[i] = static_cast<uint8_t>(255 - i);
            to[i] = static_cast<uint8_t>(i / 2);
            from[i] = static_cast<uint8_t>(i * 2 > 255 ? 255 : i * 2);
        }
    }
};

TEST(Composite, RgbAlphaEightBit) {
    const dalk_color16 bg = rgb_color(10, 20, 30), bl = rgb_color(100, 150, 200);
    // Three pixels, one for each path: opaque, fully transparent, and partly transparent at alpha
    // 64.
    const uint8_t in[] = {1, 2, 3, 255, 9, 9, 9, 0, 200, 100, 50, 64};
    Tables8 t;
    {
        std::vector<uint8_t> row(in, in + sizeof in);
        dalk_row_info ri = row_info(DALK_COLOR_TYPE_RGB_ALPHA, 8, 4, 3);
        composite_row(&ri, row.data(), nullptr, &bg, &bl, t.g8, t.from, t.to, nullptr, nullptr,
                      nullptr, 0);
        // opaque: gamma; transparent: background; partial: linear blend
        std::vector<uint8_t> expect = {254, 253, 252, 10, 20, 30};
        // For the first sample, to[200] is 100, which blended with linear 100 stays 100 and maps
        // back to 200. The third, to[50] = 25 over 200, blends to 156 and saturates at 255.
        const uint32_t x[3] = {200, 100, 50}, lin[3] = {100, 150, 200};
        for (int c = 0; c < 3; ++c)
            expect.push_back(t.from[rounded_blend(t.to[x[c]], lin[c], 64, 255)]);
        // Three RGB pixels take 9 of the 12 bytes; what the shortened row leaves behind it is not
        // part of the result.
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 9), expect);
        EXPECT_EQ(ri.color_type, DALK_COLOR_TYPE_RGB);
        EXPECT_EQ(ri.channels, 3);
        EXPECT_EQ(ri.pixel_depth, 24);
        EXPECT_EQ(ri.rowbytes, 9u);
    }
    {
        // Without tables the blend uses the background itself.
        std::vector<uint8_t> row(in, in + sizeof in);
        dalk_row_info ri = row_info(DALK_COLOR_TYPE_RGB_ALPHA, 8, 4, 3);
        // Leaving out the from-linear table alone is enough to select the path without tables: the
        // opaque pixel stays 1 2 3 although the gamma table is passed.
        composite_row(&ri, row.data(), nullptr, &bg, &bl, t.g8, nullptr, t.to, nullptr, nullptr,
                      nullptr, 0);
        std::vector<uint8_t> expect = {1, 2, 3, 10, 20, 30};
        // The first sample is (64 * 200 + 191 * 10 + 127) / 255 = 58, using the background 10 and
        // not the linear 100.
        const uint32_t x[3] = {200, 100, 50}, back[3] = {10, 20, 30};
        for (int c = 0; c < 3; ++c)
            expect.push_back(uint8_t(rounded_blend(x[c], back[c], 64, 255)));
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 9), expect);
    }
}

// 16-bit tables with one sub-table (shift 8): a lookup depends on the high
// byte only.
struct Tables16 {
    // The gamma table complements a sample whose two bytes are both j, to-linear halves j * 256,
    // and from-linear repeats j in both bytes, so 255 maps to 65535 without overflow.
    std::vector<uint16_t> g, to, from;
    // The row function takes an array of sub-table pointers; with a single sub-table, the address
    // of one of these members serves as that array.
    uint16_t *gp, *top, *fromp;
    Tables16() : g(256), to(256), from(256) {
        for (uint32_t j = 0; j < 256; ++j) {
            g[j] = static_cast<uint16_t>(0xFFFF - j * 257);
            to[j] = static_cast<uint16_t>(j * 128);
            from[j] = static_cast<uint16_t>(j * 256 + j);
        }
        // These point into the vectors of this very object, so a copied Tables16 would still refer
        // to the buffers of the one it was copied from.
        gp = g.data();
        top = to.data();
        fromp = from.data();
    }
};

TEST(Composite, RgbAlphaAndGreyAlphaSixteenBit) {
    Tables16 t;
    const dalk_color16 bg = rgb_color(1000, 2000, 3000), bl = rgb_color(40000, 50000, 60000);
    std::vector<uint8_t> in;
    // Again an opaque, a transparent and a partial pixel; the partial one has alpha 0x3000.
    for (uint16_t v : {0x1234, 0x5678, 0x9ABC, 0xFFFF, 1, 2, 3, 0, 0x8000, 0x4000, 0x2000, 0x3000})
        dalk_test::put_be16(in, v);
    {
        std::vector<uint8_t> row = in;
        dalk_row_info ri = row_info(DALK_COLOR_TYPE_RGB_ALPHA, 16, 4, 3);
        composite_row(&ri, row.data(), nullptr, &bg, &bl, nullptr, nullptr, nullptr, &t.gp,
                      &t.fromp, &t.top, 8);
        std::vector<uint32_t> expect = {t.g[0x12], t.g[0x56], t.g[0x9A], 1000, 2000, 3000};
        // First sample: to[0x80] is 16384, blended with 40000 at alpha 12288 it gives 35572, whose
        // high byte 138 looks up 138 * 257 = 35466.
        const uint32_t hi[3] = {0x80, 0x40, 0x20}, lin[3] = {40000, 50000, 60000};
        for (int c = 0; c < 3; ++c)
            expect.push_back(t.from[rounded_blend(t.to[hi[c]], lin[c], 0x3000, 65535) >> 8]);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(read_be_uint16(&row[2 * i]), expect[i]) << i;
        EXPECT_EQ(ri.rowbytes, 18u);
        EXPECT_EQ(ri.pixel_depth, 48);
    }
    {
        std::vector<uint8_t> row = in;
        dalk_row_info ri = row_info(DALK_COLOR_TYPE_RGB_ALPHA, 16, 4, 3);
        composite_plain(&ri, row.data(), nullptr, bg, bl);
        std::vector<uint32_t> expect = {0x1234, 0x5678, 0x9ABC, 1000, 2000, 3000};
        // Without tables the samples blend directly with the background: 32768 over 1000 at alpha
        // 12288 gives 6957.
        const uint32_t x[3] = {0x8000, 0x4000, 0x2000}, back[3] = {1000, 2000, 3000};
        for (int c = 0; c < 3; ++c) expect.push_back(rounded_blend(x[c], back[c], 0x3000, 65535));
        for (int i = 0; i < 9; ++i) EXPECT_EQ(read_be_uint16(&row[2 * i]), expect[i]) << i;
    }
    {
        // Grey-alpha with tables: G 0x8000 at alpha 0x4000 over linear 40000.
        std::vector<uint8_t> row;
        for (uint16_t v : {0x8000, 0x4000, 0x1200, 0xFFFF}) dalk_test::put_be16(row, v);
        // Neither pixel is fully transparent, so the background 7 should not appear in the output.
        dalk_color16 gbg = gray_color(7), gbl = gray_color(40000);
        dalk_row_info ri = row_info(DALK_COLOR_TYPE_GRAY_ALPHA, 16, 2, 2);
        composite_row(&ri, row.data(), nullptr, &gbg, &gbl, nullptr, nullptr, nullptr, &t.gp,
                      &t.fromp, &t.top, 8);
        // 16384 over 40000 at a quarter alpha blends to 34096; its high byte 133 looks up 34181.
        EXPECT_EQ(read_be_uint16(&row[0]),
                  t.from[rounded_blend(t.to[0x80], 40000, 0x4000, 65535) >> 8]);
        EXPECT_EQ(read_be_uint16(&row[2]), t.g[0x12]);
        EXPECT_EQ(ri.rowbytes, 4u);
    }
}

// One row with its expected bytes; gamma hands over the 8-bit and the 16-bit gamma table together,
// and the row's depth decides which one matters.
struct TransCase {
    uint8_t type, depth, channels;
    uint32_t width;
    dalk_color16 trans, bg;
    bool gamma;
    std::vector<uint8_t> in, out;
};

// Rows without alpha: pixels equal to the tRNS colour take the background;
// the others go through gamma_8 / gamma_16 when present.
TEST(Composite, TransparentColourReplaced) {
    // clang-format off
    const TransCase cases[] = {
        // 2-bit grey, tRNS level 1, background 3: pixels 0 1 2 3 | 1 1 0 0
        {DALK_COLOR_TYPE_GRAY, 2, 1, 8, gray_color(1), gray_color(3), false, {0x1B, 0x50},
         {0x3B, 0xF0}},
        // the same with the complement table: other pixels p -> 3 - p
        {DALK_COLOR_TYPE_GRAY, 2, 1, 8, gray_color(1), gray_color(3), true, {0x1B, 0x50},
         {0xF4, 0xFF}},
        // 1 bit: no gamma variant; background larger than the field is masked
        {DALK_COLOR_TYPE_GRAY, 1, 1, 8, gray_color(0), gray_color(0xFF), true, {0xA5}, {0xFF}},
        // 4 bits with gamma
        {DALK_COLOR_TYPE_GRAY, 4, 1, 3, gray_color(5), gray_color(0xA), true, {0x5F, 0x0C},
         {0xA0, 0xFC}},
        {DALK_COLOR_TYPE_GRAY, 8, 1, 3, gray_color(7), gray_color(99), true, {7, 8, 0},
         {99, 247, 255}},
        // a 16-bit tRNS level never matches an 8-bit sample it exceeds
        {DALK_COLOR_TYPE_GRAY, 8, 1, 2, gray_color(263), gray_color(99), false, {7, 8}, {7, 8}},
        {DALK_COLOR_TYPE_GRAY, 16, 1, 2, gray_color(0x0102), gray_color(0xBEEF), false,
         {0x01, 0x02, 0x01, 0x03}, {0xBE, 0xEF, 0x01, 0x03}},
        // RGB: only pixels equal in all three samples
        {DALK_COLOR_TYPE_RGB, 8, 3, 3, rgb_color(10, 20, 30), rgb_color(1, 2, 3), false,
         {10, 20, 30, 10, 20, 31, 30, 20, 10}, {1, 2, 3, 10, 20, 31, 30, 20, 10}},
        {DALK_COLOR_TYPE_RGB, 8, 3, 2, rgb_color(10, 20, 30), rgb_color(1, 2, 3), true,
         {10, 20, 30, 0, 1, 2}, {1, 2, 3, 255, 254, 253}},
        {DALK_COLOR_TYPE_RGB, 16, 3, 2, rgb_color(1, 2, 3), rgb_color(0x1111, 0x2222, 0x3333),
         false, {0, 1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 4},
         {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0, 1, 0, 2, 0, 4}},
    };
    // clang-format on
    Tables8 t8;
    Tables16 t16;
    for (const TransCase &c : cases) {
        std::vector<uint8_t> row = c.in;
        dalk_row_info ri = row_info(c.type, c.depth, c.channels, c.width);
        const dalk_row_info before = ri;
        // Nothing is blended in a row without alpha, so the same colour can stand for both
        // backgrounds, and the linear tables stay null.
        composite_row(&ri, row.data(), &c.trans, &c.bg, &c.bg, c.gamma ? t8.g8 : nullptr, nullptr,
                      nullptr, c.gamma ? &t16.gp : nullptr, nullptr, nullptr, 8);
        EXPECT_EQ(row, c.out) << "type " << int(c.type) << " depth " << int(c.depth);
        // The replacement changes samples only, so the row description has to come back byte for
        // byte as it was.
        EXPECT_EQ(std::memcmp(&ri, &before, sizeof ri), 0);
    }
}

TEST(Composite, PaletteRowUnchanged) {
    std::vector<uint8_t> row = {0, 1, 2, 3};
    Tables8 t;
    dalk_row_info ri = row_info(DALK_COLOR_TYPE_PALETTE, 8, 1, 4);
    const dalk_row_info before = ri;
    // The transparent grey level 1 equals one of the indices in the row, so treating indices as
    // grey samples would alter the second byte.
    const dalk_color16 bg = rgb_color(1, 2, 3), trans = gray_color(1);
    composite_row(&ri, row.data(), &trans, &bg, &bg, t.g8, t.from, t.to, nullptr, nullptr, nullptr,
                  0);
    EXPECT_EQ(row, (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(std::memcmp(&ri, &before, sizeof ri), 0);
}

}  // namespace
