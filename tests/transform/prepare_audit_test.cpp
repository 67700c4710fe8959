// Preparation against the bounds of what it is given (palettes shorter than
// their tRNS, no palette at all, backgrounds wider than a palette entry) and
// the 16-bit tables inverted for 8-bit output, entry by entry.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "prep_context.hpp"

using namespace dalk;
using xform2_test::PrepContext;
using xform2_test::set_header;

namespace {

// Every palette step, with gamma and without, over a palette allocated to
// exactly `entries` entries (none: null) and an alpha table of exactly
// `alphas` entries while trans_count claims more: nothing outside either is
// read or written (ASan), and the entries that exist are still processed.
TEST(PrepareAudit, PaletteStepsStayInsideTheirTables) {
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
            auto *pal = entries ? static_cast<dalk_palette_entry *>(
                                      std::malloc(entries * sizeof(dalk_palette_entry)))
                                : nullptr;
            auto *alpha = static_cast<uint8_t *>(std::malloc(3));
            for (uint32_t i = 0; i < entries; ++i) pal[i] = {200, 100, 50};
            std::memset(alpha, 0, 3);  // fully transparent: compositing shows
            p.ctx->xf.palette = pal;
            p.ctx->xf.palette_count = 5;  // more than exist, as a stale count would be
            if (pal != nullptr) p.ctx->xf.palette_count = static_cast<uint16_t>(entries);
            p.ctx->xf.palette_alpha = alpha;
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
TEST(PrepareAudit, WideBackgroundOfPaletteImageUsesItsLowByte) {
    for (int kind : {DALK_BG_GAMMA_SCREEN, DALK_BG_GAMMA_FILE, DALK_BG_GAMMA_UNIQUE}) {
        for (bool gamma : {false, true}) {
            dalk_palette_entry got[2][3];
            for (int wide = 0; wide < 2; ++wide) {
                PrepContext p;
                dalk_palette_entry pal[256] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
                uint8_t alpha[256];
                std::memset(alpha, 255, sizeof alpha);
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
                const uint16_t hi = wide ? 0xAB00 : 0;
                p.ctx->gamma.background.red = hi | 0x12;
                p.ctx->gamma.background.green = hi | 0x34;
                p.ctx->gamma.background.blue = hi | 0xFE;
                p.ctx->gamma.background_gamma_kind = static_cast<uint8_t>(kind);
                p.ctx->gamma.background_gamma_value = 1.3f;
                ASSERT_TRUE(p.run([&] { prepare_read_transforms(p.ctx); }));
                std::memcpy(got[wide], pal, sizeof got[wide]);
                p.ctx->xf.palette = nullptr;
                p.ctx->xf.palette_alpha = nullptr;
            }
            EXPECT_EQ(0, std::memcmp(got[0], got[1], sizeof got[0]))
                << "kind " << kind << " gamma " << gamma;
        }
    }
}

// Reduced or composited 16-bit output: the table is the inversion of the 8-bit
// output levels, entry k (the sample shifted right by gamma_16_shift) taking
// the first level i whose bound trunc(((i + 0.5) / 256)^e * total) reaches k,
// and 65535 past the last bound; checked for every sample on real curves.
TEST(GammaTablesAudit, InvertedEntriesAreTheFirstLevelReachingThem) {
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

}  // namespace
