// Every transformation request ignores a null context, like the other calls.
#include <gtest/gtest.h>

#include "dalk.h"

// The void calls pass by returning at all: a request that wrote through the null pointer would
// crash the test. The two calls that have a result are checked for the value they fall back to.
TEST(RequestsNullContext, EveryRequestIsIgnored) {
    dalk_struct *none = nullptr;
    // The structs handed over below are valid, so the null context is what stops the calls that
    // take them.
    dalk_sig_bits bits{8, 8, 8, 8, 8};
    dalk_color16 bg{};
    dalk_palette_entry pal[2] = {{0, 0, 0}, {255, 255, 255}};
    dalk_set_bgr(none);
    dalk_set_swap_alpha(none);
    dalk_set_invert_alpha(none);
    dalk_set_invert_mono(none);
    dalk_set_expand(none);
    dalk_set_gray_1_2_4_to_8(none);
    dalk_set_palette_to_rgb(none);
    dalk_set_tRNS_to_alpha(none);
    dalk_set_gray_to_rgb(none);
    dalk_set_strip_16(none);
    dalk_set_strip_alpha(none);
    dalk_set_swap(none);
    dalk_set_packing(none);
    dalk_set_packswap(none);
    dalk_set_shift(none, &bits);
    // One pass is the answer for an image without interlacing, so a caller that loops over the
    // count still runs once.
    EXPECT_EQ(dalk_set_interlace_handling(none), 1);
    dalk_set_filler(none, 0xff, DALK_FILLER_TRAILING);
    dalk_set_add_alpha(none, 0xff, DALK_FILLER_TRAILING);
    dalk_set_user_transform_info(none, nullptr, 8, 4);
    EXPECT_EQ(dalk_get_user_transform_ptr(none), nullptr);
    dalk_set_read_user_transform_fn(none, nullptr);
    dalk_set_gamma(none, 2.2, 0.45455);
    dalk_set_background(none, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
    dalk_set_rgb_to_gray_fixed(none, DALK_GRAY_ACTION_SILENT, -1, -1);
    dalk_set_rgb_to_gray(none, DALK_GRAY_ACTION_SILENT, -1.0, -1.0);
    dalk_set_dither(none, pal, 2, 2, nullptr, 0);
}
