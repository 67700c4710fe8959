// Library de-interlacing with both row kinds: after each pass the rows hold
// exactly the pixels of the passes so far, and the display rows show every
// pixel as the top-left pixel of its block at that pass's resolution.
#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

// Adam7 places the first pixel of pass p at (xs[p], ys[p]) and the next ones xi[p] and yi[p]
// apart. Pass 1, for example, holds columns 4, 12, 20 of rows 0, 8, 16.
constexpr uint32_t xs[7] = {0, 4, 0, 2, 0, 1, 0}, xi[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t ys[7] = {0, 0, 4, 0, 2, 0, 1}, yi[7] = {8, 8, 8, 4, 4, 2, 2};
// Block size each pixel stands for once pass p is shown.
constexpr uint32_t bw[7] = {8, 4, 4, 2, 2, 1, 1}, bh[7] = {8, 8, 4, 4, 2, 2, 1};

// Neighbouring pixels differ, so a pixel taken from the wrong place is likely to show. At depth 8
// the sizes used here stay between 1 and 93, so no sample is 0 and an unwritten pixel stands out.
uint32_t sample(uint32_t x, uint32_t y, uint32_t depth) {
    return (x * 5 + y * 3 + 1) & ((1u << depth) - 1);
}

// Pixels are packed from the high bits down. At depth 2, x = 5 is in byte 1 with a shift of 8 - 2
// - 2 = 4.
uint32_t get(const std::vector<uint8_t> &row, uint32_t x, uint32_t depth) {
    if (depth == 8) return row[x];
    const uint32_t shift = 8 - depth - (x * depth) % 8;
    return (row[x * depth / 8] >> shift) & ((1u << depth) - 1);
}

// Grey image data stored with Adam7 at `depth` bits, filter byte 0.
std::vector<uint8_t> adam7_grey(uint32_t w, uint32_t h, uint32_t depth) {
    std::vector<uint8_t> out;
    for (int p = 0; p < 7; p++) {
        // A pass without columns has no rows at all, not even filter bytes: a width of 3 skips
        // pass 1, which starts at column 4.
        if (xs[p] >= w) continue;
        for (uint32_t y = ys[p]; y < h; y += yi[p]) {
            out.push_back(0);
            uint32_t bits = 0, acc = 0;
            for (uint32_t x = xs[p]; x < w; x += xi[p]) {
                acc = (acc << depth) | sample(x, y, depth);
                bits += depth;
                if (bits == 8) {
                    out.push_back(uint8_t(acc));
                    bits = acc = 0;
                }
            }
            // A partial last byte is moved up to the high bits. At width 13 and depth 2, pass 0
            // has columns 0 and 8, so 4 bits are shifted by 4.
            if (bits) out.push_back(uint8_t(acc << (8 - bits)));
        }
    }
    return out;
}

TEST(DisplayRows, EachPassShowsItsBlocksAndRowsGetItsPixels) {
    struct Case {
        uint32_t w, h, depth;
    } const cases[] = {{9, 10, 8}, {3, 3, 8}, {17, 5, 8}, {1, 1, 8}, {13, 11, 2}, {6, 9, 4}};
    for (const Case &c : cases) {
        ChunkBuilder b;
        b.signature()
            .ihdr(c.w, c.h, uint8_t(c.depth), 0, 1)
            .idat_rows(adam7_grey(c.w, c.h, c.depth))
            .iend();
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        const uint32_t rb = (c.w * c.depth + 7) / 8;
        // Both sets start at zero and are kept over all passes, so a pixel that no pass has
        // carried yet must still read as 0.
        std::vector<std::vector<uint8_t>> rows(c.h, std::vector<uint8_t>(rb, 0));
        std::vector<std::vector<uint8_t>> disp(c.h, std::vector<uint8_t>(rb, 0));
        int pass = 0;
        ASSERT_TRUE(f.run([&] {
            dalk_read_info(f.ctx, f.info);
            ASSERT_EQ(dalk_set_interlace_handling(f.ctx), 7);
            dalk_read_update_info(f.ctx, f.info);
            for (; pass < 7; pass++) {
                // Every row is read in each pass, including rows the pass has no pixels for; the
                // call count per pass is the image height.
                for (uint32_t y = 0; y < c.h; y++)
                    dalk_read_row(f.ctx, rows[y].data(), disp[y].data());
                for (uint32_t y = 0; y < c.h; y++)
                    for (uint32_t x = 0; x < c.w; x++) {
                        bool carried = false;
                        for (int q = 0; q <= pass; q++)
                            carried |= x % xi[q] == xs[q] && y % yi[q] == ys[q];
                        EXPECT_EQ(get(rows[y], x, c.depth), carried ? sample(x, y, c.depth) : 0)
                            << c.w << "x" << c.h << "@" << c.depth << " pass " << pass << " (" << x
                            << "," << y << ")";
                        // At pass 1 blocks are 4 by 8, so pixel (5, 3) must show sample(4, 0),
                        // which is 21 at depth 8.
                        EXPECT_EQ(get(disp[y], x, c.depth),
                                  sample(x - x % bw[pass], y - y % bh[pass], c.depth))
                            << c.w << "x" << c.h << "@" << c.depth << " display, pass " << pass
                            << " (" << x << "," << y << ")";
                    }
            }
            dalk_read_end(f.ctx, f.end_info);
        })) << f.last_error();
        // A failed ASSERT inside the lambda returns from the lambda alone, so the pass count shows
        // whether the loop really ran to its end.
        EXPECT_EQ(pass, 7);
        EXPECT_TRUE(f.rep.warnings.empty());
    }
}

}  // namespace
}  // namespace dalk_test
