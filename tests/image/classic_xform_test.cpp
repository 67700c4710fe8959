// The classic one-call reader into RGBA: DALK_XFORM_EXPAND with
// DALK_XFORM_GRAY_TO_RGB and DALK_XFORM_ADD_ALPHA gives every valid
// conformance image as RGBA of its own depth (with STRIP_16: 8-bit),
// equal to the reference pixels.
#include "image_fixture.hpp"

namespace {

// Decodes the valid suite images twice, first at their own depth and then with 16-bit samples
// stripped to 8, and compares the resulting rows with the stored reference. The bytes arrive
// through a read callback on an in-memory source, and the context takes its memory from an
// allocator that tracks live blocks. The rows are compared before the destroy call, because after
// it nothing from that allocator may be left.
TEST(ClassicXform, ExpandGreyToRgbAddAlphaGivesTheReference) {
    DALK_REQUIRE_SUITE();
    for (bool strip : {false, true}) {
        for (const dalk_test::SuiteImage &im : dalk_test::suite_valid_images()) {
            SCOPED_TRACE(im.name + (strip ? " strip16" : ""));
            const std::vector<uint8_t> file = dalk_test::suite_file(im.name);
            const std::vector<uint8_t> ref = dalk_test::suite_reference(im.name);
            dalk_test::MemSource src(file);
            dalk_test::Allocator a;
            dalk_struct *ctx = dalk_create_read_struct_2(
                DALK_LIBDALK_VER_STRING, nullptr, nullptr, nullptr, &a,
                dalk_test::Allocator::malloc_fn, dalk_test::Allocator::free_fn);
            dalk_info *info = dalk_create_info_struct(ctx);
            const int xf = DALK_XFORM_EXPAND | DALK_XFORM_GRAY_TO_RGB | DALK_XFORM_ADD_ALPHA |
                           (strip ? DALK_XFORM_STRIP_16 : 0);
            ASSERT_FALSE(dalk_test::raises(ctx, [&] {
                dalk_set_read_fn(ctx, &src, dalk_test::MemSource::read);
                dalk_read_dalk(ctx, info, xf, nullptr);
            }));
            const int depth = dalk_get_bit_depth(ctx, info);
            EXPECT_EQ(dalk_get_channels(ctx, info), 4);
            EXPECT_EQ(dalk_get_color_type(ctx, info), DALK_COLOR_TYPE_RGB_ALPHA);
            // Files of 1, 2, 4 or 8 bits end at 8; only a 16-bit file read without the strip flag
            // stays at 16.
            EXPECT_EQ(depth, im.bit_depth == 16 && !strip ? 16 : 8);
            uint8_t **rows = dalk_get_rows(ctx, info);
            size_t mismatches = 0;
            for (uint32_t y = 0; y < im.height; y++)
                for (uint32_t i = 0; i < im.width * 4; i++) {
                    // The reference has two bytes per sample, high byte first, whatever the output
                    // depth. With width 32, y = 1 and i = 5 give r = (128 + 5) * 2 = 266. An 8-bit
                    // result is compared with the high byte alone.
                    const size_t r = (size_t{y} * im.width * 4 + i) * 2;
                    const unsigned want = depth == 16 ? unsigned(ref[r] << 8 | ref[r + 1]) : ref[r];
                    const unsigned got = depth == 16
                                             ? unsigned(rows[y][2 * i] << 8 | rows[y][2 * i + 1])
                                             : rows[y][i];
                    if (got != want) mismatches++;
                }
            EXPECT_EQ(mismatches, 0u);
            dalk_destroy_read_struct(&ctx, &info, nullptr);
            EXPECT_EQ(a.live, 0);
        }
    }
}

}  // namespace
