// Filter candidates, the sum of magnitudes, the choice of filter per row
// (unweighted and weighted) and the filter settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kernel_levels.hpp"
#include "row_harness.hpp"

namespace {

using write2_test::Bytes;
using write2_test::filter_row;
using write2_test::magnitude_sum;
using write2_test::random_bytes;
using write2_test::RowWriter;
using write2_test::split_rows;

// ---- kernels ------------------------------------------------------------------

TEST(FilterKernels, CandidatesMatchTheFilterDefinitionsOnAnyRange) {
    // Each kernel level is compared with filter_row, a plain reference, so every level has to
    // agree byte for byte with the definition and therefore with every other level.
    const auto levels = dalk_test::kernel_levels();
    std::mt19937 rng(7);
    // The lengths fall on both sides of 16 and also below bpp. With n 2 and bpp 8, no byte has a
    // left neighbour, so a kernel that steps a whole pixel or block at a time must handle a row
    // that ends first.
    for (uint32_t n : {1u, 2u, 7u, 16u, 17u, 33u, 64u, 100u, 1000u}) {
        for (uint32_t bpp = 1; bpp <= 8; ++bpp) {
            // Small values make the Paeth comparisons tie often.
            Bytes x = random_bytes(rng, n, n % 2 ? 255 : 3),
                  p = random_bytes(rng, n, n % 2 ? 255 : 3);
            // The bounds are inclusive, so a cut can land on n and the range can reach the end of
            // the row. Equal cuts give an empty range, for which the kernel must write nothing.
            std::uniform_int_distribution<uint32_t> cut(0, n);
            uint32_t a = cut(rng), b = cut(rng);
            if (a > b) std::swap(a, b);
            for (int type = 1; type <= 4; ++type) {
                Bytes want = filter_row(type, x, p, bpp);
                for (const auto &level : levels) {
                    // The table has no entry for None, so filter type 1 (Sub) sits at index 0 and
                    // type 4 (Paeth) at index 3.
                    const dalk::filter_candidate_fn fn = level.k.candidate[type - 1];
                    Bytes whole(n, 0xee), part(n, 0xee);
                    // Whole row, and a sub-range (the rest must stay untouched).
                    fn(x.data(), p.data(), whole.data(), 0, n, bpp);
                    EXPECT_EQ(whole, want)
                        << level.name << " type " << type << " n " << n << " bpp " << bpp;
                    // The kernel gets the full row pointers with absolute bounds. Output i
                    // therefore goes to index i, not i - a, and a byte at a still reads its left
                    // neighbour from before a.
                    fn(x.data(), p.data(), part.data(), a, b, bpp);
                    for (uint32_t i = 0; i < n; ++i)
                        ASSERT_EQ(part[i], i >= a && i < b ? want[i] : 0xee)
                            << level.name << " type " << type << " n " << n << " bpp " << bpp
                            << " i " << i;
                }
            }
        }
    }
}

// A kernel may stop early. It owes the exact sum only while that sum is within the limit; beyond
// it, any value above the limit will do, since a caller only needs to know that the candidate has
// lost.
TEST(FilterKernels, SumOfMagnitudesIsExactUpToTheLimit) {
    const auto levels = dalk_test::kernel_levels();
    std::mt19937 rng(11);
    for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 257u, 1000u, 5000u}) {
        Bytes row = random_bytes(rng, n);
        // A filtered byte counts as a signed value, and 0x80 is the one whose magnitude, 128, does
        // not fit a signed byte. Random short rows could miss it, so it is planted here; the guard
        // keeps indices 1 to 3 inside the row.
        if (n > 3) row[1] = 0x80, row[2] = 0x7f, row[3] = 0x81;  // 128, 127, 127
        const uint32_t exact = magnitude_sum(row);
        // With an exact sum of 100 the limits are 0, 50, 99, 100, 101 and the largest one: the
        // first three must be exceeded and the rest must return 100. The test for zero keeps exact
        // - 1 from wrapping on an empty row.
        for (uint32_t limit :
             {0u, exact / 2, exact ? exact - 1 : 0u, exact, exact + 1, 0x7fffffffu}) {
            for (const auto &level : levels) {
                uint32_t got = level.k.sum_abs(row.data(), n, limit);
                if (exact <= limit)
                    EXPECT_EQ(got, exact) << level.name << " n " << n << " limit " << limit;
                else
                    EXPECT_GT(got, limit) << level.name << " n " << n << " limit " << limit;
            }
        }
    }
}

// ---- the choice of filter ------------------------------------------------------

// The five candidates of a row, the winner by the unweighted rule (smallest
// sum among the enabled filters, ties to the earlier filter).
int reference_choice(const Bytes &x, const Bytes &p, uint32_t bpp, int mask) {
    // -1 means that no enabled filter has been measured yet, and it is also the result for a mask
    // that enables none of the five.
    int best = -1;
    uint32_t best_sum = 0;
    for (int t = 0; t <= 4; ++t) {
        // The mask bits run in filter type order starting at None. For 0x28, t = 0 tests 0x08 and
        // t = 2 tests 0x20, so None and Up are measured.
        if (!(mask & (DALK_FILTER_NONE << t))) continue;
        uint32_t s = magnitude_sum(filter_row(t, x, p, bpp));
        // The strict comparison settles ties: an equal later sum does not replace the earlier
        // filter.
        if (best < 0 || s < best_sum) best = t, best_sum = s;
    }
    return best;
}

// Writes the rows and returns the filter type of each written row, checking
// that every written row is that filter applied to the raw row.
std::vector<int> written_types(RowWriter &w, const std::vector<Bytes> &rows, uint32_t bpp) {
    // A failed write gives an empty list, which cannot match a caller's non-empty expectation. The
    // rows must not be empty and must share one length, because rows[0] sets the size used to
    // split the output.
    for (const Bytes &r : rows)
        if (!w.row(r)) return {};
    std::vector<int> types;
    // The first row has no row above it and is filtered against zeros.
    Bytes prev(rows[0].size(), 0);
    auto out = split_rows(w.filtered(), rows[0].size());
    EXPECT_EQ(out.size(), rows.size());
    // The size check above does not stop the function, so the loop is bounded by both lists.
    for (size_t i = 0; i < out.size() && i < rows.size(); ++i) {
        // Each written row starts with its filter type byte, followed by the filtered data.
        int t = out[i][0];
        types.push_back(t);
        EXPECT_EQ(Bytes(out[i].begin() + 1, out[i].end()), filter_row(t, rows[i], prev, bpp))
            << "row " << i;
        // Filters predict from the raw row above, so the raw row is carried forward and not the
        // filtered bytes.
        prev = rows[i];
    }
    return types;
}

// Expected types are computed row by row from the raw data before the writer sees it, then
// compared with the type bytes it wrote. A wrong choice and a wrongly filtered row thus fail in
// separate checks.
TEST(ChooseRowFilter, UnweightedChoiceIsTheSmallestSumWithTiesToTheEarlierFilter) {
    std::mt19937 rng(3);
    const int masks[] = {DALK_FILTER_ALL, DALK_FILTER_NONE | DALK_FILTER_UP,
                         DALK_FILTER_SUB | DALK_FILTER_PAETH, DALK_FILTER_AVERAGE | DALK_FILTER_UP,
                         DALK_FILTER_NONE | DALK_FILTER_SUB | DALK_FILTER_AVERAGE};
    // bpp is the number of bytes in a pixel and has to agree with depth and color: four 16-bit
    // channels make 8.
    struct Format {
        int depth, color;
        uint32_t bpp;
    } const formats[] = {{8, DALK_COLOR_TYPE_GRAY, 1},
                         {8, DALK_COLOR_TYPE_RGB, 3},
                         {16, DALK_COLOR_TYPE_RGB_ALPHA, 8}};
    for (int mask : masks) {
        for (const Format &f : formats) {
            // At width 1 the row is a single pixel with nothing to its left, so Sub gives the same
            // bytes as None and ties are certain.
            for (uint32_t width : {1u, 5u, 300u}) {
                RowWriter w(width, 6, f.depth, f.color, 0, mask);
                ASSERT_FALSE(w.failed);
                std::vector<Bytes> rows;
                Bytes prev(width * f.bpp, 0);
                std::vector<int> want;
                for (int r = 0; r < 6; ++r) {
                    // Smooth, noisy and tiny-valued rows (the last tie a lot).
                    Bytes x = random_bytes(rng, width * f.bpp, r % 3 == 2 ? 1 : 255);
                    // Rows 0 and 3 become ramps that rise by 3 per byte and wrap at 256. At bpp 1,
                    // Sub turns such a row into a run of threes.
                    if (r % 3 == 0)
                        for (size_t i = 0; i < x.size(); ++i) x[i] = uint8_t(i * 3 + r);
                    want.push_back(reference_choice(x, prev, f.bpp, mask));
                    rows.push_back(x);
                    prev = x;
                }
                EXPECT_EQ(written_types(w, rows, f.bpp), want)
                    << "mask " << mask << " depth " << f.depth << " color " << f.color << " width "
                    << width;
            }
        }
    }
}

// These cases can be checked by hand. On the first row, ramp sums to 36 under None and Up, 24
// under Average and 8 under Sub and Paeth. A first row of tens sums to 360 under both None and Up,
// and when repeated Up drops to 0.
TEST(ChooseRowFilter, WorkedChoices) {
    const Bytes ramp = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes zero(8, 0), tens = {10, 20, 30, 40, 50, 60, 70, 80};
    // filters takes either a small filter value (4 for Paeth) or a mask of filter bits (0x28). A
    // null warning means that no warning at all may appear, not just that none is expected by
    // name.
    struct Case {
        const char *name;
        int filters;
        std::vector<Bytes> rows;
        std::vector<int> types;
        const char *warning;
    } const cases[] = {
        // One filter: used for every row without measuring.
        {"Paeth only", 4, {tens, ramp, zero}, {4, 4, 4}, nullptr},
        {"Sub only", 1, {tens, tens}, {1, 1}, nullptr},
        {"filter value 6", 6, {tens, ramp}, {0, 0}, "Unknown row filter for method 0"},
        // None and Up: Up equals None on the first row (tie: None), wins on
        // a repeated row, and loses to an all-zero row.
        {"None and Up", 0x28, {tens, tens, zero}, {0, 2, 0}, nullptr},
        // An all-zero row measures 0 under None: nothing can beat it.
        {"all zero", DALK_FILTER_ALL, {zero, zero}, {0, 0}, nullptr},
        // A ramp: Sub and Paeth (which predicts the left byte on the first
        // row) tie at 8; Sub comes first.
        {"ramp", DALK_FILTER_ALL, {ramp}, {1}, nullptr},
    };
    for (const Case &c : cases) {
        // The filter setting is made while the writer is constructed, so a warning about an
        // unknown value is already in the reporter before the first row.
        RowWriter w(8, uint32_t(c.rows.size()), 8, DALK_COLOR_TYPE_GRAY, 0, c.filters);
        EXPECT_EQ(written_types(w, c.rows, 1), c.types) << c.name;
        if (c.warning != nullptr) {
            EXPECT_TRUE(w.rep.has_warning(c.warning)) << c.name;
        } else {
            EXPECT_TRUE(w.rep.warnings.empty()) << c.name;
        }
    }
}

TEST(ChooseRowFilter, WeightedHistoryAndCosts) {
    // Rows where Sub wins twice and then loses to Up by a factor between 1
    // and 4, so that weights 2.0, 2.0 over two rows of Sub history (each
    // halving Sub's measure) turn the third row to Sub.
    Bytes r0 = {0, 10, 20, 30, 40, 50, 60, 70}, r1(8), r2(8);
    // r1 is 100, 110 up to 170, always 100 above r0, so Sub measures 170 against 800 for Up. r2
    // moves r1 alternately up and down by 20, which keeps Up small and makes Sub large.
    for (int i = 0; i < 8; ++i)
        r1[i] = uint8_t(100 + 10 * i), r2[i] = uint8_t(r1[i] + (i % 2 ? -20 : 20));
    // Up 160 against Sub 390: 390 / 4 = 97 < 160.
    ASSERT_EQ(magnitude_sum(filter_row(2, r2, r1, 1)), 160u);
    // The expected types below rest on these two sums, so the test stops here if the rows no
    // longer produce them.
    ASSERT_EQ(magnitude_sum(filter_row(1, r2, r1, 1)), 390u);
    const double two[] = {2.0, 2.0}, one[] = {1.0, 1.0};
    // None 560 against Up 480 on the second row; Up at cost 2.0 measures 960.
    const Bytes c0(8, 10), c1(8, 70);
    // Costs are indexed by filter type, so the 2.0 applies to Up. On the first row None and Up
    // both sum to 80, and None is chosen with or without the cost.
    const double up_costs[] = {1.0, 1.0, 2.0, 1.0, 1.0};

    // count is the number of history slots and the length of weights; it must not exceed the
    // number of rows, because the history check below reads that many types back.
    struct Case {
        const char *name;
        int filters, method, count;
        const double *weights, *costs;
        std::vector<Bytes> rows;
        std::vector<int> types;
    } const cases[] = {
        {"unweighted", 0x30, DALK_HEURISTIC_UNWEIGHTED, 2, two, nullptr, {r0, r1, r2}, {1, 1, 2}},
        {"history weights 2.0",
         0x30,
         DALK_HEURISTIC_WEIGHTED,
         2,
         two,
         nullptr,
         {r0, r1, r2},
         {1, 1, 1}},
        {"history weights 1.0",
         0x30,
         DALK_HEURISTIC_WEIGHTED,
         2,
         one,
         nullptr,
         {r0, r1, r2},
         {1, 1, 2}},
        // One slot of history halves only once: 195 > 160.
        {"one slot", 0x30, DALK_HEURISTIC_WEIGHTED, 1, two, nullptr, {r0, r1, r2}, {1, 1, 2}},
        {"costs only", 0x28, DALK_HEURISTIC_WEIGHTED, 0, nullptr, up_costs, {c0, c1}, {0, 0}},
        {"costs unweighted",
         0x28,
         DALK_HEURISTIC_UNWEIGHTED,
         0,
         nullptr,
         up_costs,
         {c0, c1},
         {0, 2}},
    };
    for (const Case &c : cases) {
        RowWriter w(8, uint32_t(c.rows.size()), 8, DALK_COLOR_TYPE_GRAY, 0, c.filters);
        // The heuristics are set before the first row, so that every row is measured and recorded
        // under them.
        ASSERT_TRUE(w.run([&](dalk_struct *ctx) {
            dalk_set_filter_heuristics(ctx, c.method, c.count, c.weights, c.costs);
        }));
        EXPECT_EQ(written_types(w, c.rows, 1), c.types) << c.name;
        if (c.method == DALK_HEURISTIC_WEIGHTED && c.count > 0) {
            // Newest first.
            std::vector<int> history(w.ctx->filter.filter_history,
                                     w.ctx->filter.filter_history + c.count);
            // Reading the expected types backwards gives the stored order: types 1, 1, 2 with two
            // slots leave 2, 1.
            std::vector<int> want(c.types.rbegin(), c.types.rbegin() + c.count);
            EXPECT_EQ(history, want) << c.name;
        }
    }
}

// With no filters requested, images of 8 bits or more per channel get all filters, while palette
// images and depths below 8 get None alone.
TEST(ChooseRowFilter, DefaultFiltersByImageKind) {
    struct Case {
        int depth, color;
        uint8_t mask;
    } const cases[] = {{8, DALK_COLOR_TYPE_RGB, DALK_FILTER_ALL},
                       {16, DALK_COLOR_TYPE_GRAY, DALK_FILTER_ALL},
                       {8, DALK_COLOR_TYPE_PALETTE, DALK_FILTER_NONE},
                       {4, DALK_COLOR_TYPE_GRAY, DALK_FILTER_NONE},
                       {1, DALK_COLOR_TYPE_GRAY, DALK_FILTER_NONE}};
    for (const Case &c : cases) {
        RowWriter w(16, 2, c.depth, c.color);
        // The source buffer is larger than any of these rows needs; the widest, 16 RGB pixels,
        // takes 48 bytes. The mask and buffers are read only after this row has started the image.
        ASSERT_TRUE(w.row(Bytes(128, 9)));
        EXPECT_EQ(w.ctx->filter.enabled_filters, c.mask) << c.depth << "/" << c.color;
        // Buffers exist only for filters that need them. With None alone there are no candidate
        // rows and no copy of the previous row.
        bool all = c.mask == DALK_FILTER_ALL;
        EXPECT_EQ(w.ctx->filter.filtered_sub != nullptr, all);
        EXPECT_EQ(w.ctx->filter.filtered_up != nullptr, all);
        EXPECT_EQ(w.ctx->filter.filtered_average != nullptr, all);
        EXPECT_EQ(w.ctx->filter.filtered_paeth != nullptr, all);
        EXPECT_EQ(w.ctx->rows.previous_row != nullptr, all);
    }
}

TEST(ChooseRowFilter, RowWiderThanTheImageRowIsRefused) {
    RowWriter w(4, 2, 8, DALK_COLOR_TYPE_GRAY);
    ASSERT_TRUE(w.row(Bytes(4, 1)));
    EXPECT_FALSE(w.run([](dalk_struct *ctx) {
        // The image was started with rows of 4 bytes. Raising both width and rowbytes to 5 makes a
        // consistent row that is simply too wide for the buffers, so choose_row_filter must raise
        // an error before it filters anything.
        ctx->geom.row_info.width = 5;
        ctx->geom.row_info.rowbytes = 5;
        dalk::choose_row_filter(ctx, &ctx->geom.row_info);
    }));
    ASSERT_EQ(w.rep.errors.size(), 1u);
    EXPECT_EQ(w.rep.errors[0], "Row is wider than the image row");
}

// ---- settings --------------------------------------------------------------------

TEST(SetFilter, MasksAndMethods) {
    // mask is compared only when no error is expected. Method 64 is accepted only together with
    // its feature flag, and that flag opens no other method.
    struct Case {
        int method, filters;
        uint32_t mng;
        uint8_t mask;
        const char *error;
    } const cases[] = {
        {0, 0, 0, DALK_FILTER_NONE, nullptr},
        {0, 3, 0, DALK_FILTER_AVERAGE, nullptr},
        {0, 0x1f8, 0, DALK_FILTER_ALL, nullptr},  // only the low byte counts
        {0, 0x100, 0, DALK_FILTER_NONE, nullptr},
        {64, 0x28, DALK_MNG_ALLOW_FILTER_64, 0x28, nullptr},
        {64, 0x28, 0, 0, "Unknown custom filter method"},
        {1, 0x28, DALK_MNG_ALLOW_FILTER_64, 0, "Unknown custom filter method"},
    };
    for (const Case &c : cases) {
        dalk_test::Reporter rep;
        dalk_struct *ctx =
            dalk_create_write_struct(DALK_LIBDALK_VER_STRING, &rep, dalk_test::Reporter::error,
                                     dalk_test::Reporter::warning);
        ASSERT_NE(ctx, nullptr);
        ctx->legacy.mng_features = c.mng;
        // An error jumps back to setjmp with a nonzero value, which skips the call and goes on to
        // the checks instead of ending the test.
        if (setjmp(dalk_jmpbuf(ctx)) == 0) dalk_set_filter(ctx, c.method, c.filters);
        if (c.error != nullptr) {
            ASSERT_EQ(rep.errors.size(), 1u);
            EXPECT_EQ(rep.errors[0], c.error);
        } else {
            EXPECT_TRUE(rep.errors.empty());
            EXPECT_EQ(ctx->filter.enabled_filters, c.mask) << c.method << " " << c.filters;
        }
        dalk_destroy_write_struct(&ctx, nullptr);
    }
}

TEST(SetFilter, AddingFiltersAfterRowsStarted) {
    // Started with None only: no previous row exists, so filters that need
    // it are refused while Sub can still be added.
    RowWriter w(8, 4, 8, DALK_COLOR_TYPE_GRAY, 0, 0);
    const Bytes tens = {10, 20, 30, 40, 50, 60, 70, 80};
    ASSERT_TRUE(w.row(tens));
    ASSERT_TRUE(w.run([](dalk_struct *ctx) {
        dalk_set_filter(ctx, 0, DALK_FILTER_NONE | DALK_FILTER_UP | DALK_FILTER_PAETH);
    }));
    EXPECT_TRUE(w.rep.has_warning("Can't add Up filter after starting"));
    EXPECT_TRUE(w.rep.has_warning("Can't add Paeth filter after starting"));
    EXPECT_EQ(w.ctx->filter.enabled_filters, DALK_FILTER_NONE);
    // Average is the only filter asked for and it is refused, which leaves nothing enabled; the
    // mask then falls back to None.
    ASSERT_TRUE(w.run([](dalk_struct *ctx) { dalk_set_filter(ctx, 0, DALK_FILTER_AVERAGE); }));
    EXPECT_TRUE(w.rep.has_warning("Can't add Average filter after starting"));
    EXPECT_EQ(w.ctx->filter.enabled_filters, DALK_FILTER_NONE);  // empty mask: None
    ASSERT_TRUE(w.run(
        [](dalk_struct *ctx) { dalk_set_filter(ctx, 0, DALK_FILTER_NONE | DALK_FILTER_SUB); }));
    EXPECT_EQ(w.ctx->filter.enabled_filters, DALK_FILTER_NONE | DALK_FILTER_SUB);
    ASSERT_NE(w.ctx->filter.filtered_sub, nullptr);
    // The buffer starts with its type byte, already set to 1 for Sub, so it has the layout of a
    // written row.
    EXPECT_EQ(w.ctx->filter.filtered_sub[0], 1);
    // From here on Sub measures 80 on this row against 360 for None, so the late addition takes
    // effect on the very next row.
    ASSERT_TRUE(w.row(tens));
    ASSERT_TRUE(w.row(tens));
    ASSERT_TRUE(w.row(tens));
    auto rows = split_rows(w.filtered(), 8);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], 0);
    EXPECT_EQ(rows[1][0], 1);
}

// Factors are stored as fixed-point integers: 256 stands for a weight of 1.0 and 8 for a cost of
// 1.0. Each has an inverse stored beside it.
TEST(SetFilterHeuristics, StoredFactors) {
    dalk_test::Reporter rep;
    dalk_struct *ctx = dalk_create_write_struct(
        DALK_LIBDALK_VER_STRING, &rep, dalk_test::Reporter::error, dalk_test::Reporter::warning);
    ASSERT_NE(ctx, nullptr);
    // A later error in this test would return here with a nonzero value and fail the assertion.
    ASSERT_EQ(setjmp(dalk_jmpbuf(ctx)), 0);
    // Creation: unweighted, no history, every cost 8.
    EXPECT_EQ(ctx->filter.filter_heuristic, DALK_HEURISTIC_UNWEIGHTED);
    EXPECT_EQ(ctx->filter.history_length, 0);
    ASSERT_NE(ctx->filter.filter_cost, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx->filter.filter_cost[i], 8);

    const double weights[] = {2.0, -1.0, 0.0, 1e9};
    const double costs[] = {2.0, 0.5, -3.0, 1.0, 1e9};
    dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_WEIGHTED, 4, weights, costs);
    EXPECT_EQ(ctx->filter.filter_heuristic, DALK_HEURISTIC_WEIGHTED);
    EXPECT_EQ(ctx->filter.history_length, 4);
    // Weight 2.0 gives 256 / 2 = 128 and inverse 256 * 2 = 512. The negative weight falls back to
    // 1.0. For 0.0 and 1e9 one side saturates at 65535 while the other becomes 0.
    struct {
        uint16_t weight, inverse;
    } const want_w[] = {{128, 512}, {256, 256}, {65535, 0}, {0, 65535}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx->filter.history_weight[i], want_w[i].weight) << i;
        EXPECT_EQ(ctx->filter.history_weight_inverse[i], want_w[i].inverse) << i;
        // 255 marks an empty history slot, as it is no filter type.
        EXPECT_EQ(ctx->filter.filter_history[i], 255) << i;
    }
    // 2.0 -> 16 / 4; 0.5 ignored; negative -> default; 1.0 -> 8 / 8; a huge
    // cost saturates instead of wrapping.
    const uint16_t want_cost[] = {16, 8, 8, 8, 65535}, want_inv[] = {4, 8, 8, 8, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ctx->filter.filter_cost[i], want_cost[i]) << i;
        EXPECT_EQ(ctx->filter.filter_cost_inverse[i], want_inv[i]) << i;
    }

    // Unknown methods change nothing.
    dalk_set_filter_heuristics(ctx, 3, 0, nullptr, nullptr);
    dalk_set_filter_heuristics(ctx, -1, 0, nullptr, nullptr);
    // The whole list is compared, so this also shows that the earlier call with negative and huge
    // factors gave no warning.
    EXPECT_EQ(rep.warnings, std::vector<std::string>(2, "Unknown filter heuristic method"));
    EXPECT_EQ(ctx->filter.filter_heuristic, DALK_HEURISTIC_WEIGHTED);
    // Null costs in an accepted call would reset this to 8; the 16 shows that the method is
    // checked before anything is stored.
    EXPECT_EQ(ctx->filter.filter_cost[0], 16);

    // Null weights: weighted with costs only; the arrays stay.
    dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_WEIGHTED, 4, nullptr, nullptr);
    EXPECT_EQ(ctx->filter.filter_heuristic, DALK_HEURISTIC_WEIGHTED);
    // The count of 4 is ignored because there are no weights to go with it.
    EXPECT_EQ(ctx->filter.history_length, 0);
    EXPECT_EQ(ctx->filter.filter_cost[0], 8);
    // The default method is unweighted.
    dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_DEFAULT, 4, weights, nullptr);
    EXPECT_EQ(ctx->filter.filter_heuristic, DALK_HEURISTIC_UNWEIGHTED);
    EXPECT_EQ(ctx->filter.history_length, 0);
    dalk_destroy_write_struct(&ctx, nullptr);
}

TEST(SetFilterHeuristics, LongerHistoryLaterGrowsTheArrays) {
    RowWriter w(8, 4, 8, DALK_COLOR_TYPE_GRAY, 0, 0x30);
    // Only the first ten weights are given, so the other thirty are 0.0; slots 9 and 39 below
    // check one of each kind.
    const double one[] = {1.5}, many[40] = {1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5};
    const Bytes r0 = {0, 10, 20, 30, 40, 50, 60, 70};
    ASSERT_TRUE(w.run([&](dalk_struct *ctx) {
        dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_WEIGHTED, 1, one, nullptr);
    }));
    ASSERT_TRUE(w.row(r0));
    EXPECT_EQ(w.ctx->filter.filter_history[0], 1);
    ASSERT_TRUE(w.run([&](dalk_struct *ctx) {
        dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_WEIGHTED, 40, many, nullptr);
    }));
    EXPECT_EQ(w.ctx->filter.history_length, 40);
    EXPECT_GE(w.ctx->filter.history_capacity, 40);
    // The slot already filled is kept, the new ones are empty.
    EXPECT_EQ(w.ctx->filter.filter_history[0], 1);
    EXPECT_EQ(w.ctx->filter.filter_history[39], 255);
    EXPECT_EQ(w.ctx->filter.history_weight[9], 171);  // 256 / 1.5
    EXPECT_EQ(w.ctx->filter.history_weight_inverse[9], 384);
    EXPECT_EQ(w.ctx->filter.history_weight[39], 65535);  // weight 0.0: saturated
    EXPECT_EQ(w.ctx->filter.history_weight_inverse[39], 0);
    // Rows run over all 40 slots (an overrun shows under the sanitizers).
    for (int r = 0; r < 3; ++r) ASSERT_TRUE(w.row(r0));
    EXPECT_EQ(w.ctx->filter.filter_history[3], 1);
    EXPECT_EQ(w.ctx->filter.filter_history[4], 255);
}

}  // namespace
