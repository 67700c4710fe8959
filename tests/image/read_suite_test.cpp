// Every valid conformance image, read with the easy interface in each of
// the nine formats, gives the reference pixels converted to that format.
#include <cstring>

#include "image_fixture.hpp"

namespace {

using namespace image_test;
using dalk_test::SuiteImage;

class EasyReadFormat : public ::testing::TestWithParam<int> {};

TEST_P(EasyReadFormat, EveryValidImageMatchesTheReference) {
    DALK_REQUIRE_SUITE();
    const Format &f = formats[GetParam()];
    for (const SuiteImage &im : dalk_test::suite_valid_images()) {
        SCOPED_TRACE(im.name + " as " + f.name);
        dalk_image img;
        char msg[128];
        const std::string path = dalk_test::suite_dir() + "/" + im.name + ".png";
        ASSERT_EQ(dalk_image_read_file(&img, path.c_str(), f.id, nullptr, msg, sizeof msg), DALK_OK)
            << msg;
        EXPECT_STREQ(msg, "");
        EXPECT_EQ(img.width, im.width);
        EXPECT_EQ(img.height, im.height);
        EXPECT_EQ(img.format, f.id);
        EXPECT_EQ(img.stride, size_t{im.width} * f.bytes());
        EXPECT_EQ(samples_of(img), expected_samples(im, f));
        dalk_image_free(&img);
        EXPECT_EQ(img.pixels, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, EasyReadFormat, ::testing::Range(0, 9),
                         [](const auto &info) { return std::string(formats[info.param].name); });

// Grey conversion of colour files agrees with the reference wherever the
// reference pixel is itself grey (the expected values come from the
// library's conversion, so this pins them independently).
TEST(EasyRead, ColourToGreyKeepsGreyPixels) {
    DALK_REQUIRE_SUITE();
    for (const SuiteImage &im : dalk_test::suite_valid_images()) {
        if (!(im.color_type & 2)) continue;
        SCOPED_TRACE(im.name);
        const std::vector<uint8_t> file = dalk_test::suite_file(im.name);
        const std::vector<uint8_t> ref = dalk_test::suite_reference(im.name);
        dalk_image img;
        ASSERT_EQ(dalk_image_read_memory(&img, file.data(), file.size(), DALK_FORMAT_GA16, nullptr,
                                         nullptr, 0),
                  DALK_OK);
        const std::vector<uint16_t> got = samples_of(img);
        for (size_t i = 0; i < size_t{im.width} * im.height; i++) {
            const uint16_t r = uint16_t(ref[8 * i] << 8 | ref[8 * i + 1]);
            const uint16_t g = uint16_t(ref[8 * i + 2] << 8 | ref[8 * i + 3]);
            const uint16_t b = uint16_t(ref[8 * i + 4] << 8 | ref[8 * i + 5]);
            if (r == g && g == b) {
                ASSERT_EQ(got[2 * i], r) << "pixel " << i;
            }
        }
        dalk_image_free(&img);
    }
}

// Dropped alpha composites over black by default, over a colour of the
// caller's, or over the file's own bKGD.
TEST(EasyRead, BackgroundChoices) {
    DALK_REQUIRE_SUITE();
    struct Case {
        const char *image;
        int background;
        uint16_t colour[4];       // the option's red, green, blue, grey (16-bit)
        uint16_t expected_bg[4];  // red, green, blue for colour formats; grey
    };
    // bgan6a08: RGBA 8 without bKGD; bgwn6a08: RGBA 8 with a white bKGD;
    // bggn4a16: grey-alpha 16, grey bKGD; bgyn6a16: RGBA 16, yellow bKGD,
    // which grey formats see as its luma (0.2126 R + 0.7152 G + 0.0722 B).
    const Case cases[] = {
        {"bgan6a08", DALK_BACKGROUND_BLACK, {9000, 9000, 9000, 9000}, {0, 0, 0, 0}},
        {"bgan6a08", DALK_BACKGROUND_COLOR, {65535, 32896, 0, 4000}, {65535, 32896, 0, 4000}},
        {"bgan6a08", DALK_BACKGROUND_FILE, {1799, 2056, 2313, 5000}, {1799, 2056, 2313, 5000}},
        {"bgwn6a08", DALK_BACKGROUND_FILE, {1, 2, 3, 4}, {65535, 65535, 65535, 65535}},
        {"bggn4a16", DALK_BACKGROUND_FILE, {1, 2, 3, 4}, {43908, 43908, 43908, 43908}},
        {"bgyn6a16", DALK_BACKGROUND_FILE, {1, 2, 3, 4}, {65535, 65535, 0, 60803}},
    };
    for (const Case &c : cases) {
        for (const Format &f : formats) {
            if (f.alpha) continue;
            SCOPED_TRACE(std::string(c.image) + " as " + f.name + " bg " +
                         std::to_string(c.background));
            const SuiteImage *im = nullptr;
            for (const SuiteImage &s : dalk_test::suite_images())
                if (s.name == c.image) im = &s;
            ASSERT_NE(im, nullptr);
            dalk_image_options opt;
            dalk_image_options_init(&opt);
            opt.background = c.background;
            opt.background_color.red = c.colour[0];
            opt.background_color.green = c.colour[1];
            opt.background_color.blue = c.colour[2];
            opt.background_color.gray = c.colour[3];
            const std::vector<uint8_t> file = dalk_test::suite_file(c.image);
            dalk_image img;
            ASSERT_EQ(
                dalk_image_read_memory(&img, file.data(), file.size(), f.id, &opt, nullptr, 0),
                DALK_OK);
            const uint16_t grey_bg[3] = {c.expected_bg[3], 0, 0};
            const uint16_t *bg = f.colour ? c.expected_bg : grey_bg;
            EXPECT_EQ(samples_of(img), expected_samples(*im, f, bg));
            dalk_image_free(&img);
        }
    }
}

// A stride of the caller's: rows where asked, padding cleared.
TEST(EasyRead, StrideOption) {
    DALK_REQUIRE_SUITE();
    for (const char *name : {"basn2c08", "basi6a16", "basi0g01"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = dalk_test::suite_file(name);
        dalk_image packed, padded;
        dalk_image_options opt{};
        opt.stride = 32 * 3 + 13;
        ASSERT_EQ(dalk_image_read_memory(&packed, file.data(), file.size(), DALK_FORMAT_RGB8,
                                         nullptr, nullptr, 0),
                  DALK_OK);
        ASSERT_EQ(dalk_image_read_memory(&padded, file.data(), file.size(), DALK_FORMAT_RGB8, &opt,
                                         nullptr, 0),
                  DALK_OK);
        EXPECT_EQ(padded.stride, opt.stride);
        for (uint32_t y = 0; y < packed.height; y++) {
            EXPECT_EQ(std::memcmp(packed.pixels + y * packed.stride,
                                  padded.pixels + y * padded.stride, packed.stride),
                      0);
            for (size_t i = packed.stride; i < padded.stride; i++)
                EXPECT_EQ(padded.pixels[y * padded.stride + i], 0);
        }
        EXPECT_EQ(samples_of(packed), samples_of(padded));
        dalk_image_free(&packed);
        dalk_image_free(&padded);
        opt.stride = 32 * 3 - 1;
        char msg[64];
        EXPECT_EQ(dalk_image_read_memory(&padded, file.data(), file.size(), DALK_FORMAT_RGB8, &opt,
                                         msg, sizeof msg),
                  DALK_E_ARGUMENT);
        EXPECT_EQ(padded.pixels, nullptr);
    }
}

// Gamma correction only when asked for; then it changes the samples as the
// classic gamma transformation does.
TEST(EasyRead, GammaOnlyWhenAsked) {
    DALK_REQUIRE_SUITE();
    const std::vector<uint8_t> file = dalk_test::suite_file("g03n2c08");
    dalk_image plain, corrected;
    dalk_image_options opt{};
    opt.screen_gamma = 2.2;
    ASSERT_EQ(dalk_image_read_memory(&plain, file.data(), file.size(), DALK_FORMAT_RGB8, nullptr,
                                     nullptr, 0),
              DALK_OK);
    ASSERT_EQ(dalk_image_read_memory(&corrected, file.data(), file.size(), DALK_FORMAT_RGB8, &opt,
                                     nullptr, 0),
              DALK_OK);
    const SuiteImage im{"g03n2c08", 32, 32, 8, 2, 0, true};
    EXPECT_EQ(samples_of(plain), expected_samples(im, formats[2]));
    EXPECT_NE(samples_of(plain), samples_of(corrected));
    dalk_image_free(&plain);
    dalk_image_free(&corrected);
}

}  // namespace
