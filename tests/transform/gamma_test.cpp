// Gamma tables (8 and 16 bits, sub-table shift, inversion for 8-bit output,
// failing allocations) and gamma correction of rows.
#include <algorithm>
#include <cmath>
#include <vector>

#include "prep_context.hpp"

using namespace dalk;
using xform2_test::PrepContext;
using xform2_test::set_header;

namespace {

uint32_t scaled(uint32_t x, uint32_t m, double e) {
    return static_cast<uint32_t>(std::pow(double(x) / m, e) * m + 0.5);
}

uint16_t lookup(uint16_t **t, int shift, uint32_t v) {
    return t[(v & 0xFF) >> shift][v >> 8];
}

TEST(GammaTables, EightBitWorkedValues) {
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_RGB, 8);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 2.2f;
    p.ctx->transformations = DALK_XF_GAMMA;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    ASSERT_NE(p.ctx->gamma.gamma_8, nullptr);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(p.ctx->gamma.gamma_8[i], i) << i;  // g = 0.99999
    // No compositing or grey conversion: no linear tables.
    EXPECT_EQ(p.ctx->gamma.gamma_8_to_linear, nullptr);
    EXPECT_EQ(p.ctx->gamma.gamma_8_from_linear, nullptr);

    // A real correction: every entry is the rounded power.
    p.ctx->gamma.screen_gamma = 1.0f;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(p.ctx->gamma.gamma_8[i], scaled(i, 255, 1.0 / double(0.45455f))) << i;
}

TEST(GammaTables, NoScreenGammaReturnsToFileEncoding) {
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_GRAY_ALPHA, 8);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->transformations = DALK_XF_COMPOSITE;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    const uint8_t *g = p.ctx->gamma.gamma_8, *to = p.ctx->gamma.gamma_8_to_linear,
                  *from = p.ctx->gamma.gamma_8_from_linear;
    ASSERT_TRUE(g && to && from);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(g[i], i);
    EXPECT_EQ(from[to[128]], 128);
    EXPECT_EQ(from[to[100]], 101);
    EXPECT_EQ(from[to[10]], 0);
}

TEST(GammaTables, NoFileGammaBuildsNothing) {
    for (float fg : {0.0f, -0.5f, std::nanf("")}) {
        PrepContext p;
        set_header(p.ctx, DALK_COLOR_TYPE_RGB, 16);
        p.ctx->gamma.file_gamma = fg;
        p.ctx->gamma.screen_gamma = 2.2f;
        p.ctx->transformations = DALK_XF_GAMMA | DALK_XF_COMPOSITE;
        const uint64_t before = p.alloc.calls;
        ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
        EXPECT_EQ(p.ctx->gamma.gamma_16, nullptr);
        EXPECT_EQ(p.ctx->gamma.gamma_16_to_linear, nullptr);
        EXPECT_EQ(p.alloc.calls, before);
    }
}

struct ShiftCase {
    uint8_t color_type;
    dalk_sig_bits sbit;  // red, green, blue, gray, alpha
    bool reduce;
    int shift;
};

TEST(GammaTables, SixteenBitShiftFollowsSignificantBits) {
    const ShiftCase cases[] = {
        {DALK_COLOR_TYPE_RGB, {16, 16, 16, 0, 0}, false, 0},
        {DALK_COLOR_TYPE_RGB, {12, 12, 12, 0, 0}, false, 4},
        {DALK_COLOR_TYPE_RGB, {16, 16, 16, 0, 0}, true, 5},
        {DALK_COLOR_TYPE_RGB, {0, 0, 0, 0, 0}, false, 0},
        {DALK_COLOR_TYPE_RGB, {0, 0, 0, 0, 0}, true, 5},
        {DALK_COLOR_TYPE_RGB, {10, 12, 9, 3, 0}, false, 4},  // largest colour channel
        {DALK_COLOR_TYPE_GRAY, {16, 16, 16, 8, 0}, false, 8},
        {DALK_COLOR_TYPE_GRAY, {0, 0, 0, 10, 0}, true, 6},
        {DALK_COLOR_TYPE_GRAY, {0, 0, 0, 4, 0}, false, 8},   // limited to 8
        {DALK_COLOR_TYPE_GRAY, {0, 0, 0, 20, 0}, false, 0},  // limited to 0
    };
    for (const ShiftCase &c : cases) {
        PrepContext p;
        set_header(p.ctx, c.color_type, 16);
        p.ctx->xf.significant_bits = c.sbit;
        p.ctx->gamma.file_gamma = 1.0f;
        p.ctx->gamma.screen_gamma = 1.0f;
        p.ctx->transformations = DALK_XF_GAMMA | (c.reduce ? DALK_XF_REDUCE_16 : 0);
        const size_t before = p.alloc.sizes.size();
        ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
        EXPECT_EQ(p.ctx->gamma.gamma_16_shift, c.shift);
        const uint32_t num = 1u << (8 - c.shift);
        // One array of num pointers and num sub-tables of 256 entries.
        ASSERT_EQ(p.alloc.sizes.size() - before, num + 1);
        EXPECT_EQ(p.alloc.sizes[before], num * sizeof(uint16_t *));
        for (uint32_t i = 1; i <= num; ++i) EXPECT_EQ(p.alloc.sizes[before + i], 512u);
    }
}

TEST(GammaTables, SixteenBitDirectEntries) {
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_RGB, 16);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 1.0f;
    p.ctx->transformations = DALK_XF_GAMMA;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    ASSERT_EQ(p.ctx->gamma.gamma_16_shift, 0);
    const double g = 1.0 / double(0.45455f);
    for (uint32_t v = 0; v < 65536; v += 97)
        ASSERT_EQ(lookup(p.ctx->gamma.gamma_16, 0, v), scaled(v, 65535, g)) << v;
    EXPECT_EQ(lookup(p.ctx->gamma.gamma_16, 0, 65535), 65535);

    // sBIT 12: 16 sub-tables; sub-table i starts at low byte i * 272 / 16.
    p.ctx->xf.significant_bits = {12, 12, 12, 0, 0};
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    ASSERT_EQ(p.ctx->gamma.gamma_16_shift, 4);
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t j = 0; j < 256; j += 15)
            ASSERT_EQ(p.ctx->gamma.gamma_16[i][j], scaled(i * 272 / 16 + 256 * j, 65535, g));
}

// With shifts 1 and 2 the last sub-table offsets pass 255; the brightest
// entries must saturate, not wrap to dark values. With g = 1 an entry is
// its sub-table offset plus 256 times its position.
TEST(GammaTables, SixteenBitTopEntriesDoNotWrap) {
    const struct {
        int sig;
        uint32_t scale;
    } cases[] = {{15, 33}, {14, 66}};
    for (const auto &c : cases) {
        PrepContext p;
        set_header(p.ctx, DALK_COLOR_TYPE_GRAY, 16);
        p.ctx->xf.significant_bits.gray = static_cast<uint8_t>(c.sig);
        p.ctx->gamma.file_gamma = 1.0f;
        p.ctx->gamma.screen_gamma = 1.0f;
        p.ctx->transformations = DALK_XF_GAMMA;
        ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
        const int shift = p.ctx->gamma.gamma_16_shift;
        ASSERT_EQ(shift, 16 - c.sig);
        for (uint32_t i = 0; i < (1u << (8 - shift)); ++i)
            for (uint32_t j = 0; j < 256; ++j)
                ASSERT_EQ(p.ctx->gamma.gamma_16[i][j], std::min(i * c.scale / 16 + 256 * j, 65535u))
                    << i << " " << j;
    }
}

// Reduced or composited output: entries are 8-bit levels in both bytes. With
// g = 1 the inversion has a closed form: entry k gets level ceil((k - 4) / 8).
TEST(GammaTables, SixteenBitInvertedForEightBitOutput) {
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_RGB, 16);
    p.ctx->gamma.file_gamma = 1.0f;
    p.ctx->gamma.screen_gamma = 1.0f;
    p.ctx->xf.significant_bits = {16, 16, 16, 0, 0};
    p.ctx->transformations = DALK_XF_GAMMA | DALK_XF_REDUCE_16;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    ASSERT_EQ(p.ctx->gamma.gamma_16_shift, 5);
    for (uint32_t v = 0; v < 65536; ++v) {
        uint32_t k = v >> 5;
        uint32_t level = k <= 4 ? 0 : (k + 3) / 8;
        if (level > 255) level = 255;
        ASSERT_EQ(lookup(p.ctx->gamma.gamma_16, 5, v), level * 257) << v;
    }

    // A real curve: still replicated levels, non-decreasing, and close to
    // the exact correction (the inversion rounds against 256 levels).
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->transformations = DALK_XF_GAMMA | DALK_XF_COMPOSITE;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    ASSERT_EQ(p.ctx->gamma.gamma_16_shift, 0);
    uint32_t prev = 0;
    for (uint32_t v = 0; v < 65536; v += 7) {
        uint32_t e = lookup(p.ctx->gamma.gamma_16, 0, v);
        ASSERT_EQ(e % 257, 0u);
        ASSERT_GE(e, prev);
        prev = e;
        double exact = std::pow(v / 65535.0, 1.0 / double(0.45455f)) * 255;
        ASSERT_LE(std::fabs(e / 257.0 - exact), 1.5) << v;
    }
    // Composited: the linear tables are computed directly.
    ASSERT_NE(p.ctx->gamma.gamma_16_to_linear, nullptr);
    EXPECT_EQ(lookup(p.ctx->gamma.gamma_16_to_linear, 0, 30000),
              scaled(30000, 65535, 1.0 / double(0.45455f)));
    EXPECT_EQ(lookup(p.ctx->gamma.gamma_16_from_linear, 0, 30000), scaled(30000, 65535, 1.0));
}

// Every allocation of the 16-bit tables failing in turn: the error comes
// back, and the teardown releases exactly what was allocated.
TEST(GammaTables, FailedAllocationPartWayLeavesNothingBehind) {
    struct Case {
        dalk_sig_bits sbit;
        uint32_t xf;
        uint32_t allocations;
    } cases[] = {
        // shift 5: three tables of 1 + 8 blocks
        {{16, 16, 16, 0, 0}, DALK_XF_GAMMA | DALK_XF_REDUCE_16 | DALK_XF_COMPOSITE, 27},
        // shift 8: three tables of 1 + 1 blocks
        {{8, 8, 8, 0, 0}, DALK_XF_GAMMA | DALK_XF_GRAY_CONVERT_WARN, 6},
    };
    for (const Case &c : cases) {
        for (uint32_t n = 1; n <= c.allocations; ++n) {
            PrepContext p;
            set_header(p.ctx, DALK_COLOR_TYPE_RGB_ALPHA, 16);
            p.ctx->xf.significant_bits = c.sbit;
            p.ctx->gamma.file_gamma = 0.45455f;
            p.ctx->gamma.screen_gamma = 2.2f;
            p.ctx->transformations = c.xf;
            p.fail_from_next(n);
            EXPECT_FALSE(p.run([&] { build_gamma_tables(p.ctx); })) << n;
            ASSERT_EQ(p.rep.errors.size(), 1u);
            EXPECT_EQ(p.rep.errors[0], "Out of Memory!");
            p.destroy();
            EXPECT_EQ(p.alloc.live, 0) << "failing allocation " << n;
        }
    }
    // The largest shape: 256 sub-tables, failing in the middle of the second.
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_RGB, 16);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 2.2f;
    p.ctx->transformations = DALK_XF_GAMMA | DALK_XF_COMPOSITE;
    p.fail_from_next(257 + 100);
    EXPECT_FALSE(p.run([&] { build_gamma_tables(p.ctx); }));
    EXPECT_NE(p.ctx->gamma.gamma_16, nullptr);
    p.destroy();
    EXPECT_EQ(p.alloc.live, 0);
}

TEST(GammaTables, RebuildReleasesEarlierTables) {
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_RGB, 16);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 2.2f;
    p.ctx->transformations = DALK_XF_GAMMA | DALK_XF_COMPOSITE;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    const int64_t live = p.alloc.live;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    EXPECT_EQ(p.alloc.live, live);
    // A different shift the second time: the first tables go with theirs.
    p.ctx->transformations |= DALK_XF_REDUCE_16;
    ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
    EXPECT_EQ(p.ctx->gamma.gamma_16_shift, 5);
    EXPECT_EQ(p.alloc.live, live - 3 * (256 - 8));
}

// ---- gamma_row ------------------------------------------------------------

// Complement tables make every expectation a simple inversion; the 16-bit
// one uses shift 4, so a lookup yields the complement of v & 0xFFF0.
struct ComplementTables {
    uint8_t g8[256];
    std::vector<std::vector<uint16_t>> subs;
    std::vector<uint16_t *> ptrs;
    ComplementTables() : subs(16, std::vector<uint16_t>(256)) {
        for (int i = 0; i < 256; ++i) g8[i] = static_cast<uint8_t>(255 - i);
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 256; ++j)
                subs[i][j] = static_cast<uint16_t>(0xFFFF - ((j << 8) | (i << 4)));
            ptrs.push_back(subs[i].data());
        }
    }
};

struct RowCase {
    uint8_t color_type, depth, channels;
    uint32_t width;
    std::vector<uint8_t> in, out;
};

// Reduced or composited 16-bit output: the table is the inversion of the 8-bit
// output levels, entry k (the sample shifted right by gamma_16_shift) taking
// the first level i whose bound trunc(((i + 0.5) / 256)^e * total) reaches k,
// and 65535 past the last bound; checked for every sample on real curves.
TEST(GammaTables, InvertedEntriesAreTheFirstLevelReachingThem) {
    const struct {
        uint32_t xf;
        uint8_t sbit;
        float screen;
        int shift;
    } cases[] = {
        {DALK_XF_GAMMA | DALK_XF_REDUCE_16, 0, 2.2f, 5},
        {DALK_XF_GAMMA | DALK_XF_REDUCE_16, 0, 1.0f, 5},
        {DALK_XF_GAMMA | DALK_XF_REDUCE_16, 8, 1.0f, 8},
        {DALK_XF_GAMMA | DALK_XF_COMPOSITE, 0, 1.0f, 0},
        {DALK_XF_GAMMA | DALK_XF_COMPOSITE, 0, 3.0f, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " screen " << c.screen);
        PrepContext p;
        set_header(p.ctx, DALK_COLOR_TYPE_GRAY, 16);
        p.ctx->xf.significant_bits.gray = c.sbit;
        p.ctx->gamma.file_gamma = 0.45455f;
        p.ctx->gamma.screen_gamma = c.screen;
        p.ctx->transformations = c.xf;
        ASSERT_TRUE(p.run([&] { build_gamma_tables(p.ctx); }));
        ASSERT_EQ(p.ctx->gamma.gamma_16_shift, c.shift);
        const uint32_t total = 65536u >> c.shift;
        const double e = double(0.45455f) * double(c.screen);  // 1 / g
        uint32_t bounds[256];
        for (uint32_t i = 0; i < 256; ++i)
            bounds[i] = static_cast<uint32_t>(std::pow((i + 0.5) / 256, e) * total);
        uint32_t level = 0;
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint32_t k = v >> c.shift;
            while (level < 256 && bounds[level] < k) ++level;
            const uint32_t want = level < 256 ? level * 257 : 65535;
            ASSERT_EQ(gamma_16_lookup(p.ctx->gamma.gamma_16, c.shift, v), want) << v;
        }
    }
}

TEST(GammaRow, CorrectsColourSamplesAndLeavesAlpha) {
    // clang-format off
    const RowCase cases[] = {
        {DALK_COLOR_TYPE_RGB, 8, 3, 2, {1, 2, 3, 250, 0, 128}, {254, 253, 252, 5, 255, 127}},
        {DALK_COLOR_TYPE_RGB_ALPHA, 8, 4, 2, {1, 2, 3, 77, 10, 20, 30, 0},
         {254, 253, 252, 77, 245, 235, 225, 0}},
        {DALK_COLOR_TYPE_GRAY_ALPHA, 8, 2, 2, {9, 200, 0, 1}, {246, 200, 255, 1}},
        {DALK_COLOR_TYPE_GRAY, 8, 1, 3, {0, 100, 255}, {255, 155, 0}},
        // 16 bits: complement of v & 0xFFF0, alpha untouched
        {DALK_COLOR_TYPE_RGB, 16, 3, 1, {0x12, 0x34, 0x00, 0x0F, 0xFF, 0xFF},
         {0xED, 0xCF, 0xFF, 0xFF, 0x00, 0x0F}},
        {DALK_COLOR_TYPE_RGB_ALPHA, 16, 4, 1, {0x12, 0x34, 0, 0, 0, 0, 0xAB, 0xCD},
         {0xED, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0xCD}},
        {DALK_COLOR_TYPE_GRAY_ALPHA, 16, 2, 1, {0x80, 0x01, 0x12, 0x34}, {0x7F, 0xFF, 0x12, 0x34}},
        {DALK_COLOR_TYPE_GRAY, 16, 1, 2, {0xFF, 0xFF, 0x00, 0x10}, {0x00, 0x0F, 0xFF, 0xEF}},
        // 2 and 4 bits: each field through the table; width 5 at 2 bits is
        // two bytes, the third is not part of the row
        {DALK_COLOR_TYPE_GRAY, 2, 1, 5, {0x1B, 0xC0, 0x5A}, {0xE4, 0x3F, 0x5A}},
        {DALK_COLOR_TYPE_GRAY, 4, 1, 3, {0x1F, 0x80, 0x77}, {0xE0, 0x7F, 0x77}},
        // unchanged
        {DALK_COLOR_TYPE_GRAY, 1, 1, 8, {0x5A}, {0x5A}},
        {DALK_COLOR_TYPE_PALETTE, 8, 1, 2, {1, 2}, {1, 2}},
    };
    // clang-format on
    ComplementTables t;
    for (const RowCase &c : cases) {
        std::vector<uint8_t> row = c.in;
        dalk_row_info ri{c.width,      static_cast<uint32_t>(c.in.size()),
                         c.color_type, c.depth,
                         c.channels,   static_cast<uint8_t>(c.depth * c.channels)};
        const dalk_row_info before = ri;
        gamma_row(&ri, row.data(), t.g8, t.ptrs.data(), 4);
        EXPECT_EQ(row, c.out) << "type " << int(c.color_type) << " depth " << int(c.depth);
        EXPECT_EQ(ri.rowbytes, before.rowbytes);
        EXPECT_EQ(ri.color_type, before.color_type);
        EXPECT_EQ(ri.pixel_depth, before.pixel_depth);
    }
}

TEST(GammaRow, RunsOnlyWithTheTableOfItsDepth) {
    ComplementTables t;
    std::vector<uint8_t> row8 = {1, 2, 3};
    dalk_row_info ri{1, 3, DALK_COLOR_TYPE_RGB, 8, 3, 24};
    gamma_row(&ri, row8.data(), nullptr, t.ptrs.data(), 4);
    EXPECT_EQ(row8, (std::vector<uint8_t>{1, 2, 3}));
    std::vector<uint8_t> row16 = {1, 2};
    dalk_row_info ri16{1, 2, DALK_COLOR_TYPE_GRAY, 16, 1, 16};
    gamma_row(&ri16, row16.data(), t.g8, nullptr, 4);
    EXPECT_EQ(row16, (std::vector<uint8_t>{1, 2}));
}

}  // namespace
