// Adam7 row placement: the word-at-a-time combine and expand against their
// plain versions, the bit layouts the caller sees, and what the rows and
// display rows hold after each pass.
#include <random>

#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

constexpr uint32_t guard = 24;  // bytes after each row that must stay unchanged

// Points the context's current row at `row` (filter byte first) with the
// given row format; the test owns the memory.
void use_row(dalk_struct *ctx, std::vector<uint8_t> &row, uint32_t image_width, uint32_t row_width,
             uint32_t depth, bool packswap, int pass) {
    ctx->rows.row_buffer = row.data();
    ctx->geom.width = image_width;
    ctx->geom.row_info.width = row_width;
    ctx->geom.row_info.pixel_depth = uint8_t(depth);
    ctx->geom.row_info.rowbytes = dalk::rowbytes_for(row_width, depth);
    ctx->transformations = packswap ? DALK_XF_PACK_SWAP : 0;
    ctx->geom.pass = uint8_t(pass);
}

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

// 12 and 40 bits stand for the odd depths a caller's row callback can give.
const uint32_t depths[] = {1, 2, 4, 8, 12, 16, 24, 32, 40, 48, 64};

TEST(CombineRow, FastMatchesPlainForEveryMaskDepthAndWidth) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    std::mt19937 rng(3);
    std::vector<int> masks = {0xff};
    for (int p = 0; p < 7; p++) {
        masks.push_back(dalk_pass_mask[p]);
        masks.push_back(dalk_pass_dsp_mask[p]);
    }
    masks.push_back(0x81);
    masks.push_back(0x3c);
    for (uint32_t d : depths)
        for (bool swap : {false, true})
            for (uint32_t w = 1; w < 300; w += (w < 40 ? 1 : 37))
                for (int mask : masks) {
                    const uint32_t bytes = dalk::rowbytes_for(w, d);
                    std::vector<uint8_t> src = random_bytes(rng, bytes + 1 + guard);
                    const std::vector<uint8_t> dst0 = random_bytes(rng, bytes + guard);
                    std::vector<uint8_t> a = dst0, b = dst0;
                    use_row(f.ctx, src, w, w, d, swap, 0);
                    dalk::combine_row_plain(f.ctx, a.data(), mask);
                    dalk::combine_row(f.ctx, b.data(), mask);
                    ASSERT_EQ(a, b)
                        << "depth " << d << " width " << w << " mask " << mask << " swap " << swap;
                    ASSERT_TRUE(std::equal(a.begin() + bytes, a.end(), dst0.begin() + bytes))
                        << "wrote past the row, depth " << d << " width " << w;
                }
    f.ctx->rows.row_buffer = nullptr;
}

TEST(CombineRow, SmallPixelsChangeOnlyTheirOwnField) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    std::vector<uint8_t> src(1 + 4, 0xff);
    for (bool swap : {false, true}) {
        std::vector<uint8_t> dst(4, 0);
        use_row(f.ctx, src, 32, 32, 1, swap, 0);
        dalk::combine_row(f.ctx, dst.data(), 0x08);  // pixel 4 of each group of 8
        const uint8_t bit = swap ? 0x10 : 0x08;
        EXPECT_EQ(dst, std::vector<uint8_t>(4, bit)) << "swap " << swap;
    }
    // A last, partly used byte: bits of pixels beyond the width stay as they were.
    std::vector<uint8_t> dst = {0x00, 0x00};
    use_row(f.ctx, src, 10, 10, 1, false, 0);
    dalk::combine_row(f.ctx, dst.data(), 0xff & ~0x01);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0xfe, 0xc0}));
    dalk::combine_row(f.ctx, dst.data(), 0xff);
    // Mask 255 copies the pixels too, but leaves the padding bits alone.
    EXPECT_EQ(dst, (std::vector<uint8_t>{0xff, 0xc0}));
    std::vector<uint8_t> swapped_dst = {0x00, 0x00};
    use_row(f.ctx, src, 10, 10, 1, true, 0);
    dalk::combine_row(f.ctx, swapped_dst.data(), 0xff);
    EXPECT_EQ(swapped_dst, (std::vector<uint8_t>{0xff, 0x03}));
    f.ctx->rows.row_buffer = nullptr;
}

TEST(ExpandInterlacedRow, FastMatchesPlainForEveryPassDepthAndWidth) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    std::mt19937 rng(5);
    for (uint32_t d : depths)
        for (bool swap : {false, true})
            for (int pass = 0; pass < 6; pass++)
                for (uint32_t w = 0; w < 70; w++) {
                    const uint32_t k = uint32_t(dalk_pass_inc[pass]);
                    // Odd depths: the bits the pixels take, more than the
                    // whole-byte row size rule gives.
                    const uint32_t out_bytes = uint32_t(dalk::rowbytes_for_64(w * k, d));
                    const std::vector<uint8_t> start = random_bytes(rng, 1 + out_bytes + guard);
                    std::vector<uint8_t> a = start, b = start;
                    use_row(f.ctx, a, w * k, w, d, swap, pass);
                    dalk::expand_interlaced_row_plain(f.ctx);
                    const dalk_row_info plain_info = f.ctx->geom.row_info;
                    use_row(f.ctx, b, w * k, w, d, swap, pass);
                    dalk::expand_interlaced_row(f.ctx);
                    ASSERT_EQ(a, b)
                        << "depth " << d << " pass " << pass << " width " << w << " swap " << swap;
                    ASSERT_EQ(f.ctx->geom.row_info.width, w * k);
                    ASSERT_EQ(plain_info.width, w * k);
                    ASSERT_EQ(f.ctx->geom.row_info.rowbytes, dalk::rowbytes_for(w * k, d));
                    ASSERT_TRUE(std::equal(a.begin() + 1 + out_bytes, a.end(),
                                           start.begin() + 1 + out_bytes))
                        << "wrote past the row";
                }
    f.ctx->rows.row_buffer = nullptr;
}

TEST(ExpandInterlacedRow, RepeatsEachPixelOverItsCell) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    // Pass 0 of a 10-pixel-wide image: 2 pixels become 16.
    std::vector<uint8_t> row(1 + 16 + guard, 0);
    row[1] = 7;
    row[2] = 9;
    use_row(f.ctx, row, 10, 2, 8, false, 0);
    dalk::expand_interlaced_row(f.ctx);
    EXPECT_EQ(f.ctx->geom.row_info.width, 16u);
    std::vector<uint8_t> expect(8, 7);
    expect.insert(expect.end(), 8, 9);
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + 1, row.begin() + 17), expect);

    // 2-bit pixels 0, 1, 2 of pass 4 (each twice): 00 00 01 01 | 10 10 ..
    std::vector<uint8_t> small(1 + 2 + guard, 0);
    small[1] = 0x18;  // 00 01 10 00
    use_row(f.ctx, small, 6, 3, 2, false, 4);
    dalk::expand_interlaced_row(f.ctx);
    EXPECT_EQ(small[1], 0x05);
    EXPECT_EQ(small[2] & 0xf0, 0xa0);
    f.ctx->rows.row_buffer = nullptr;
}

// Origin and step of each pass.
constexpr uint32_t xs[7] = {0, 4, 0, 2, 0, 1, 0}, xi[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t ys[7] = {0, 0, 4, 0, 2, 0, 1}, yi[7] = {8, 8, 8, 4, 4, 2, 2};
// Block size each pixel stands for once pass p is shown.
constexpr uint32_t bw[7] = {8, 4, 4, 2, 2, 1, 1}, bh[7] = {8, 8, 4, 4, 2, 2, 1};

uint32_t sample(uint32_t x, uint32_t y, uint32_t depth) {
    return (x * 5 + y * 3 + 1) & ((1u << depth) - 1);
}

uint32_t get(const std::vector<uint8_t> &row, uint32_t x, uint32_t depth) {
    if (depth == 8) return row[x];
    const uint32_t shift = 8 - depth - (x * depth) % 8;
    return (row[x * depth / 8] >> shift) & ((1u << depth) - 1);
}

// Grey image data stored with Adam7 at `depth` bits, filter byte 0.
std::vector<uint8_t> adam7_grey(uint32_t w, uint32_t h, uint32_t depth) {
    std::vector<uint8_t> out;
    for (int p = 0; p < 7; p++) {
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
            if (bits) out.push_back(uint8_t(acc << (8 - bits)));
        }
    }
    return out;
}

// Library de-interlacing with both row kinds: after each pass the rows hold
// exactly the pixels of the passes so far, and the display rows show every
// pixel as the top-left pixel of its block at that pass's resolution.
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
        std::vector<std::vector<uint8_t>> rows(c.h, std::vector<uint8_t>(rb, 0));
        std::vector<std::vector<uint8_t>> disp(c.h, std::vector<uint8_t>(rb, 0));
        int pass = 0;
        ASSERT_TRUE(f.run([&] {
            dalk_read_info(f.ctx, f.info);
            ASSERT_EQ(dalk_set_interlace_handling(f.ctx), 7);
            dalk_read_update_info(f.ctx, f.info);
            for (; pass < 7; pass++) {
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
                        EXPECT_EQ(get(disp[y], x, c.depth),
                                  sample(x - x % bw[pass], y - y % bh[pass], c.depth))
                            << c.w << "x" << c.h << "@" << c.depth << " display, pass " << pass
                            << " (" << x << "," << y << ")";
                    }
            }
            dalk_read_end(f.ctx, f.end_info);
        })) << f.last_error();
        EXPECT_EQ(pass, 7);
        EXPECT_TRUE(f.rep.warnings.empty());
    }
}

}  // namespace
}  // namespace dalk_test
