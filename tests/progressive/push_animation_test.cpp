// Reading animations in push mode: the documented results of every listed
// image, whatever the split of the input, and the frame callbacks in order.
#include <gtest/gtest.h>

#include <random>

#include "anim_expect.hpp"

using namespace dalk_test;

namespace {

std::vector<size_t> random_pieces(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> pieces(64);
    for (size_t &p : pieces) p = 1 + rng() % 97;
    return pieces;
}

}  // namespace

TEST(AnimationPush, EveryListedImageAnySplit) {
    DALK_REQUIRE_APNG();
    const std::vector<std::pair<const char *, std::vector<size_t>>> splits = {
        {"whole", {}}, {"bytes", {1}}, {"random", random_pieces(7)}, {"odd", {3, 250, 7, 13}}};
    for (const AnimCase &c : anim_cases()) {
        for (const auto &[label, pieces] : splits) {
            SCOPED_TRACE(std::string(c.name) + " " + label);
            const AnimRead r = read_anim_push(apng_file(c.name), pieces);
            check_anim_case(c, r);
            // Each frame is announced and ended once, in order.
            ASSERT_EQ(r.frame_end_calls.size(), r.frames.size());
            for (uint32_t i = 0; i < r.frame_info_calls.size(); i++)
                EXPECT_EQ(r.frame_info_calls[i], i);
            for (uint32_t i = 0; i < r.frame_end_calls.size(); i++)
                EXPECT_EQ(r.frame_end_calls[i], i);
            if (c.kind == AnimCase::frames) {
                EXPECT_TRUE(r.ended);
                // A default image's rows come outside the frames.
                EXPECT_EQ(r.rows_outside_frames, c.idat_frame ? 0u : r.height);
            }
        }
    }
}

// Pull and push deliver the same frames, pixel for pixel.
TEST(AnimationPush, SameFramesAsPull) {
    DALK_REQUIRE_APNG();
    for (const AnimCase &c : anim_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> png = apng_file(c.name);
        const AnimRead pull = read_anim_pull(png);
        const AnimRead push = read_anim_push(png, random_pieces(11));
        EXPECT_EQ(pull.pixels, push.pixels);
        EXPECT_EQ(pull.error, push.error);
    }
}

// A caller who knows nothing of animations reads every file with image
// data as its IDAT image, in both modes, with no error even when the
// animation is broken.
TEST(AnimationPush, CallersUnawareOfAnimationsReadTheImage) {
    DALK_REQUIRE_APNG();
    for (const AnimCase &c : anim_cases()) {
        if (c.kind == AnimCase::no_image) continue;
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> png = apng_file(c.name);
        const AnimRead pull = read_anim_pull(png, {.still_only = true});
        const AnimRead push = read_anim_push(png, {13}, {.still_only = true});
        ASSERT_FALSE(pull.failed) << pull.error;
        ASSERT_FALSE(push.failed) << push.error;
        EXPECT_EQ(pull.still.size(), size_t{pull.width} * pull.height * 4);
        EXPECT_EQ(push.rows_outside_frames, push.height);
        EXPECT_TRUE(push.ended);
        EXPECT_TRUE(push.frame_info_calls.empty());
    }
}

// fdAT is image data: the bound on ancillary chunks does not drop frames.
TEST(AnimationPush, ChunkSizeBoundLeavesFrameDataAlone) {
    DALK_REQUIRE_APNG();
    const AnimCase &c = anim_cases()[0];  // blend_op_over: fdAT of 196 bytes
    const AnimOptions bounded{.chunk_malloc_max = 64};
    check_anim_case(c, read_anim_pull(apng_file(c.name), bounded));
    check_anim_case(c, read_anim_push(apng_file(c.name), {5}, bounded));
}
