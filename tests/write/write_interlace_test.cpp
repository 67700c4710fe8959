// Extraction of the pixels of one Adam7 pass from a full row on write.
#include <gtest/gtest.h>

#include <random>

#include "row_harness.hpp"

namespace {

using write2_test::Bytes;

// Reads n bits starting at absolute bit offset bit, counting from the top bit of each byte, and
// returns them right-aligned. Above 32 bits the earliest ones would be shifted out of v. On {0x12,
// 0x34}, bit 4 with n = 4 gives 2.
uint32_t get_bits(const Bytes &row, size_t bit, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < n; ++k, ++bit) v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}

// Writes in the same bit order as get_bits, but only sets bits and never clears them, so the
// target range must be zero beforehand.
void put_bits(Bytes &row, size_t bit, uint32_t n, uint32_t v) {
    for (uint32_t k = 0; k < n; ++k, ++bit)
        if ((v >> (n - 1 - k)) & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
}

// The pass's pixels of a row, bit by bit, pixels of more than 32 bits in
// 8-bit pieces.
Bytes expected_pass_row(const Bytes &row, uint32_t width, uint32_t depth, int pass) {
    const uint32_t start = dalk_pass_start[pass], step = dalk_pass_inc[pass];
    // Rounds up, and the guard keeps the unsigned subtraction from wrapping when the row ends
    // before the pass's first column. Width 7 in pass 3 (start 2, step 4) gives (7 - 2 + 3) / 4 =
    // 2.
    uint32_t out_width = width > start ? (width - start + step - 1) / step : 0;
    Bytes out((size_t{out_width} * depth + 7) / 8, 0);
    uint32_t j = 0;
    for (uint32_t i = start; i < width; i += step, ++j)
        for (uint32_t b = 0; b < depth; b += 8) {
            // Depth 1 moves as one 1-bit piece, depth 48 as six 8-bit pieces.
            uint32_t n = depth - b < 8 ? depth - b : 8;
            put_bits(out, size_t{j} * depth + b, n, get_bits(row, size_t{i} * depth + b, n));
        }
    return out;
}

TEST(InterlaceRowForPass, MatchesAnIndependentExtraction) {
    std::mt19937 rng(5);
    for (uint32_t depth : {1u, 2u, 4u, 8u, 16u, 24u, 32u, 48u, 64u}) {
        for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 16u, 17u, 33u, 100u}) {
            const uint32_t rowbytes = uint32_t((uint64_t{width} * depth + 7) / 8);
            for (int pass = 0; pass <= 6; ++pass) {
                Bytes row = write2_test::random_bytes(rng, rowbytes);
                // Pass 6 takes every column, so the row must come back untouched, including random
                // padding bits after the last pixel, which expected_pass_row would have zeroed.
                Bytes want = pass == 6 ? row : expected_pass_row(row, width, depth, pass);
                uint32_t channels = depth >= 8 ? depth / 8 : 1;
                dalk_row_info ri{
                    width,         rowbytes, 0, uint8_t(depth / channels), uint8_t(channels),
                    uint8_t(depth)};
                dalk::interlace_row_for_pass(&ri, row.data(), pass);
                // Must stop the test on a mismatch, because the next check uses ri.rowbytes as an
                // iterator offset into row.
                ASSERT_EQ(ri.rowbytes, want.size())
                    << "depth " << depth << " width " << width << " pass " << pass;
                EXPECT_EQ(Bytes(row.begin(), row.begin() + ri.rowbytes), want)
                    << "depth " << depth << " width " << width << " pass " << pass;
                uint32_t start = dalk_pass_start[pass], step = dalk_pass_inc[pass];
                // Needs no guard for narrow rows: start is less than step in each pass, so adding
                // first keeps the value from going negative. Width 1 in pass 1 gives (1 + 7 - 4) /
                // 8 = 0.
                EXPECT_EQ(ri.width, (width + step - 1 - start) / step);
            }
        }
    }
}

TEST(InterlaceRowForPass, WorkedRows) {
    struct Case {
        const char *name;
        uint32_t width, depth;
        int pass;
        Bytes row, want;
        uint32_t want_width;
    } const cases[] = {
        // Columns 0 and 8 of a 1-bit row of width 9: the top two bits.
        {"1-bit width 9 pass 0", 9, 1, 0, {0xff, 0x80}, {0xc0}, 2},
        {"1-bit width 9 pass 0, col 0 clear", 9, 1, 0, {0x7f, 0xff}, {0x40}, 2},
        // Pass 1 starts at column 4: a row of width 3 has nothing in it.
        {"1-bit width 3 pass 1", 3, 1, 1, {0xe0}, {}, 0},
        {"4-bit pass 5", 4, 4, 5, {0x12, 0x34}, {0x24}, 2},
        {"8-bit pass 3", 7, 8, 3, {0, 1, 2, 3, 4, 5, 6}, {2, 6}, 2},
    };
    for (const Case &c : cases) {
        // The extraction overwrites its input, and the cases are const, so each works on a copy.
        Bytes row = c.row;
        dalk_row_info ri{c.width, uint32_t(row.size()), 0, uint8_t(c.depth), 1, uint8_t(c.depth)};
        dalk::interlace_row_for_pass(&ri, row.data(), c.pass);
        EXPECT_EQ(ri.width, c.want_width) << c.name;
        ASSERT_EQ(ri.rowbytes, c.want.size()) << c.name;
        EXPECT_EQ(Bytes(row.begin(), row.begin() + ri.rowbytes), c.want) << c.name;
    }
}

}  // namespace
