// The documented results of the animation test set (its README), shared by
// the pull and push tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "anim_reader.hpp"
#include "support.hpp"

namespace dalk_test {

// Lists what reading each animation test image must give and checks a finished read against its
// row. The row's kind selects the checks: a complete animation with its delays and two canvas
// samples, a plain image with a warning, or a failure with an exact error text. The file helpers
// look for the images next to the main suite, and the macro skips a test when they are absent. A
// test therefore uses the macro first, then loads a file, reads it and passes the result to the
// check.
struct AnimCase {
    const char *name;
    enum Kind { frames, still, broken, no_image } kind;
    bool idat_frame;                                    // the IDAT image is frame 0
    std::vector<std::pair<uint16_t, uint16_t>> delays;  // as stored
    // Four RGBA bytes each. Only the frames kind compares them, so the other rows leave them
    // empty.
    std::vector<uint8_t> at_origin, at_centre;          // last canvas at (0,0), (64,32)
    const char *error;                                  // broken: the error text
};

inline const std::vector<AnimCase> &anim_cases() {
    using D = std::vector<std::pair<uint16_t, uint16_t>>;
    const std::vector<uint8_t> green{0, 255, 0, 255}, clear{0, 0, 0, 0};
    // Static, so the returned reference stays valid for the whole run. The lists copy green and
    // clear on the first call and do not depend on those locals afterwards.
    static const std::vector<AnimCase> cases = {
        {"blend_op_over", AnimCase::frames, false, D{{10, 100}, {10, 100}}, green, green, ""},
        {"blend_op_source_solid", AnimCase::frames, false, D{{10, 100}, {10, 100}}, green, green,
         ""},
        {"chunk_multi_actl", AnimCase::still, false, {}, {}, {}, ""},
        {"chunk_no_actl", AnimCase::still, false, {}, {}, {}, ""},
        {"chunk_no_fctl", AnimCase::broken, false, {}, {}, {}, "Missing fcTL before fdAT"},
        {"chunk_no_fdat",
         AnimCase::broken,
         false,
         {},
         {},
         {},
         "Missing fdAT for an animation frame"},
        {"delay",
         AnimCase::frames,
         false,
         D{{50, 100}, {100, 100}, {10000, 20000}, {1, 1}},
         {255, 255, 0, 255},
         {255, 255, 0, 255},
         ""},
        {"dispose_op_background", AnimCase::frames, true, D{{10, 100}, {10, 100}, {10, 100}}, clear,
         clear, ""},
        {"dispose_op_none", AnimCase::frames, true, D{{10, 100}, {10, 100}, {10, 100}}, green,
         green, ""},
        {"dispose_op_none_region", AnimCase::frames, true, D{{10, 100}, {10, 100}, {10, 100}},
         green, green, ""},
        {"dispose_op_previous", AnimCase::frames, false, D{{10, 100}, {10, 100}, {10, 100}}, green,
         green, ""},
        {"fctl_actl", AnimCase::frames, true, D{{10, 100}, {100, 100}}, green, green, ""},
        {"mode_16bit",
         AnimCase::frames,
         false,
         D{{10, 100}, {100, 100}},
         {0, 0, 128, 255},
         {0, 0, 128, 255},
         ""},
        {"mode_grayscale",
         AnimCase::frames,
         false,
         D{{10, 100}, {100, 100}},
         {128, 128, 128, 255},
         {255, 255, 255, 255},
         ""},
        {"mode_palette", AnimCase::frames, false, D{{10, 100}, {100, 100}}, green, green, ""},
        {"num_plays",
         AnimCase::frames,
         false,
         D{{100, 100}, {100, 100}},
         {0, 0, 255, 255},
         {0, 0, 255, 255},
         ""},
        {"sequence_gap", AnimCase::broken, false, {}, {}, {}, "Invalid fdAT sequence number"},
        {"sequence_start", AnimCase::broken, false, {}, {}, {}, "Invalid fcTL sequence number"},
        {"single_frame", AnimCase::frames, true, D{{100, 100}}, green, green, ""},
        {"single_frame_default", AnimCase::frames, false, D{{100, 100}}, green, green, ""},
        {"split_fdat", AnimCase::frames, false, D{{100, 100}}, green, green, ""},
        {"syntax_num_frames_high",
         AnimCase::broken,
         false,
         {},
         {},
         {},
         "Fewer frames than acTL declares"},
        {"syntax_num_frames_zero", AnimCase::no_image, false, {}, {}, {}, "No image in file"},
    };
    return cases;
}

// The animation images are expected in a directory beside the suite's own.
inline std::string apng_dir() {
    return suite_dir() + "/../apng";
}

inline std::vector<uint8_t> apng_file(const std::string &name) {
    return read_file(apng_dir() + "/" + name + ".png");
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. An unreadable README.md counts as missing images. The full ::dalk_test:: names let it be
// used from any namespace, and do/while (0) makes it a single statement.
#define DALK_REQUIRE_APNG()                                                                   \
    do {                                                                                      \
        if (::dalk_test::read_file(::dalk_test::apng_dir() + "/README.md").empty())           \
            GTEST_SKIP() << "animation test images not found at " << ::dalk_test::apng_dir(); \
    } while (0)

// The ASSERT checks return from this function only, so the calling test carries on after a fatal
// failure here.
inline void check_anim_case(const AnimCase &c, const AnimRead &r) {
    switch (c.kind) {
        case AnimCase::frames: {
            ASSERT_FALSE(r.failed) << r.error;
            ASSERT_TRUE(r.animated);
            EXPECT_EQ(r.num_frames, c.delays.size());
            // Fatal, because the loop indexes r.frames by the expected count. num_frames is the
            // count the file declares, while r.frames holds the frames that were read to their
            // end.
            ASSERT_EQ(r.frames.size(), c.delays.size());
            for (size_t i = 0; i < c.delays.size(); i++) {
                // The stored pair is compared, not the time it stands for: 10000/20000 must not
                // come back reduced to 1/2.
                EXPECT_EQ(r.frames[i].delay_num, c.delays[i].first) << "frame " << i;
                EXPECT_EQ(r.frames[i].delay_den, c.delays[i].second) << "frame " << i;
            }
            // sample reads the last composed canvas and returns an empty vector when there is
            // none, so a raw read, which composes nothing, cannot pass here.
            EXPECT_EQ(r.sample(0, 0), c.at_origin);
            EXPECT_EQ(r.sample(64, 32), c.at_centre);
            break;
        }
        case AnimCase::still: {
            ASSERT_FALSE(r.failed) << r.error;
            EXPECT_FALSE(r.animated);
            EXPECT_TRUE(r.frames.empty());
            bool warned = false;
            // One matching warning is enough; others may be present.
            for (const std::string &w : r.warnings)
                warned = warned || w.find("not an animation") != std::string::npos;
            EXPECT_TRUE(warned);
            break;
        }
        case AnimCase::broken:
            // The animation must have been recognised before the error, so failing earlier, on the
            // header for instance, does not pass.
            EXPECT_TRUE(r.animated);
            EXPECT_TRUE(r.failed);
            EXPECT_EQ(r.error, c.error);
            // A frame is recorded only once it is complete, so at least one declared frame must be
            // missing.
            EXPECT_LT(r.frames.size(), r.num_frames);
            break;
        // Says nothing about animated, since only the failure and its text matter here.
        case AnimCase::no_image:
            EXPECT_TRUE(r.failed);
            EXPECT_EQ(r.error, c.error);
            break;
    }
}

}  // namespace dalk_test
