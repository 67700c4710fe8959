// Animations read through dalk_anim_*: the animated test images give the
// frame counts, delays and composed canvases their README lists, broken
// ones give frames and then an error, still images give one frame, and the
// composition rules hold on hand-made animations.
#include <cstring>

#include "image_fixture.hpp"

namespace {

// Reads animations with dalk_anim_open_memory, dalk_anim_next and dalk_anim_close and checks what
// comes out against tables. A next call returns 1 for a frame, 0 at the end and a negative status
// for a fault, and the last two repeat when called again. Three tables split the test files into
// those that play through, those that break off with an error and those that count as still
// images. The tests do not free a frame's pixels themselves, and look at them before closing the
// animation.
std::string apng_path(const std::string &name) {
    return std::string(DALK_TEST_DATA_DIR) + "/../apng/" + name;
}

bool apng_available() {
    FILE *fp = std::fopen(apng_path("README.md").c_str(), "rb");
    if (fp) std::fclose(fp);
    return fp != nullptr;
}

std::vector<uint8_t> apng_file(const std::string &name) {
    return dalk_test::read_file(apng_path(name));
}

struct Rgba {
    uint8_t r, g, b, a;
};

struct Expected {
    const char *file;
    // declared is what dalk_anim_frame_count must report, while delays has one entry for each
    // frame that dalk_anim_next must deliver, as numerator and denominator.
    uint32_t declared, plays;
    std::vector<std::pair<uint16_t, uint16_t>> delays;  // empty: broken or still
    // Samples of the last canvas, taken at (0, 0) and at (64, 32), the middle of the 128 x 64
    // images.
    Rgba at_origin, at_centre;
};

// Delays are listed as stored, not reduced: 10000/20000 in delay.png must not come back as 1/2.
const Expected good[] = {
    {"blend_op_over.png", 2, 1, {{10, 100}, {10, 100}}, {0, 255, 0, 255}, {0, 255, 0, 255}},
    {"blend_op_source_solid.png", 2, 1, {{10, 100}, {10, 100}}, {0, 255, 0, 255}, {0, 255, 0, 255}},
    {"delay.png",
     4,
     0,
     {{50, 100}, {100, 100}, {10000, 20000}, {1, 1}},
     {255, 255, 0, 255},
     {255, 255, 0, 255}},
    {"dispose_op_background.png",
     3,
     1,
     {{10, 100}, {10, 100}, {10, 100}},
     {0, 0, 0, 0},
     {0, 0, 0, 0}},
    {"dispose_op_none.png",
     3,
     1,
     {{10, 100}, {10, 100}, {10, 100}},
     {0, 255, 0, 255},
     {0, 255, 0, 255}},
    {"dispose_op_none_region.png",
     3,
     1,
     {{10, 100}, {10, 100}, {10, 100}},
     {0, 255, 0, 255},
     {0, 255, 0, 255}},
    {"dispose_op_previous.png",
     3,
     1,
     {{10, 100}, {10, 100}, {10, 100}},
     {0, 255, 0, 255},
     {0, 255, 0, 255}},
    {"fctl_actl.png", 2, 1, {{10, 100}, {100, 100}}, {0, 255, 0, 255}, {0, 255, 0, 255}},
    {"mode_16bit.png", 2, 1, {{10, 100}, {100, 100}}, {0, 0, 128, 255}, {0, 0, 128, 255}},
    {"mode_grayscale.png",
     2,
     1,
     {{10, 100}, {100, 100}},
     {128, 128, 128, 255},
     {255, 255, 255, 255}},
    {"mode_palette.png", 2, 1, {{10, 100}, {100, 100}}, {0, 255, 0, 255}, {0, 255, 0, 255}},
    {"num_plays.png", 2, 0, {{100, 100}, {100, 100}}, {0, 0, 255, 255}, {0, 0, 255, 255}},
    {"single_frame.png", 1, 0, {{100, 100}}, {0, 255, 0, 255}, {0, 255, 0, 255}},
    {"single_frame_default.png", 1, 0, {{100, 100}}, {0, 255, 0, 255}, {0, 255, 0, 255}},
    {"split_fdat.png", 1, 0, {{100, 100}}, {0, 255, 0, 255}, {0, 255, 0, 255}},
};

// These open without an error; the fault shows only once frames are asked for, after fewer of them
// than the count promised.
const char *const broken[] = {"chunk_no_fctl.png", "chunk_no_fdat.png", "sequence_gap.png",
                              "sequence_start.png", "syntax_num_frames_high.png"};
const char *const still[] = {"chunk_multi_actl.png", "chunk_no_actl.png"};

class AnimSuite : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!apng_available()) GTEST_SKIP() << "animated test images not found (../shared/apng)";
    }
};

Rgba sample(const dalk_frame &f, uint32_t x, uint32_t y, uint32_t format) {
    if (format == DALK_FORMAT_RGBA8) {
        const uint8_t *p = f.pixels + y * f.stride + 4 * size_t(x);
        return {p[0], p[1], p[2], p[3]};
    }
    // memcpy loads the samples whatever the alignment of the row, in the host's byte order, so the
    // shift gives the high byte on either kind of machine: 0x80ff becomes 128.
    uint16_t s[4];
    std::memcpy(s, f.pixels + y * f.stride + 8 * size_t(x), 8);
    // The README's samples are the high bytes of 16-bit ones.
    return {uint8_t(s[0] >> 8), uint8_t(s[1] >> 8), uint8_t(s[2] >> 8), uint8_t(s[3] >> 8)};
}

// A macro, so that a failure is reported at the line that used it. got and want are expanded
// several times, so pass expressions without side effects; the casts to int make the bytes print
// as numbers.
#define EXPECT_RGBA(got, want)                                                            \
    EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a) \
        << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a)

TEST_F(AnimSuite, EveryGoodFileGivesItsFramesDelaysAndLastCanvas) {
    for (const Expected &e : good) {
        for (uint32_t format : {DALK_FORMAT_RGBA8, DALK_FORMAT_RGBA16}) {
            SCOPED_TRACE(std::string(e.file) +
                         (format == DALK_FORMAT_RGBA8 ? " RGBA8" : " RGBA16"));
            const std::vector<uint8_t> file = apng_file(e.file);
            dalk_anim *a = nullptr;
            char msg[256];
            ASSERT_EQ(dalk_anim_open_memory(&a, file.data(), file.size(), format, nullptr, msg,
                                            sizeof msg),
                      DALK_OK)
                << msg;
            EXPECT_EQ(dalk_anim_width(a), 128u);
            EXPECT_EQ(dalk_anim_height(a), 64u);
            EXPECT_EQ(dalk_anim_frame_count(a), e.declared);
            EXPECT_EQ(dalk_anim_plays(a), e.plays);
            dalk_frame f{};
            dalk_frame last{};
            uint32_t n = 0;
            int s;
            while ((s = dalk_anim_next(a, &f, msg, sizeof msg)) == 1) {
                // Guards the indexing of delays below if the library delivers more frames than the
                // table lists.
                ASSERT_LT(n, e.delays.size());
                EXPECT_EQ(f.index, n);
                EXPECT_EQ(f.delay_num, e.delays[n].first) << "frame " << n;
                EXPECT_EQ(f.delay_den, e.delays[n].second) << "frame " << n;
                // Copies the struct with its pixel pointer, not the pixels. The samples below are
                // read through it after further next calls have returned 0, so the end must leave
                // the last canvas in place, and the animation must still be open.
                last = f;
                n++;
            }
            EXPECT_EQ(s, 0) << msg;
            EXPECT_EQ(n, e.delays.size());
            EXPECT_EQ(dalk_anim_next(a, &f, nullptr, 0), 0) << "the end repeats";
            ASSERT_NE(last.pixels, nullptr);
            EXPECT_RGBA(sample(last, 0, 0, format), e.at_origin);
            EXPECT_RGBA(sample(last, 64, 32, format), e.at_centre);
            dalk_anim_close(a);
        }
    }
}

TEST_F(AnimSuite, BrokenFilesGiveFramesThenAnErrorAndTheImageStillReads) {
    for (const char *name : broken) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = apng_file(name);
        dalk_anim *a = nullptr;
        char msg[256] = "";
        ASSERT_EQ(dalk_anim_open_memory(&a, file.data(), file.size(), DALK_FORMAT_RGBA8, nullptr,
                                        msg, sizeof msg),
                  DALK_OK)
            << msg;
        dalk_frame f{};
        uint32_t n = 0;
        int s;
        while ((s = dalk_anim_next(a, &f, msg, sizeof msg)) == 1) n++;
        EXPECT_LT(s, 0);
        EXPECT_STRNE(msg, "");
        EXPECT_LT(n, dalk_anim_frame_count(a));
        // A separate buffer, so the repeated message is compared with the first one and not with
        // itself.
        char again[256];
        EXPECT_EQ(dalk_anim_next(a, &f, again, sizeof again), s) << "the error repeats";
        EXPECT_STREQ(again, msg);
        dalk_anim_close(a);

        // The same bytes read as a plain image must succeed: damage to the animation must not
        // spoil the still image.
        dalk_image img{};
        EXPECT_EQ(dalk_image_read_memory(&img, file.data(), file.size(), DALK_FORMAT_RGBA8, nullptr,
                                         msg, sizeof msg),
                  DALK_OK)
            << msg;
        dalk_image_free(&img);
    }
}

// A fault after the last frame (a damaged or missing IEND) comes after
// every frame was delivered.
TEST_F(AnimSuite, FaultAfterTheLastFrameComesAfterIt) {
    // The local name hides the table good above. This file has three frames, hence the three next
    // calls that must succeed.
    const std::vector<uint8_t> good = apng_file("dispose_op_none.png");
    std::vector<uint8_t> bad_crc = good;
    // The last byte of a PNG is the end of the IEND checksum, so flipping one bit there spoils
    // that checksum and nothing else.
    bad_crc.back() ^= 1;
    // IEND takes 12 bytes: 4 of length, 4 of type, no data and 4 of checksum. Cutting them leaves
    // every earlier chunk whole.
    std::vector<uint8_t> cut(good.begin(), good.end() - 12);
    for (const std::vector<uint8_t> *file : {&bad_crc, &cut}) {
        dalk_anim *a = nullptr;
        ASSERT_EQ(dalk_anim_open_memory(&a, file->data(), file->size(), DALK_FORMAT_RGBA8, nullptr,
                                        nullptr, 0),
                  DALK_OK);
        dalk_frame f{};
        for (int i = 0; i < 3; i++) ASSERT_EQ(dalk_anim_next(a, &f, nullptr, 0), 1) << i;
        char msg[128];
        const int s = dalk_anim_next(a, &f, msg, sizeof msg);
        // The address tells which variant is running: missing bytes count as truncated, a wrong
        // checksum as corrupt.
        EXPECT_EQ(s, file == &cut ? DALK_E_TRUNCATED : DALK_E_CORRUPT) << msg;
        EXPECT_EQ(dalk_anim_next(a, &f, nullptr, 0), s);
        dalk_anim_close(a);
    }
}

// ptr is the warning_ptr from the options, here the address of an int counter; the text is not
// looked at.
void count_warning(void *ptr, const char *) {
    ++*static_cast<int *>(ptr);
}

TEST_F(AnimSuite, StillFilesGiveTheImageAsOneFrame) {
    for (const char *name : still) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = apng_file(name);
        int warnings = 0;
        dalk_image_options opt{};
        opt.warning_fn = count_warning;
        opt.warning_ptr = &warnings;
        dalk_anim *a = nullptr;
        ASSERT_EQ(dalk_anim_open_memory(&a, file.data(), file.size(), DALK_FORMAT_RGBA8, &opt,
                                        nullptr, 0),
                  DALK_OK);
        EXPECT_GT(warnings, 0) << "the animation chunks are passed over with a warning";
        EXPECT_EQ(dalk_anim_frame_count(a), 1u);
        dalk_image img{};
        ASSERT_EQ(dalk_image_read_memory(&img, file.data(), file.size(), DALK_FORMAT_RGBA8, nullptr,
                                         nullptr, 0),
                  DALK_OK);
        dalk_frame f{};
        ASSERT_EQ(dalk_anim_next(a, &f, nullptr, 0), 1);
        EXPECT_EQ(f.index, 0u);
        EXPECT_EQ(f.delay_den, 100);
        // Row by row over width * 4 bytes, since the two strides need not agree and padding is not
        // part of the image.
        for (uint32_t y = 0; y < img.height; y++)
            ASSERT_EQ(std::memcmp(f.pixels + y * f.stride, img.pixels + y * img.stride,
                                  size_t(img.width) * 4),
                      0);
        EXPECT_EQ(dalk_anim_next(a, &f, nullptr, 0), 0);
        dalk_image_free(&img);
        dalk_anim_close(a);
    }
}

TEST_F(AnimSuite, NoImageDataAtAllFails) {
    const std::vector<uint8_t> file = apng_file("syntax_num_frames_zero.png");
    dalk_anim *a = nullptr;
    char msg[256];
    int s = dalk_anim_open_memory(&a, file.data(), file.size(), DALK_FORMAT_RGBA8, nullptr, msg,
                                  sizeof msg);
    if (s == DALK_OK) {
        dalk_frame f{};
        s = dalk_anim_next(a, &f, msg, sizeof msg);
        dalk_anim_close(a);
    }
    EXPECT_LT(s, 0);
    EXPECT_EQ(a == nullptr, true);
}

// A still conformance image in both formats, through the animation calls.
TEST(AnimStill, ConformanceImageIsItsOwnFrame) {
    if (!dalk_test::suite_available()) GTEST_SKIP() << "PNG conformance images not found";
    const std::vector<uint8_t> file = dalk_test::suite_file("basi6a16");
    for (uint32_t format : {DALK_FORMAT_RGBA8, DALK_FORMAT_RGBA16}) {
        dalk_anim *a = nullptr;
        ASSERT_EQ(dalk_anim_open_memory(&a, file.data(), file.size(), format, nullptr, nullptr, 0),
                  DALK_OK);
        EXPECT_EQ(dalk_anim_frame_count(a), 1u);
        EXPECT_EQ(dalk_anim_plays(a), 1u);
        dalk_image img{};
        ASSERT_EQ(
            dalk_image_read_memory(&img, file.data(), file.size(), format, nullptr, nullptr, 0),
            DALK_OK);
        EXPECT_EQ(dalk_anim_width(a), img.width);
        dalk_frame f{};
        ASSERT_EQ(dalk_anim_next(a, &f, nullptr, 0), 1);
        // One comparison over stride * height, which needs the frame and the image to share the
        // same stride, unlike the row by row one above.
        EXPECT_EQ(std::memcmp(f.pixels, img.pixels, img.stride * img.height), 0);
        dalk_image_free(&img);
        dalk_anim_close(a);
    }
}

TEST(AnimArguments, RefusedWithoutAnAnimation) {
    const uint8_t byte = 0;
    // Starts as a non-null value that is never followed, so finding null after a refusal shows
    // that the call wrote it.
    dalk_anim *a = reinterpret_cast<dalk_anim *>(1);
    EXPECT_EQ(dalk_anim_open_memory(nullptr, &byte, 1, DALK_FORMAT_RGBA8, nullptr, nullptr, 0),
              DALK_E_ARGUMENT);
    EXPECT_EQ(dalk_anim_open_memory(&a, nullptr, 1, DALK_FORMAT_RGBA8, nullptr, nullptr, 0),
              DALK_E_ARGUMENT);
    EXPECT_EQ(a, nullptr);
    // RGB8 and BGRA8 are formats for still images but are refused for animations. The one byte is
    // no PNG, so DALK_E_ARGUMENT here also shows that the format is checked before the data, which
    // the call after the loop gets to with a valid format.
    for (uint32_t format : {0u, uint32_t(DALK_FORMAT_RGB8), uint32_t(DALK_FORMAT_BGRA8), 99u})
        EXPECT_EQ(dalk_anim_open_memory(&a, &byte, 1, format, nullptr, nullptr, 0),
                  DALK_E_ARGUMENT);
    EXPECT_EQ(dalk_anim_open_memory(&a, &byte, 1, DALK_FORMAT_RGBA8, nullptr, nullptr, 0),
              DALK_E_NOT_PNG);
    dalk_frame f;
    EXPECT_EQ(dalk_anim_next(nullptr, &f, nullptr, 0), DALK_E_ARGUMENT);
    EXPECT_EQ(dalk_anim_width(nullptr), 0u);
    dalk_anim_close(nullptr);
}

}  // namespace
