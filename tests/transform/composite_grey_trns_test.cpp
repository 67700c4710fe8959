// A grey image with a transparent grey, composited over a colour background:
// the rows are replicated to RGB before compositing, and the transparent
// grey must still be recognised in its replicated form.
#include <gtest/gtest.h>

#include "support/support.hpp"

using namespace dalk_test;

TEST(CompositeGreyTrns, ReplicatedGreyKeyMatchesOnlyTheTransparentGrey) {
    // 3 x 1, 8-bit grey: the transparent level 50, black, and 100.
    std::vector<uint8_t> trns;
    put_be16(trns, 50);
    ChunkBuilder b;
    b.signature().ihdr(3, 1, 8, 0).chunk("tRNS", trns).idat_rows({0, 50, 0, 100}).iend();
    MemSource src(b.bytes());
    Reporter rep;
    dalk_struct *ctx =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    ASSERT_EQ(setjmp(dalk_jmpbuf(ctx)), 0) << rep.errors.back();
    dalk_set_read_fn(ctx, &src, MemSource::read);
    dalk_read_info(ctx, info);
    dalk_color16 bg{};
    bg.red = 200;
    bg.green = 10;
    bg.blue = 20;
    dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
    dalk_set_gray_to_rgb(ctx);
    dalk_read_update_info(ctx, info);
    ASSERT_EQ(dalk_get_color_type(ctx, info), DALK_COLOR_TYPE_RGB);
    ASSERT_EQ(dalk_get_rowbytes(ctx, info), 9u);
    uint8_t row[9] = {};
    dalk_read_row(ctx, row, nullptr);
    dalk_read_end(ctx, nullptr);
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    const uint8_t expected[9] = {200, 10, 20, 0, 0, 0, 100, 100, 100};
    EXPECT_EQ(std::vector<uint8_t>(row, row + 9), std::vector<uint8_t>(expected, expected + 9));
}
