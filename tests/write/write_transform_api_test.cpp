// Write transformations requested through the public calls, checked on the
// image data actually written (filter None, so the inflated IDAT stream is
// the transformed rows, each behind a zero filter byte).
#include <gtest/gtest.h>

#include "writer_fixture.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Setup = void (*)(dalk_struct *);

// One image written by check. The height is the number of rows, and rows holds the caller's layout
// while want holds the file's, so their lengths may differ: with a leading filler, two RGB pixels
// take 8 bytes in and 6 out. dalk_write_row gets no length, so each row must fit width and the
// requested format.
struct ApiCase {
    const char *name;
    uint32_t width;
    int depth, color;
    Setup after_info;  // the transformation requests
    std::vector<Bytes> rows;
    std::vector<Bytes> want;  // file rows
    // With 64, red and blue are stored minus green, modulo 256: {10, 20, 30} becomes {246, 20,
    // 10}, since 10 - 20 wraps to 246.
    int filter_method = 0;
};

// Edits the row in place and leaves ri alone, so the row size stays the same. It works byte by
// byte, which matches samples only at 8 bits: {200, 10} becomes {100, 5}.
void halve_samples(dalk_struct *, dalk_row_info *ri, uint8_t *row) {
    for (uint32_t i = 0; i < ri->rowbytes; ++i) row[i] = uint8_t(row[i] / 2);
}

// Writes the case's image from IHDR to the end chunk, then inflates its IDAT data and compares. A
// failed ASSERT returns from this function only, so the calling loop still goes on to the next
// case.
void check(const ApiCase &c) {
    dalk_test::Writer w;
    ASSERT_NE(w.ctx, nullptr);
    ASSERT_TRUE(w.run([&] {
        if (c.filter_method != 0) {
            // Intrapixel differencing exists only in MNG streams, which
            // carry no PNG signature.
            dalk_set_sig_bytes(w.ctx, 8);
            // Comes before dalk_set_IHDR, which is given the filter method that this permits.
            dalk_permit_mng_features(w.ctx, DALK_MNG_ALLOW_FILTER_64);
        }
        dalk_set_IHDR(w.ctx, w.info, c.width, uint32_t(c.rows.size()), c.depth, c.color, 0, 0,
                      c.filter_method);
        // Filter None keeps the row bytes as the transformations left them, so want can be written
        // by hand.
        dalk_set_filter(w.ctx, c.filter_method, 0);
        dalk_write_info(w.ctx, w.info);
        // Requests are made after the header chunks are out and before the first row, so they
        // affect the pixel data and not the IHDR already written.
        if (c.after_info != nullptr) c.after_info(w.ctx);
        for (const Bytes &r : c.rows) dalk_write_row(w.ctx, r.data());
        dalk_write_end(w.ctx, w.info);
    })) << c.name
        << ": " << w.last_error();
    Bytes want;
    for (const Bytes &r : c.want) {
        want.push_back(0);
        want.insert(want.end(), r.begin(), r.end());
    }
    // Compares the whole stream, so a missing or surplus byte fails as well as a wrong one.
    EXPECT_EQ(dalk_test::inflate_idat(w.sink.bytes), want) << c.name;
}

TEST(WriteTransformApi, RequestedTransformationsReachTheImageData) {
    const ApiCase cases[] = {
        {"packing",
         10,
         1,
         0,
         [](dalk_struct *ctx) { dalk_set_packing(ctx); },
         {{1, 0, 0, 0, 0, 0, 0, 1, 1, 0}},
         {{0x81, 0x80}}},
        {"packing, 2 bits",
         5,
         2,
         0,
         [](dalk_struct *ctx) { dalk_set_packing(ctx); },
         {{3, 0, 1, 2, 3}},
         {{0xc6, 0xc0}}},
        {"pack swap",
         8,
         1,
         0,
         [](dalk_struct *ctx) { dalk_set_packswap(ctx); },
         {{0x01}},
         {{0x80}}},
        {"shift",
         2,
         8,
         0,
         [](dalk_struct *ctx) {
             // The 5 applies to the gray samples, whose five bits are repeated to fill eight: 16
             // is 10000, giving 10000100 = 132, and 31 gives 255.
             const dalk_sig_bits bits{0, 0, 0, 5, 0};
             dalk_set_shift(ctx, &bits);
         },
         {{31, 16}},
         {{255, 132}}},
        // No significant bits: the row goes out as it came.
        {"shift by 0 bits",
         2,
         8,
         0,
         [](dalk_struct *ctx) {
             const dalk_sig_bits bits{0, 0, 0, 0, 0};
             dalk_set_shift(ctx, &bits);
         },
         {{31, 16}},
         {{31, 16}}},
        {"swap alpha",
         1,
         8,
         6,
         [](dalk_struct *ctx) { dalk_set_swap_alpha(ctx); },
         {{255, 1, 2, 3}},
         {{1, 2, 3, 255}}},
        {"invert alpha",
         1,
         8,
         6,
         [](dalk_struct *ctx) { dalk_set_invert_alpha(ctx); },
         {{10, 20, 30, 0}},
         {{10, 20, 30, 255}}},
        {"swap and invert alpha",
         1,
         8,
         6,
         [](dalk_struct *ctx) {
             // The alpha is the leading 0, which must end up last and inverted to 255. Inverting
             // the last byte of the row as supplied would instead turn the 3 into 252.
             dalk_set_swap_alpha(ctx);
             dalk_set_invert_alpha(ctx);
         },
         {{0, 1, 2, 3}},
         {{1, 2, 3, 255}}},
        {"leading filler",
         2,
         8,
         2,
         [](dalk_struct *ctx) { dalk_set_filler(ctx, 0xff, DALK_FILLER_LEADING); },
         {{9, 1, 2, 3, 9, 4, 5, 6}},
         {{1, 2, 3, 4, 5, 6}}},
        {"trailing filler, grey 16",
         2,
         16,
         0,
         [](dalk_struct *ctx) { dalk_set_filler(ctx, 0, DALK_FILLER_TRAILING); },
         {{1, 2, 0, 0, 3, 4, 0, 0}},
         {{1, 2, 3, 4}}},
        {"bgr",
         2,
         8,
         2,
         [](dalk_struct *ctx) { dalk_set_bgr(ctx); },
         {{1, 2, 3, 4, 5, 6}},
         {{3, 2, 1, 6, 5, 4}}},
        {"swap",
         2,
         16,
         0,
         [](dalk_struct *ctx) { dalk_set_swap(ctx); },
         {{1, 2, 3, 4}},
         {{2, 1, 4, 3}}},
        {"invert mono",
         3,
         1,
         0,
         [](dalk_struct *ctx) { dalk_set_invert_mono(ctx); },
         {{0xa0}},
         {{0x5f}}},
        {"user callback",
         2,
         8,
         0,
         [](dalk_struct *ctx) { dalk_set_write_user_transform_fn(ctx, halve_samples); },
         {{200, 10}},
         {{100, 5}}},
        {"intrapixel", 1, 8, 2, nullptr, {{10, 20, 30}}, {{246, 20, 10}}, 64},
    };
    for (const ApiCase &c : cases) check(c);
}

TEST(WriteTransformApi, InterlacedRowsFromTheCaller) {
    // A 3x3 image supplied pass by pass: passes 1 and 2 are empty, so six
    // rows of 1, 1, 2, 1, 1 and 3 pixels.
    dalk_test::Writer w;
    // In image order these pixels are 1 5 2, then 7 8 9, then 3 6 4. Each row holds only its own
    // pass's pixels, already picked out by the caller.
    const std::vector<Bytes> rows = {{1}, {2}, {3, 4}, {5}, {6}, {7, 8, 9}};
    ASSERT_TRUE(w.run([&] {
        // The height stays 3 although six rows follow, because the interlace argument of 1 makes
        // the row count depend on the passes.
        dalk_set_IHDR(w.ctx, w.info, 3, 3, 8, 0, 1, 0, 0);
        dalk_set_filter(w.ctx, 0, 0);
        dalk_write_info(w.ctx, w.info);
        for (const Bytes &r : rows) dalk_write_row(w.ctx, r.data());
        dalk_write_end(w.ctx, w.info);
    })) << w.last_error();
    // Six zero filter bytes and nine pixels. The empty passes leave no trace, not even a filter
    // byte.
    const Bytes want = {0, 1, 0, 2, 0, 3, 4, 0, 5, 0, 6, 0, 7, 8, 9};
    EXPECT_EQ(dalk_test::inflate_idat(w.sink.bytes), want);
}

}  // namespace
