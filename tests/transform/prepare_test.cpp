// prepare_read_transforms: background in the row format and in linear light,
// palette gamma, palette compositing and palette shift.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prep_context.hpp"

using namespace dalk;
using xform2_test::PrepContext;
using xform2_test::set_header;

namespace {

// Raises x, taken as a fraction of m, to the power e and scales it back, rounding halves up: x =
// 64, m = 255, e = 2 gives 16.06, so 16. 0 and m map to themselves for a positive e.
uint32_t scaled(uint32_t x, uint32_t m, double e) {
    return static_cast<uint32_t>(std::pow(double(x) / m, e) * m + 0.5);
}
// Weighted mean of x and b by the alpha a; max / 2 turns the division into rounding to nearest.
// For 100 over 50 at alpha 128 of 255: (12800 + 6350 + 127) / 255 = 75. Alpha 0 returns b and
// alpha max returns x.
uint32_t rounded_blend(uint32_t x, uint32_t b, uint32_t a, uint32_t max) {
    return (a * x + (max - a) * b + max / 2) / max;
}

dalk_color16 color(uint16_t r, uint16_t g, uint16_t b, uint16_t gray = 0, uint8_t index = 0) {
    dalk_color16 c{};
    c.index = index;
    c.red = r;
    c.green = g;
    c.blue = b;
    c.gray = gray;
    return c;
}

void expect_color(const dalk_color16 &c, uint16_t r, uint16_t g, uint16_t b, uint16_t gray) {
    EXPECT_EQ(c.red, r);
    EXPECT_EQ(c.green, g);
    EXPECT_EQ(c.blue, b);
    EXPECT_EQ(c.gray, gray);
}

// A palette image of the given entries with an alpha table in the 256-entry
// storage the information record would provide.
struct PaletteImage {
    // Full 256-entry storage, so an index past the attached entries still lands in memory and
    // reads as zero; the tests of short palettes allocate exact sizes instead.
    dalk_palette_entry entries[256] = {};
    uint8_t alpha[256] = {};
    // The context is given pointers to these arrays, not copies, so the changes preparation makes
    // to a palette can be read back from entries. Attaching also sets the header to an 8-bit
    // palette image.
    void attach(dalk_struct *ctx, std::initializer_list<dalk_palette_entry> pal,
                std::initializer_list<uint8_t> trns) {
        int i = 0;
        for (auto e : pal) entries[i++] = e;
        set_header(ctx, DALK_COLOR_TYPE_PALETTE, 8);
        ctx->xf.palette = entries;
        ctx->xf.palette_count = static_cast<uint16_t>(pal.size());
        i = 0;
        for (auto a : trns) alpha[i++] = a;
        if (trns.size() != 0) ctx->xf.palette_alpha = alpha;
        ctx->xf.trans_count = static_cast<uint16_t>(trns.size());
    }
};

bool same_entry(const dalk_palette_entry &a, const dalk_palette_entry &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

TEST(Prepare, NothingRequestedChangesNothing) {
    for (uint8_t type : {DALK_COLOR_TYPE_PALETTE, DALK_COLOR_TYPE_RGB_ALPHA}) {
        PrepContext p;
        PaletteImage img;
        img.attach(p.ctx, {{10, 20, 30}, {40, 50, 60}}, {0, 128});
        p.ctx->geom.color_type = type;
        // A file gamma by itself must not cause tables to be built: with no request bit there is
        // no work, no allocation and no change to the palette.
        p.ctx->gamma.file_gamma = 0.45455f;
        p.ctx->gamma.background = color(1, 2, 3, 4);
        const uint64_t calls = p.alloc.calls;
        ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
        EXPECT_EQ(p.alloc.calls, calls);
        EXPECT_EQ(p.ctx->transformations, 0u);
        EXPECT_TRUE(same_entry(img.entries[0], {10, 20, 30}));
        EXPECT_TRUE(same_entry(img.entries[1], {40, 50, 60}));
        expect_color(p.ctx->gamma.background, 1, 2, 3, 4);
        // The linear background is filled in even with no request, as a plain copy of the
        // background.
        expect_color(p.ctx->gamma.background_linear, 1, 2, 3, 4);
        EXPECT_EQ(p.ctx->gamma.gamma_8, nullptr);
    }
}

TEST(Prepare, ExpandedGreyBackgroundIsScaledToEightBits) {
    const struct {
        uint8_t depth;
        // Grey is multiplied by 255 / (2^depth - 1): 1 * 255, 2 * 85 = 170 and 3 * 17 = 51. Depths
        // 8 and 16 need no expansion, so 77 and 1000 stay as they are.
        uint16_t gray, expect;
    } cases[] = {{1, 1, 255}, {2, 2, 170}, {4, 3, 51}, {8, 77, 77}, {16, 1000, 1000}};
    for (const auto &c : cases) {
        PrepContext p;
        set_header(p.ctx, DALK_COLOR_TYPE_GRAY, c.depth);
        p.ctx->transformations = DALK_XF_EXPAND | DALK_XF_COMPOSITE | DALK_XF_COMPOSITE_EXPANDED;
        // The 9s must vanish: for a grey image only the grey component counts, and its scaled
        // value is copied into red, green and blue.
        p.ctx->gamma.background = color(9, 9, 9, c.gray);
        ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
        expect_color(p.ctx->gamma.background, c.expect, c.expect, c.expect, c.expect);
        expect_color(p.ctx->gamma.background_linear, c.expect, c.expect, c.expect, c.expect);
    }
    // Without the expansion itself the background stays as given.
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_GRAY, 2);
    p.ctx->transformations = DALK_XF_COMPOSITE | DALK_XF_COMPOSITE_EXPANDED;
    p.ctx->gamma.background = color(0, 0, 0, 2);
    ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
    expect_color(p.ctx->gamma.background, 0, 0, 0, 2);
}

TEST(Prepare, ExpandedPaletteBackgroundComesFromItsEntry) {
    PrepContext p;
    PaletteImage img;
    img.attach(p.ctx, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {});
    p.ctx->transformations = DALK_XF_EXPAND | DALK_XF_COMPOSITE | DALK_XF_COMPOSITE_EXPANDED;
    p.ctx->gamma.background = color(1, 1, 1, 0, 1);
    ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
    EXPECT_EQ(p.ctx->gamma.background.red, 40);
    EXPECT_EQ(p.ctx->gamma.background.green, 50);
    EXPECT_EQ(p.ctx->gamma.background.blue, 60);

    // An index beyond a short palette reads as black, never past its end.
    PrepContext q;
    // Allocated with exactly two entries, so a lookup at index 200 would leave the allocation
    // instead of landing in spare storage.
    dalk_palette_entry *pal = new dalk_palette_entry[2]{{10, 20, 30}, {40, 50, 60}};
    set_header(q.ctx, DALK_COLOR_TYPE_PALETTE, 8);
    q.ctx->xf.palette = pal;
    q.ctx->xf.palette_count = 2;
    q.ctx->transformations = DALK_XF_EXPAND | DALK_XF_COMPOSITE | DALK_XF_COMPOSITE_EXPANDED;
    q.ctx->gamma.background = color(5, 5, 5, 0, 200);
    ASSERT_TRUE(q.run([&] { prepare_read_transforms(q.ctx); }));
    EXPECT_EQ(q.ctx->gamma.background.red, 0);
    EXPECT_EQ(q.ctx->gamma.background.green, 0);
    EXPECT_EQ(q.ctx->gamma.background.blue, 0);
    delete[] pal;
}

TEST(Prepare, PaletteGammaDroppedOnlyWhenItChangesNothing) {
    const struct {
        float screen;
        std::vector<uint8_t> trns;
        bool kept;
    } cases[] = {
        {1.02f, {0, 255, 0}, false},  // product 1.02, binary alpha
        {1.02f, {0, 128}, true},      // partial alpha still needs gamma
        {1.10f, {0, 255}, true},      // a real correction
    };
    for (const auto &c : cases) {
        PrepContext p;
        PaletteImage img;
        img.attach(p.ctx, {{100, 100, 100}, {200, 10, 0}, {3, 4, 5}}, {});
        std::memcpy(img.alpha, c.trns.data(), c.trns.size());
        p.ctx->xf.palette_alpha = img.alpha;
        p.ctx->xf.trans_count = static_cast<uint16_t>(c.trns.size());
        // With a file gamma of 1 the product of the two gammas is the screen gamma itself, so the
        // cases state the product directly.
        p.ctx->gamma.file_gamma = 1.0f;
        p.ctx->gamma.screen_gamma = c.screen;
        p.ctx->transformations = DALK_XF_GAMMA;
        ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
        // Dropping the correction must clear the request bit as well as leave out the tables, so
        // later steps see that no gamma is wanted.
        EXPECT_EQ((p.ctx->transformations & DALK_XF_GAMMA) != 0, c.kept) << c.screen;
        EXPECT_EQ(p.ctx->gamma.gamma_8 != nullptr, c.kept);
        const double g = 1.0 / double(c.screen);
        // Even the small correction is visible: 200 becomes 201 at screen gamma 1.02, so an entry
        // left at 200 shows that the step was skipped.
        const uint8_t expect = static_cast<uint8_t>(c.kept ? scaled(200, 255, g) : 200);
        EXPECT_EQ(img.entries[1].red, expect);
    }
}

TEST(Prepare, PaletteCompositedWithoutGamma) {
    PrepContext p;
    PaletteImage img;
    img.attach(p.ctx, {{255, 10, 20}, {255, 100, 200}, {1, 2, 3}, {4, 5, 6}}, {0, 128, 255});
    p.ctx->transformations = DALK_XF_COMPOSITE;
    p.ctx->gamma.background = color(0, 50, 255);
    ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
    EXPECT_TRUE(same_entry(img.entries[0], {0, 50, 255}));  // alpha 0: the background
    EXPECT_EQ(img.entries[1].red, 128);                     // v = 32768
    EXPECT_EQ(img.entries[1].green, rounded_blend(100, 50, 128, 255));
    EXPECT_EQ(img.entries[1].blue, rounded_blend(200, 255, 128, 255));
    EXPECT_TRUE(same_entry(img.entries[2], {1, 2, 3}));  // opaque
    EXPECT_TRUE(same_entry(img.entries[3], {4, 5, 6}));  // beyond trans_count
    EXPECT_EQ(p.ctx->gamma.gamma_8, nullptr);
}

// Kinds of background gamma on a palette: each entry is blended in linear
// light and brought to the screen; opaque entries are only corrected.
TEST(Prepare, PaletteCompositedWithGamma) {
    // The product of these gammas is almost exactly 1, so a file-encoded value reaches the screen
    // nearly unchanged, while linear light needs an exponent of about 2.2.
    const float fg = 0.45455f, sg = 2.2f;
    const struct {
        int kind;
        float bg_gamma;
    } kinds[] = {{1, 0}, {2, 0}, {3, 1.0f}, {7, 0}};
    // 7 is not one of the three kinds; it leaves both exponents at 1, so the background is taken
    // as it stands.
    for (const auto &k : kinds) {
        PrepContext p;
        PaletteImage img;
        // Alpha 0, alpha 100 and no alpha at all give the three paths: pure background, blend in
        // linear light, and correction only.
        img.attach(p.ctx, {{200, 100, 50}, {30, 60, 90}, {250, 0, 128}}, {0, 100});
        p.ctx->gamma.file_gamma = fg;
        p.ctx->gamma.screen_gamma = sg;
        p.ctx->transformations = DALK_XF_GAMMA | DALK_XF_COMPOSITE;
        p.ctx->gamma.background = color(20, 120, 220);
        p.ctx->gamma.background_gamma_kind = static_cast<uint8_t>(k.kind);
        p.ctx->gamma.background_gamma_value = k.bg_gamma;
        ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
        const uint8_t *g8 = p.ctx->gamma.gamma_8, *to = p.ctx->gamma.gamma_8_to_linear,
                      *from = p.ctx->gamma.gamma_8_from_linear;
        ASSERT_TRUE(g8 && to && from);
        const uint32_t in[3] = {20, 120, 220};
        uint32_t back[3], lin[3];
        // This repeats the preparation's arithmetic: g takes the background to linear light and gs
        // to the screen. For kind 3 with gamma 1.0, g is 1 and gs is 1 / 2.2, about 0.455; for
        // kind 2, g is about 2.2 and gs about 1.
        for (int c = 0; c < 3; ++c) {
            double g = 1, gs = 1;
            if (k.kind == 1) g = sg;
            if (k.kind == 2) g = 1 / double(fg), gs = 1 / (double(fg) * sg);
            if (k.kind == 3) g = 1 / double(k.bg_gamma), gs = 1 / (double(k.bg_gamma) * sg);
            // Kind 2 is in the file's encoding, so it goes through the same gamma_8 table as the
            // palette. The other kinds are computed, except that an exponent within 0.05 of 1
            // keeps the value exactly.
            back[c] = k.kind == 2                ? g8[in[c]]
                      : std::fabs(gs - 1) < 0.05 ? in[c]
                                                 : scaled(in[c], 255, gs);
            lin[c] = k.kind == 2 ? to[in[c]] : scaled(in[c], 255, g);
        }
        const dalk_palette_entry e1 = {30, 60, 90}, e2 = {250, 0, 128};
        // A fully transparent entry takes the screen-encoded background directly; going through
        // linear light and back could lose a level to rounding.
        EXPECT_TRUE(
            same_entry(img.entries[0], {uint8_t(back[0]), uint8_t(back[1]), uint8_t(back[2])}))
            << "kind " << k.kind;
        const uint8_t s1[3] = {e1.red, e1.green, e1.blue};
        const uint8_t got1[3] = {img.entries[1].red, img.entries[1].green, img.entries[1].blue};
        // The blend must run on linear values: both colours go to linear light, are mixed at 100
        // of 255, and the result goes back through gamma_8_from_linear.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(got1[c], from[rounded_blend(to[s1[c]], lin[c], 100, 255)])
                << "kind " << k.kind;
        EXPECT_TRUE(same_entry(img.entries[2], {g8[e2.red], g8[e2.green], g8[e2.blue]}));
    }
}

// With no file gamma there are no tables: the palette is composited
// without gamma rather than looked up in tables that do not exist.
TEST(Prepare, PaletteWithoutFileGammaIsCompositedPlainly) {
    // The grey conversion bit is a second request that can ask for gamma tables, so it is tried as
    // well; it must not produce them without a file gamma.
    for (uint32_t extra : {0u, DALK_XF_GRAY_CONVERT_ERROR}) {
        PrepContext p;
        PaletteImage img;
        img.attach(p.ctx, {{255, 10, 20}, {255, 100, 200}, {1, 2, 3}}, {0, 128});
        p.ctx->gamma.screen_gamma = 2.2f;
        p.ctx->transformations = DALK_XF_GAMMA | DALK_XF_COMPOSITE | DALK_XF_EXPAND | extra;
        p.ctx->gamma.background = color(0, 50, 255);
        // Kind 2 would be converted by table lookup if tables existed; without them the background
        // must be used as given, in background_linear too.
        p.ctx->gamma.background_gamma_kind = 2;
        ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
        EXPECT_EQ(p.ctx->gamma.gamma_8, nullptr);
        EXPECT_TRUE(same_entry(img.entries[0], {0, 50, 255}));
        EXPECT_EQ(img.entries[1].red, 128);
        EXPECT_TRUE(same_entry(img.entries[2], {1, 2, 3}));
        expect_color(p.ctx->gamma.background_linear, 0, 50, 255, 0);
    }
    // Gamma alone on such a palette leaves it as it is.
    PrepContext p;
    PaletteImage img;
    img.attach(p.ctx, {{255, 10, 20}}, {});
    p.ctx->gamma.screen_gamma = 2.2f;
    p.ctx->transformations = DALK_XF_GAMMA;
    ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
    EXPECT_TRUE(same_entry(img.entries[0], {255, 10, 20}));
}

TEST(Prepare, PaletteGammaWithoutCompositing) {
    PrepContext p;
    PaletteImage img;
    img.attach(p.ctx, {{0, 64, 128}, {200, 255, 1}}, {});
    // The exponent is 1 / (0.45455 * 1.0), about 2.2, so entries darken: 64 becomes 12 and 200
    // becomes 149. 255 is the top of the range and stays.
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 1.0f;
    p.ctx->transformations = DALK_XF_GAMMA;
    ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
    const double g = 1.0 / double(0.45455f);
    EXPECT_EQ(img.entries[0].green, scaled(64, 255, g));
    EXPECT_EQ(img.entries[0].blue, scaled(128, 255, g));
    EXPECT_EQ(img.entries[1].red, scaled(200, 255, g));
    EXPECT_EQ(img.entries[1].green, 255);
}

TEST(Prepare, PaletteShiftedToSignificantBits) {
    PrepContext p;
    PaletteImage img;
    img.attach(p.ctx, {{0xFF, 0xFF, 0xFF}, {0x88, 0x81, 0x7F}}, {});
    p.ctx->transformations = DALK_XF_SHIFT;
    // red 5 bits; green 8 (nothing to do); blue without sBIT data is kept
    // rather than shifted to 0.
    p.ctx->xf.significant_bits = {5, 8, 0, 0, 0};
    ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
    // Red is shifted right by 8 - 5 = 3: 0xFF becomes 0x1F and 0x88 becomes 0x11. Green shifts by
    // 0.
    EXPECT_TRUE(same_entry(img.entries[0], {0x1F, 0xFF, 0xFF}));
    EXPECT_TRUE(same_entry(img.entries[1], {0x11, 0x81, 0x7F}));
}

struct BackgroundCase {
    uint8_t type, depth;
    int kind;
    float bg_gamma;
    dalk_color16 bg;
};

// Non-palette backgrounds: to linear light by g and to the output by gs,
// in the row's sample range.
TEST(Prepare, BackgroundConvertedWithGamma) {
    const float fg = 0.45455f, sg = 2.2f;
    // Kind 9 is unknown and must convert nothing. Components not given are 0 and must stay 0, as 0
    // raised to a positive exponent does.
    const BackgroundCase cases[] = {
        {DALK_COLOR_TYPE_RGB_ALPHA, 8, 1, 0, color(20, 120, 220)},
        {DALK_COLOR_TYPE_RGB_ALPHA, 8, 2, 0, color(20, 120, 220)},
        {DALK_COLOR_TYPE_RGB_ALPHA, 8, 3, 1.5f, color(20, 120, 220)},
        {DALK_COLOR_TYPE_RGB_ALPHA, 8, 9, 0, color(20, 120, 220)},
        {DALK_COLOR_TYPE_RGB_ALPHA, 16, 2, 0, color(1000, 30000, 65535)},
        {DALK_COLOR_TYPE_GRAY_ALPHA, 16, 3, 1.0f, color(0, 0, 0, 40000)},
        {DALK_COLOR_TYPE_GRAY, 4, 2, 0, color(0, 0, 0, 9)},
    };
    for (const BackgroundCase &c : cases) {
        PrepContext p;
        set_header(p.ctx, c.type, c.depth);
        p.ctx->gamma.file_gamma = fg;
        p.ctx->gamma.screen_gamma = sg;
        p.ctx->transformations = DALK_XF_GAMMA | DALK_XF_COMPOSITE;
        p.ctx->gamma.background = c.bg;
        p.ctx->gamma.background_gamma_kind = static_cast<uint8_t>(c.kind);
        p.ctx->gamma.background_gamma_value = c.bg_gamma;
        ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
        double g = 1, gs = 1;
        if (c.kind == 1) g = sg;
        if (c.kind == 2) g = 1 / double(fg), gs = 1 / (double(fg) * sg);
        if (c.kind == 3) g = 1 / double(c.bg_gamma), gs = 1 / (double(c.bg_gamma) * sg);
        // The range follows the depth, so the 4-bit grey 9 is scaled as 9 / 15: to linear light,
        // (9 / 15)^2.2 * 15 is 4.88 and rounds to 5.
        const uint32_t m = (1u << c.depth) - 1;
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " depth " << int(c.depth));
        expect_color(p.ctx->gamma.background_linear, scaled(c.bg.red, m, g),
                     scaled(c.bg.green, m, g), scaled(c.bg.blue, m, g), scaled(c.bg.gray, m, g));
        expect_color(p.ctx->gamma.background, scaled(c.bg.red, m, gs), scaled(c.bg.green, m, gs),
                     scaled(c.bg.blue, m, gs), scaled(c.bg.gray, m, gs));
    }
}

TEST(Prepare, BackgroundOfExpandedLowDepthGreyUsesEightBitRange) {
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_GRAY, 2);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 1.0f;
    p.ctx->transformations =
        DALK_XF_GAMMA | DALK_XF_COMPOSITE | DALK_XF_EXPAND | DALK_XF_COMPOSITE_EXPANDED;
    p.ctx->gamma.background = color(0, 0, 0, 2);  // 170 once expanded
    p.ctx->gamma.background_gamma_kind = 2;
    ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
    const double g = 1 / double(0.45455f);
    // Scaling to 8 bits has to come before gamma: the curve is applied to 170 of 255, not to 2 of
    // 3, and the result is copied to red, green and blue.
    EXPECT_EQ(p.ctx->gamma.background.gray, scaled(170, 255, g));
    EXPECT_EQ(p.ctx->gamma.background_linear.gray, scaled(170, 255, g));
    EXPECT_EQ(p.ctx->gamma.background.red, p.ctx->gamma.background.gray);
}

// No screen gamma: the output stays in the file's encoding (gamma_8 is the
// identity), and so does the background.
TEST(Prepare, BackgroundWithoutScreenGammaStaysInFileEncoding) {
    // With no screen gamma the screen's encoding is the file's, so kinds 1 and 2 must give the
    // same result.
    for (int kind : {1, 2}) {
        PrepContext p;
        set_header(p.ctx, DALK_COLOR_TYPE_RGB_ALPHA, 8);
        p.ctx->gamma.file_gamma = 0.45455f;
        // No DALK_XF_GAMMA bit here; the grey conversion alone still needs linear light, so
        // background_linear is converted although the output background is not.
        p.ctx->transformations = DALK_XF_COMPOSITE | DALK_XF_GRAY_CONVERT_WARN;
        p.ctx->gamma.background = color(20, 120, 220);
        p.ctx->gamma.background_gamma_kind = static_cast<uint8_t>(kind);
        ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
        const double g = 1 / double(0.45455f);
        expect_color(p.ctx->gamma.background, 20, 120, 220, 0);
        expect_color(p.ctx->gamma.background_linear, scaled(20, 255, g), scaled(120, 255, g),
                     scaled(220, 255, g), 0);
    }
    // A unique background gamma of 0 converts nothing.
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_RGB_ALPHA, 8);
    p.ctx->gamma.file_gamma = 0.45455f;
    p.ctx->gamma.screen_gamma = 2.2f;
    p.ctx->transformations = DALK_XF_COMPOSITE | DALK_XF_GAMMA;
    p.ctx->gamma.background = color(20, 120, 220);
    // The gamma value is left at 0, which has no usable reciprocal (1 / 0), so both exponents have
    // to be treated as 1.
    p.ctx->gamma.background_gamma_kind = 3;
    ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
    expect_color(p.ctx->gamma.background, 20, 120, 220, 0);
    expect_color(p.ctx->gamma.background_linear, 20, 120, 220, 0);
}

// Every palette step, with gamma and without, over a palette allocated to
// exactly `entries` entries (none: null) and an alpha table of exactly
// `alphas` entries while trans_count claims more: nothing outside either is
// read or written (ASan), and the entries that exist are still processed.
TEST(Prepare, PaletteStepsStayInsideTheirTables) {
    const uint32_t requests[] = {
        DALK_XF_COMPOSITE,
        DALK_XF_COMPOSITE | DALK_XF_GAMMA,
        DALK_XF_GAMMA,
        DALK_XF_GAMMA | DALK_XF_GRAY_CONVERT_WARN | DALK_XF_EXPAND,
        DALK_XF_COMPOSITE | DALK_XF_GAMMA | DALK_XF_GRAY_CONVERT_WARN | DALK_XF_EXPAND,
        DALK_XF_SHIFT | DALK_XF_EXPAND | DALK_XF_COMPOSITE | DALK_XF_COMPOSITE_EXPANDED,
    };
    for (uint32_t xf : requests) {
        for (uint32_t entries : {0u, 2u}) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << xf << std::dec << " entries " << entries);
            PrepContext p;
            set_header(p.ctx, DALK_COLOR_TYPE_PALETTE, 8);
            // Exact heap sizes let ASan catch an access one entry past the end, which a fixed
            // 256-entry array would hide.
            auto *pal = entries ? static_cast<dalk_palette_entry *>(
                                      std::malloc(entries * sizeof(dalk_palette_entry)))
                                : nullptr;
            auto *alpha = static_cast<uint8_t *>(std::malloc(3));
            for (uint32_t i = 0; i < entries; ++i) pal[i] = {200, 100, 50};
            std::memset(alpha, 0, 3);  // fully transparent: compositing shows
            p.ctx->xf.palette = pal;
            // With a null palette the count still says 5, so the pointer itself must be tested
            // before any entry is touched.
            p.ctx->xf.palette_count = 5;  // more than exist, as a stale count would be
            if (pal != nullptr) p.ctx->xf.palette_count = static_cast<uint16_t>(entries);
            p.ctx->xf.palette_alpha = alpha;
            // With 2 entries and 3 alphas, a loop bounded by trans_count alone would write a third
            // entry that does not exist.
            p.ctx->xf.trans_count = 3;  // longer than the palette
            p.ctx->gamma.file_gamma = 0.45455f;
            p.ctx->gamma.screen_gamma = 1.8f;
            p.ctx->xf.significant_bits = {5, 5, 5, 0, 0};
            p.ctx->gamma.background = {200, 7, 8, 9, 0};  // index beyond the palette
            p.ctx->gamma.background_gamma_kind = DALK_BG_GAMMA_FILE;
            p.ctx->transformations = xf;
            EXPECT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
            if (pal != nullptr && (xf & DALK_XF_COMPOSITE)) {
                // The entries that exist were composited (alpha 0): they
                // took a background that is no longer the stored colour.
                EXPECT_FALSE(pal[0].red == 200 && pal[0].green == 100) << int(pal[0].red);
            }
            // The context lives until the end of the loop body, so its pointers are cleared before
            // the tables are freed.
            p.ctx->xf.palette = nullptr;
            p.ctx->xf.palette_alpha = nullptr;
            std::free(pal);
            std::free(alpha);
        }
    }
}

// A background given to a palette image with components above 255 is taken
// by its low byte, as 8-bit rows take it, for every gamma kind; it never
// indexes the 256-entry tables beyond their end.
TEST(Prepare, WideBackgroundOfPaletteImageUsesItsLowByte) {
    for (int kind : {DALK_BG_GAMMA_SCREEN, DALK_BG_GAMMA_FILE, DALK_BG_GAMMA_UNIQUE}) {
        for (bool gamma : {false, true}) {
            dalk_palette_entry got[2][3];
            // Pass 0 gives the background in 8 bits and pass 1 gives the same low bytes under a
            // high byte; the first serves as reference for the second.
            for (int wide = 0; wide < 2; ++wide) {
                PrepContext p;
                dalk_palette_entry pal[256] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
                uint8_t alpha[256];
                std::memset(alpha, 255, sizeof alpha);
                // Alphas 0 and 100 and an opaque third entry make the palette show the background
                // pure, blended and not at all.
                alpha[0] = 0;
                alpha[1] = 100;
                set_header(p.ctx, DALK_COLOR_TYPE_PALETTE, 8);
                p.ctx->xf.palette = pal;
                p.ctx->xf.palette_count = 3;
                p.ctx->xf.palette_alpha = alpha;
                p.ctx->xf.trans_count = 2;
                if (gamma) {
                    p.ctx->gamma.file_gamma = 0.45455f;
                    p.ctx->gamma.screen_gamma = 2.2f;
                }
                p.ctx->transformations = DALK_XF_COMPOSITE | (gamma ? DALK_XF_GAMMA : 0);
                // 0xAB00 | 0x12 is 0xAB12: its low byte is 0x12, but as a table index it would be
                // 43794, far beyond 256 entries.
                const uint16_t hi = wide ? 0xAB00 : 0;
                p.ctx->gamma.background.red = hi | 0x12;
                p.ctx->gamma.background.green = hi | 0x34;
                p.ctx->gamma.background.blue = hi | 0xFE;
                p.ctx->gamma.background_gamma_kind = static_cast<uint8_t>(kind);
                p.ctx->gamma.background_gamma_value = 1.3f;
                ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
                std::memcpy(got[wide], pal, sizeof got[wide]);
                // pal and alpha are destroyed before p, being declared after it, so the context
                // must let go of them first.
                p.ctx->xf.palette = nullptr;
                p.ctx->xf.palette_alpha = nullptr;
            }
            EXPECT_EQ(0, std::memcmp(got[0], got[1], sizeof got[0]))
                << "kind " << kind << " gamma " << gamma;
        }
    }
}

}  // namespace
