// The colour transformations on the conformance images: 16-bit alpha images
// composited with gamma against the formulas, and every interlaced image
// giving the rows of its non-interlaced twin under gamma, backgrounds, grey
// conversion, dithering and pixel-format requests (pass rows are narrower
// and end mid-byte, so this reaches widths and paddings the others do not).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "xform_fixture.hpp"

namespace {

uint32_t scaled(uint32_t x, uint32_t m, double e) {
    return static_cast<uint32_t>(std::pow(double(x) / m, e) * m + 0.5);
}

// With compositing the 16-bit table inverts the 8-bit output levels (opaque
// pixels), the linear tables are direct (partial pixels blended in linear
// light), and the background is converted by its kind (file).
TEST(SuiteColourAudit, SixteenBitAlphaCompositedWithGamma) {
    DALK_REQUIRE_SUITE();
    const float fg = 0.45455f, sg = 1.7f;
    const double e = double(fg) * double(sg);  // 1 / g
    // No sBIT in these images: shift 0, entry v of the inverted table.
    std::vector<uint32_t> level(65536);
    uint32_t last = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        const auto bound = static_cast<uint32_t>(std::pow((i + 0.5) / 256, e) * 65536);
        for (; last <= bound && last < 65536; ++last) level[last] = i * 257;
    }
    for (; last < 65536; ++last) level[last] = 65535;
    const auto to_linear = [&](uint32_t v) { return scaled(v, 65535, 1 / double(fg)); };
    const auto from_linear = [&](uint32_t v) { return scaled(v, 65535, 1 / double(sg)); };
    dalk_color16 bg{};
    bg.red = 10000, bg.green = 30000, bg.blue = 50000, bg.gray = 20000;
    for (const char *name : {"basn6a16", "basn4a16"}) {
        SCOPED_TRACE(name);
        const auto ref = dalk_test::suite_reference(name);
        const xform_test::Decoded d =
            xform_test::decode(dalk_test::suite_file(name), [&](dalk_struct *ctx, auto &) {
                dalk_set_gamma(ctx, sg, fg);
                dalk_set_background(ctx, &bg, DALK_BG_GAMMA_FILE, 0, 1.0);
            });
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.bit_depth, 16u);
        const uint32_t ch = d.channels, w = d.file.width;
        ASSERT_EQ(ref.size(), size_t{w} * d.file.height * 8);
        const uint32_t in[3] = {ch == 3 ? bg.red : bg.gray, bg.green, bg.blue};
        size_t bad = 0;
        for (size_t i = 0; i < size_t{w} * d.file.height; ++i) {
            const uint32_t a = uint32_t{ref[8 * i + 6]} << 8 | ref[8 * i + 7];
            for (uint32_t c = 0; c < ch; ++c) {
                const uint32_t x = uint32_t{ref[8 * i + 2 * c]} << 8 | ref[8 * i + 2 * c + 1];
                uint32_t want;
                if (a == 65535) {
                    want = level[x];
                } else if (a == 0) {
                    want = scaled(in[c], 65535, 1 / e);
                } else {
                    const uint64_t v =
                        uint64_t{a} * to_linear(x) + uint64_t{65535 - a} * to_linear(in[c]);
                    want = from_linear(static_cast<uint32_t>((v + 32767) / 65535));
                }
                const uint8_t *p = d.row(uint32_t(i / w)) + (i % w) * ch * 2 + 2 * c;
                if ((uint32_t{p[0]} << 8 | p[1]) != want) ++bad;
            }
        }
        EXPECT_EQ(bad, 0u);
    }
}

// A palette image expanded and then dithered to a caller's palette of 4
// colours through the full lookup: every pixel is the lookup of its own
// colour. (The caller's smaller palette must not cut the image's palette
// short: colours beyond 4 entries would expand as black.)
TEST(SuiteColourAudit, ExpandedPaletteImagesDitherTheirOwnColours) {
    DALK_REQUIRE_SUITE();
    dalk_palette_entry four[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
    const auto nearest = [&](uint32_t r, uint32_t g, uint32_t b) {
        int best = 0, best_d = 1 << 30;
        for (int k = 0; k < 4; ++k) {
            const int dr = std::abs(int(r >> 3) - (four[k].red >> 3)),
                      dg = std::abs(int(g >> 3) - (four[k].green >> 3)),
                      db = std::abs(int(b >> 3) - (four[k].blue >> 3));
            const int d = std::max({dr, dg, db}) + dr + dg + db;
            if (d < best_d) best_d = d, best = k;
        }
        return uint32_t(best);
    };
    for (const char *name : {"basn3p02", "basn3p04", "basn3p08", "basi3p08"}) {
        SCOPED_TRACE(name);
        const auto ref = dalk_test::suite_reference(name);
        const xform_test::Decoded d =
            xform_test::decode(dalk_test::suite_file(name), [&](dalk_struct *ctx, auto &) {
                dalk_set_expand(ctx);
                dalk_set_dither(ctx, four, 4, 4, nullptr, 1);
            });
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.color_type, 3u);
        ASSERT_EQ(d.rows.size() * 8, ref.size());
        size_t bad = 0;
        for (size_t i = 0; i < d.rows.size(); ++i)
            bad += d.rows[i] != nearest(ref[8 * i], ref[8 * i + 2], ref[8 * i + 4]);
        EXPECT_EQ(bad, 0u);
    }
}

const dalk_color16 grey_bg{0, 120, 120, 120, 120};
const dalk_color16 colour_bg{1, 200, 30, 90, 60};
dalk_palette_entry dither_palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};

using Setup = void (*)(dalk_struct *);
const struct {
    const char *name;
    Setup set;
} request_sets[] = {
    {"gamma", [](dalk_struct *c) { dalk_set_gamma(c, 2.2, 0.7); }},
    {"gamma packswap invert_mono",
     [](dalk_struct *c) {
         dalk_set_gamma(c, 2.2, 0.7);
         dalk_set_packswap(c);
         dalk_set_invert_mono(c);
     }},
    {"background grey",
     [](dalk_struct *c) { dalk_set_background(c, &grey_bg, DALK_BG_GAMMA_SCREEN, 0, 1.0); }},
    {"background colour file expand gamma",
     [](dalk_struct *c) {
         dalk_set_expand(c);
         dalk_set_gamma(c, 2.2, 0.45455);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_FILE, 0, 1.0);
     }},
    {"background colour gray_to_rgb",
     [](dalk_struct *c) {
         dalk_set_gray_to_rgb(c);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
     }},
    {"rgb_to_gray gamma background",
     [](dalk_struct *c) {
         dalk_set_rgb_to_gray_fixed(c, DALK_GRAY_ACTION_SILENT, -1, -1);
         dalk_set_gamma(c, 1.8, 0.45455);
         dalk_set_background(c, &grey_bg, DALK_BG_GAMMA_UNIQUE, 0, 1.5);
     }},
    {"dither expand strip_16",
     [](dalk_struct *c) {
         dalk_set_expand(c);
         dalk_set_strip_16(c);
         dalk_set_dither(c, dither_palette, 4, 4, nullptr, 1);
     }},
    {"gray_to_rgb packswap filler",
     [](dalk_struct *c) {
         dalk_set_packswap(c);
         dalk_set_gray_to_rgb(c);
         dalk_set_filler(c, 7, DALK_FILLER_LEADING);
     }},
};

TEST(SuiteColourAudit, InterlacedImagesGiveTheRowsOfTheirTwins) {
    DALK_REQUIRE_SUITE();
    for (const char *kind : {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01", "3p02",
                             "3p04", "3p08", "4a08", "4a16", "6a08", "6a16"}) {
        const auto plain = dalk_test::suite_file(std::string("basn") + kind);
        const auto interlaced = dalk_test::suite_file(std::string("basi") + kind);
        for (const auto &r : request_sets) {
            SCOPED_TRACE(std::string(kind) + " / " + r.name);
            const auto setup = [&](dalk_struct *ctx, auto &) { r.set(ctx); };
            const xform_test::Decoded a = xform_test::decode(plain, setup);
            const xform_test::Decoded b = xform_test::decode(interlaced, setup);
            ASSERT_TRUE(a.ok && b.ok);
            ASSERT_EQ(b.rowbytes, a.rowbytes);
            EXPECT_TRUE(b.guard_intact);
            EXPECT_TRUE(a.rows == b.rows);
        }
    }
}

}  // namespace
