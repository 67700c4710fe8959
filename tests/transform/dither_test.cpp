// dalk_set_dither (histogram and merge reductions, full lookup, unsafe
// arguments, failing allocations) and dither_row.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "prep_context.hpp"

using namespace dalk;
using xform2_test::PrepContext;
using xform2_test::set_header;

namespace {

int distance(const dalk_palette_entry &a, const dalk_palette_entry &b) {
    return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}
bool same(const dalk_palette_entry &a, const dalk_palette_entry &b) {
    return distance(a, b) == 0;
}

int nearest(const std::vector<dalk_palette_entry> &pal, int count, const dalk_palette_entry &c) {
    int best = 0;
    for (int k = 1; k < count; ++k)
        if (distance(pal[k], c) < distance(pal[best], c)) best = k;
    return best;
}

std::vector<uint8_t> remap_of(const dalk_struct *ctx) {
    return std::vector<uint8_t>(ctx->dither.index_remap, ctx->dither.index_remap + 256);
}

TEST(Dither, NoReductionGivesIdentityRemap) {
    PrepContext p;
    set_header(p.ctx, DALK_COLOR_TYPE_PALETTE, 8);
    std::vector<dalk_palette_entry> pal = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 3, 3, nullptr, 0); }));
    EXPECT_TRUE(p.ctx->transformations & DALK_XF_DITHER);
    std::vector<uint8_t> remap = remap_of(p.ctx);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(remap[i], i);
    // Indices beyond the palette land inside it.
    for (int i = 3; i < 256; ++i) ASSERT_EQ(remap[i], 0);
    EXPECT_EQ(p.ctx->xf.palette, nullptr);  // no palette yet: the caller's is not kept
    EXPECT_EQ(p.ctx->xf.palette_count, 3);
    EXPECT_EQ(p.ctx->dither.rgb_to_index, nullptr);
    EXPECT_TRUE(same(pal[1], {4, 5, 6}));
}

TEST(Dither, HistogramReductionKeepsTheMostFrequent) {
    PrepContext p;
    dalk_palette_entry own[256] = {};
    set_header(p.ctx, DALK_COLOR_TYPE_PALETTE, 8);
    p.ctx->xf.palette = own;  // the image's own palette is kept
    p.ctx->xf.palette_count = 256;
    const dalk_palette_entry c0 = {10, 10, 10}, c1 = {200, 0, 0}, c2 = {0, 0, 200},
                             c3 = {190, 10, 5};
    std::vector<dalk_palette_entry> pal = {c0, c1, c2, c3};
    const uint16_t hist[4] = {5, 9, 9, 1};
    ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 4, 2, hist, 0); }));
    // Colours 1 and 2 stay; 2 lay outside the kept slots and swapped with 0.
    EXPECT_TRUE(same(pal[0], c2));
    EXPECT_TRUE(same(pal[1], c1));
    std::vector<uint8_t> remap = remap_of(p.ctx);
    EXPECT_EQ(remap[1], 1);
    EXPECT_EQ(remap[2], 0);
    EXPECT_EQ(remap[0], nearest(pal, 2, c0));  // a tie at 210: slot 0
    EXPECT_EQ(remap[3], 1);                    // nearest to red
    EXPECT_EQ(p.ctx->xf.palette, own);
    EXPECT_EQ(p.ctx->xf.palette_count, 256);  // and its count: another array was reduced
    EXPECT_EQ(p.ctx->dither.popularity_order, nullptr);

    // With the full lookup the kept colour is copied, not exchanged.
    PrepContext q;
    std::vector<dalk_palette_entry> pal2 = {c0, c1, c2, c3};
    ASSERT_TRUE(q.run([&] { dalk_set_dither(q.ctx, pal2.data(), 4, 2, hist, 1); }));
    EXPECT_TRUE(same(pal2[0], c2));
    EXPECT_TRUE(same(pal2[1], c1));
    EXPECT_TRUE(same(pal2[2], c2));
    EXPECT_EQ(q.ctx->dither.index_remap, nullptr);
    ASSERT_NE(q.ctx->dither.rgb_to_index, nullptr);
    EXPECT_EQ(q.ctx->dither.rgb_to_index[(200 >> 3) << 10], 1);
    EXPECT_EQ(q.ctx->dither.rgb_to_index[200 >> 3], 0);
}

TEST(Dither, MergeReductionWorkedExample) {
    PrepContext p;
    std::vector<dalk_palette_entry> pal = {{0, 0, 0}, {10, 10, 10}, {255, 255, 255}};
    ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 3, 2, nullptr, 0); }));
    // n = 3 is odd: entry 0 merges into entry 1, white moves into slot 0.
    EXPECT_TRUE(same(pal[0], {255, 255, 255}));
    EXPECT_TRUE(same(pal[1], {10, 10, 10}));
    std::vector<uint8_t> remap = remap_of(p.ctx);
    EXPECT_EQ(remap[0], 1);
    EXPECT_EQ(remap[1], 1);
    EXPECT_EQ(remap[2], 0);
    EXPECT_EQ(p.ctx->xf.palette_count, 2);
    EXPECT_EQ(p.ctx->dither.entry_slot, nullptr);
    EXPECT_EQ(p.ctx->dither.slot_entry, nullptr);
}

TEST(Dither, MergeCycleWithoutPartnerForTheFirstEntry) {
    PrepContext p;
    // Entry 0 has no partner within 96, so the first cycle records nothing
    // although entries 1 and 2 are close; at limit 192 it pairs with 3.
    std::vector<dalk_palette_entry> pal = {
        {0, 0, 0}, {200, 200, 200}, {205, 205, 205}, {50, 50, 50}};
    const uint64_t before = p.alloc.calls;
    ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 4, 3, nullptr, 0); }));
    // remap, entry_slot, slot_entry, and the records (0, 3) and (1, 2).
    EXPECT_EQ(p.alloc.calls - before, 5u);
    // Closest first: (1, 2) at 15. n = 4 is even: entry 2 merges into 1 and
    // the last colour moves into its slot.
    EXPECT_TRUE(same(pal[0], {0, 0, 0}));
    EXPECT_TRUE(same(pal[1], {200, 200, 200}));
    EXPECT_TRUE(same(pal[2], {50, 50, 50}));
    std::vector<uint8_t> remap = remap_of(p.ctx);
    EXPECT_EQ(remap[0], 0);
    EXPECT_EQ(remap[1], 1);
    EXPECT_EQ(remap[2], 1);
    EXPECT_EQ(remap[3], 2);
    EXPECT_EQ(p.ctx->xf.palette_count, 3);
}

// A larger merge: whatever the order of merges, every old index must land
// on a live slot, and the colours of the slots must be incoming colours.
TEST(Dither, MergeReductionKeepsTheRemapConsistent) {
    for (int max : {1, 7, 64, 200}) {
        PrepContext p;
        std::vector<dalk_palette_entry> pal(256), orig;
        for (int i = 0; i < 256; ++i)
            pal[i] = {uint8_t(i * 53), uint8_t(i * 29 + 7), uint8_t((i * i) & 0xFF)};
        orig = pal;
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 256, max, nullptr, 0); }));
        EXPECT_EQ(p.ctx->xf.palette_count, max);
        std::vector<uint8_t> remap = remap_of(p.ctx);
        for (int e = 0; e < 256; ++e) {
            ASSERT_LT(remap[e], max);
            // An entry maps to a slot holding some incoming colour; entries
            // that survived map to their own colour.
            bool found = false;
            for (const auto &o : orig) found |= same(o, pal[remap[e]]);
            ASSERT_TRUE(found);
        }
        int kept_own = 0;
        for (int e = 0; e < 256; ++e) kept_own += same(orig[e], pal[remap[e]]);
        EXPECT_GE(kept_own, max);
        p.destroy();
        EXPECT_EQ(p.alloc.live, 0);  // every pair record was released
    }
}

// Pair records that can never be had: the reduction still ends, reaches
// max_colors, and warns.
TEST(Dither, MergeEndsWhenRecordsCannotBeAllocated) {
    for (bool full : {false, true}) {
        PrepContext p;
        std::vector<dalk_palette_entry> pal(40);
        for (int i = 0; i < 40; ++i) pal[i] = {uint8_t(i * 6), uint8_t(255 - i * 6), uint8_t(i)};
        // remap (without the full lookup), entry_slot and slot_entry succeed.
        p.fail_from_next(full ? 3 : 4, true);
        bool done = p.run([&] { dalk_set_dither(p.ctx, pal.data(), 40, 8, nullptr, full); });
        if (full) {
            // The full lookup's own tables then fail too: a plain error.
            EXPECT_FALSE(done);
            EXPECT_EQ(p.rep.errors, std::vector<std::string>{"Out of Memory!"});
        } else {
            ASSERT_TRUE(done);
            EXPECT_EQ(p.ctx->xf.palette_count, 8);
            std::vector<uint8_t> remap = remap_of(p.ctx);
            for (int e = 0; e < 256; ++e) ASSERT_LT(remap[e], 8);
            for (int i = 0; i < 8; ++i)
                for (int j = i + 1; j < 8; ++j) EXPECT_FALSE(same(pal[i], pal[j]));
        }
        EXPECT_TRUE(p.rep.has_warning("Out of Memory!"));
        EXPECT_EQ(p.rep.warnings.size(), 8u);  // one per cycle, limits 96 to 768
        EXPECT_EQ(p.ctx->dither.entry_slot, nullptr);
        p.destroy();
        EXPECT_EQ(p.alloc.live, 0);
    }
}

// A failure in a middle cycle only postpones the merging to the next one.
TEST(Dither, MergeSurvivesOneFailedRecord) {
    PrepContext p;
    std::vector<dalk_palette_entry> pal = {{0, 0, 0}, {10, 10, 10}, {255, 255, 255}};
    p.fail_from_next(4);  // the first record
    ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 3, 2, nullptr, 0); }));
    EXPECT_EQ(p.rep.warnings.size(), 1u);
    EXPECT_TRUE(same(pal[0], {255, 255, 255}));
    EXPECT_EQ(remap_of(p.ctx)[0], 1);
    p.destroy();
    EXPECT_EQ(p.alloc.live, 0);
}

TEST(Dither, FailingTableAllocationsLeakNothing) {
    for (int variant = 0; variant < 3; ++variant) {
        for (uint64_t n = 1; n <= 4; ++n) {
            PrepContext p;
            std::vector<dalk_palette_entry> pal = {{0, 0, 0}, {10, 10, 10}, {255, 255, 255}};
            const uint16_t hist[3] = {1, 2, 3};
            p.fail_from_next(n);
            p.run([&] {
                dalk_set_dither(p.ctx, pal.data(), 3, 2, variant == 1 ? hist : nullptr,
                                variant == 2);
            });
            p.destroy();
            EXPECT_EQ(p.alloc.live, 0) << "variant " << variant << " failing " << n;
        }
    }
}

TEST(Dither, FullLookupWorkedExample) {
    PrepContext p;
    std::vector<dalk_palette_entry> pal = {{0, 0, 0}, {255, 0, 0}};
    ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 2, 2, nullptr, 1); }));
    const uint8_t *t = p.ctx->dither.rgb_to_index;
    ASSERT_NE(t, nullptr);
    auto cell = [](int r, int g, int b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); };
    EXPECT_EQ(t[cell(255, 0, 0)], 1);
    EXPECT_EQ(t[cell(100, 0, 0)], 0);  // 24 against 38
    EXPECT_EQ(t[cell(128, 0, 0)], 1);  // 32 against 30
    EXPECT_EQ(p.ctx->dither.index_remap, nullptr);
}

TEST(Dither, FullLookupIsTheNearestEntry) {
    PrepContext p;
    std::vector<dalk_palette_entry> pal;
    for (int i = 0; i < 27; ++i)
        pal.push_back({uint8_t((i % 3) * 120), uint8_t((i / 3 % 3) * 127), uint8_t((i / 9) * 99)});
    ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 27, 256, nullptr, 1); }));
    const uint8_t *t = p.ctx->dither.rgb_to_index;
    for (int c = 0; c < 32768; c += 37) {
        const int R = c >> 10, G = (c >> 5) & 31, B = c & 31;
        int best = 0, best_d = 1 << 30;
        for (int i = 0; i < 27; ++i) {
            int dr = std::abs(R - (pal[i].red >> 3)), dg = std::abs(G - (pal[i].green >> 3)),
                db = std::abs(B - (pal[i].blue >> 3));
            int d = std::max({dr, dg, db}) + dr + dg + db;
            if (d < best_d) best_d = d, best = i;
        }
        ASSERT_EQ(t[c], best) << c;
    }
}

TEST(Dither, UnsafeArguments) {
    {
        // More than 256 entries: only the first 256 take part.
        PrepContext p;
        std::vector<dalk_palette_entry> pal(300, {1, 2, 3});
        std::vector<uint16_t> hist(300, 1);
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 300, 300, hist.data(), 0); }));
        EXPECT_EQ(p.ctx->xf.palette_count, 256);
        EXPECT_EQ(p.rep.warnings.size(), 1u);
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 300, 16, hist.data(), 0); }));
        EXPECT_EQ(p.ctx->xf.palette_count, 16);
        for (uint8_t v : remap_of(p.ctx)) ASSERT_LT(v, 16);
    }
    {
        // No palette, or none of it: nothing is requested.
        PrepContext p;
        std::vector<dalk_palette_entry> pal(4);
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, nullptr, 4, 2, nullptr, 1); }));
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 0, 2, nullptr, 1); }));
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), -3, 2, nullptr, 0); }));
        EXPECT_EQ(p.ctx->transformations & DALK_XF_DITHER, 0u);
        EXPECT_EQ(p.ctx->dither.rgb_to_index, nullptr);
        EXPECT_EQ(p.ctx->dither.index_remap, nullptr);
        EXPECT_EQ(p.rep.warnings.size(), 3u);
    }
    {
        // max_colors 0 or negative reduces to one colour.
        PrepContext p;
        std::vector<dalk_palette_entry> pal = {{0, 0, 0}, {9, 9, 9}, {99, 99, 99}};
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 3, -1, nullptr, 0); }));
        EXPECT_EQ(p.ctx->xf.palette_count, 1);
        for (uint8_t v : remap_of(p.ctx)) ASSERT_EQ(v, 0);
    }
    {
        // A repeated request replaces the earlier tables.
        PrepContext p;
        std::vector<dalk_palette_entry> pal = {{0, 0, 0}, {9, 9, 9}};
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 2, 2, nullptr, 0); }));
        ASSERT_TRUE(p.run([&] { dalk_set_dither(p.ctx, pal.data(), 2, 2, nullptr, 1); }));
        EXPECT_EQ(p.ctx->dither.index_remap, nullptr);
        EXPECT_NE(p.ctx->dither.rgb_to_index, nullptr);
        p.destroy();
        EXPECT_EQ(p.alloc.live, 0);
    }
}

// ---- dither_row --------------------------------------------------------------

TEST(DitherRow, ColourRowsBecomeIndices) {
    std::vector<uint8_t> lookup(32768);
    for (int c = 0; c < 32768; ++c) lookup[c] = uint8_t(c * 7 + (c >> 8));
    auto cell = [](int r, int g, int b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); };
    for (uint8_t type : {DALK_COLOR_TYPE_RGB, DALK_COLOR_TYPE_RGB_ALPHA}) {
        const uint32_t ch = type == DALK_COLOR_TYPE_RGB ? 3 : 4;
        std::vector<uint8_t> row, expect;
        for (int i = 0; i < 50; ++i) {
            uint8_t r = uint8_t(i * 5), g = uint8_t(255 - i * 3), b = uint8_t(i * 91);
            row.insert(row.end(), {r, g, b});
            if (ch == 4) row.push_back(uint8_t(i));
            expect.push_back(lookup[cell(r, g, b)]);
        }
        dalk_row_info ri{50, 50 * ch, type, 8, uint8_t(ch), uint8_t(8 * ch)};
        dither_row(&ri, row.data(), lookup.data(), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 50), expect);
        EXPECT_EQ(ri.color_type, DALK_COLOR_TYPE_PALETTE);
        EXPECT_EQ(ri.channels, 1);
        EXPECT_EQ(ri.pixel_depth, 8);
        EXPECT_EQ(ri.rowbytes, 50u);
    }
}

TEST(DitherRow, PaletteRowsRemappedOthersUnchanged) {
    uint8_t remap[256];
    for (int i = 0; i < 256; ++i) remap[i] = uint8_t(i % 3);
    std::vector<uint8_t> lookup(32768, 5);

    std::vector<uint8_t> row8 = {0, 1, 2, 3, 4, 255};
    dalk_row_info ri{6, 6, DALK_COLOR_TYPE_PALETTE, 8, 1, 8};
    dither_row(&ri, row8.data(), lookup.data(), remap);
    EXPECT_EQ(row8, (std::vector<uint8_t>{0, 1, 2, 0, 1, 0}));
    EXPECT_EQ(ri.rowbytes, 6u);

    // Below 8 bits each field is remapped; the padding stays.
    std::vector<uint8_t> row2 = {0x1B, 0xE4, 0x0F};  // 2 bits, width 9: 0 1 2 3 | 3 2 1 0 | 0
    dalk_row_info ri2{9, 3, DALK_COLOR_TYPE_PALETTE, 2, 1, 2};
    dither_row(&ri2, row2.data(), nullptr, remap);
    EXPECT_EQ(row2, (std::vector<uint8_t>{0x18, 0x24, 0x0F}));
    std::vector<uint8_t> row4 = {0x45, 0xF0};  // 4 bits, width 3: 4 5 15 | pad
    dalk_row_info ri4{3, 2, DALK_COLOR_TYPE_PALETTE, 4, 1, 4};
    dither_row(&ri4, row4.data(), nullptr, remap);
    EXPECT_EQ(row4, (std::vector<uint8_t>{0x12, 0x00}));

    // 16-bit colour, 8-bit colour without the lookup, grey: unchanged.
    std::vector<uint8_t> row16(12, 0x40);
    dalk_row_info r16{2, 12, DALK_COLOR_TYPE_RGB, 16, 3, 48};
    dither_row(&r16, row16.data(), lookup.data(), remap);
    EXPECT_EQ(row16, std::vector<uint8_t>(12, 0x40));
    EXPECT_EQ(r16.color_type, DALK_COLOR_TYPE_RGB);
    std::vector<uint8_t> rgb = {1, 2, 3};
    dalk_row_info r8{1, 3, DALK_COLOR_TYPE_RGB, 8, 3, 24};
    dither_row(&r8, rgb.data(), nullptr, remap);
    EXPECT_EQ(r8.color_type, DALK_COLOR_TYPE_RGB);
    std::vector<uint8_t> gray = {7, 8};
    dalk_row_info rg{2, 2, DALK_COLOR_TYPE_GRAY, 8, 1, 8};
    dither_row(&rg, gray.data(), lookup.data(), remap);
    EXPECT_EQ(gray, (std::vector<uint8_t>{7, 8}));
}

}  // namespace
