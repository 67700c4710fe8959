// Reading animations in pull mode: every listed image of the animation test
// set gives the documented frames and last canvas; broken ones give the
// frames before their fault, then the error, and their IDAT image still
// reads; still ones read as the IDAT image with warnings.
#include <gtest/gtest.h>

#include "anim_expect.hpp"

using namespace dalk_test;

TEST(AnimationPull, EveryListedImage) {
    DALK_REQUIRE_APNG();
    for (const AnimCase &c : anim_cases()) {
        SCOPED_TRACE(c.name);
        check_anim_case(c, read_anim_pull(apng_file(c.name)));
    }
}

// A caller who reads the IDAT image as a still first still gets the frames
// after it (frame 0 of an IDAT-frame file was that image).
TEST(AnimationPull, StillImageFirstThenFrames) {
    DALK_REQUIRE_APNG();
    for (const AnimCase &c : anim_cases()) {
        if (c.kind != AnimCase::frames) continue;
        SCOPED_TRACE(c.name);
        AnimRead r = read_anim_pull(apng_file(c.name), {.still_first = true});
        ASSERT_FALSE(r.failed) << r.error;
        EXPECT_EQ(r.still.size(), size_t{r.width} * r.height * 4);
        const size_t skipped = c.idat_frame ? 1 : 0;
        ASSERT_EQ(r.frames.size() + skipped, c.delays.size());
    }
}

// A broken animation leaves its IDAT image readable.
TEST(AnimationPull, BrokenAnimationStillReadsTheImage) {
    DALK_REQUIRE_APNG();
    for (const AnimCase &c : anim_cases()) {
        if (c.kind != AnimCase::broken) continue;
        SCOPED_TRACE(c.name);
        AnimRead r = read_anim_pull(apng_file(c.name), {.still_first = true});
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.still.size(), size_t{r.width} * r.height * 4);
    }
}
