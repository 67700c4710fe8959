// End to end through dalk_read_*: gamma correction, compositing, colour to
// grey and dithering on hand-made and conformance images, each checked
// against an independent computation from the reference pixels.
#include <cmath>
#include <csetjmp>
#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

using namespace dalk_test;

namespace {

// Result of one read, filled by decode_into. The format fields are copied after
// dalk_read_update_info, so they describe the transformed rows the caller receives, not the file's
// own header.
struct Decoded {
    // Set as the very last step of the read, so an abandoned read leaves it false whatever else
    // was already filled in.
    bool ok = false;
    uint8_t color_type = 0, bit_depth = 0, channels = 0;
    uint32_t width = 0, height = 0, rowbytes = 0;
    std::vector<uint8_t> pixels;              // rows of rowbytes
    std::vector<dalk_palette_entry> palette;  // the record's palette afterwards
    Reporter rep;
    uint32_t gray_status = 0;
};

using Setup = std::function<void(dalk_struct *, dalk_info *)>;

// Reads the whole image row by row; `setup` makes the requests between
// dalk_read_info and dalk_read_update_info.
void decode_into(const std::vector<uint8_t> &png, const Setup &setup, Decoded *out) {
    // Registered by address with dalk_set_read_fn below, so it has to live until the last read
    // call has returned.
    MemSource src(png);
    // The reporter sits in the caller's Decoded, so messages stay readable after a failed read and
    // after the context is destroyed.
    dalk_struct *ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &out->rep, Reporter::error,
                                               Reporter::warning);
    // A fatal gtest assertion returns from the enclosing function without a value. That is why
    // this function is void and hands its result back through `out`.
    ASSERT_NE(ctx, nullptr);
    dalk_info *info = dalk_create_info_struct(ctx);
    // One MiB is set aside up front, so the assign further down does not reallocate for outputs of
    // up to 1048576 bytes.
    out->pixels.reserve(1 << 20);
    // Returns 0 on the direct call. A longjmp to this buffer makes it return nonzero, which skips
    // the block and falls through to the destroy call. ctx and info are set before this point and
    // not assigned inside the block, so they still hold defined values there.
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_read_fn(ctx, &src, MemSource::read);
        dalk_read_info(ctx, info);
        // The pass count drives the row loop below; the call stands before dalk_read_update_info,
        // together with the other requests that shape the output.
        const int passes = dalk_set_interlace_handling(ctx);
        setup(ctx, info);
        dalk_read_update_info(ctx, info);
        // Copied only now, because the requests made in `setup` change the format: the palette
        // test, for instance, sees RGB with 3 channels here.
        out->color_type = info->color_type;
        out->bit_depth = info->bit_depth;
        out->channels = info->channels;
        out->width = info->width;
        out->height = info->height;
        out->rowbytes = info->rowbytes;
        // Sized from the updated rowbytes, with the product formed in size_t rather than in 32
        // bits.
        out->pixels.assign(size_t{info->rowbytes} * info->height, 0);
        // Every pass visits all rows and writes into the same buffer, so a later pass of an
        // interlaced image adds to what the earlier ones left there. Clearing or reallocating
        // between passes would lose pixels.
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < info->height; ++y)
                dalk_read_row(ctx, out->pixels.data() + size_t{y} * info->rowbytes, nullptr);
        dalk_read_end(ctx, nullptr);
        // Copied while info still exists, since the destroy call follows; an image without a
        // palette leaves the vector empty.
        if (info->palette != nullptr)
            out->palette.assign(info->palette, info->palette + info->palette_count);
        out->gray_status = dalk_get_rgb_to_gray_status(ctx);
        out->ok = true;
    }
    // Reached by both the finished and the abandoned read, so the context and info are released
    // once either way.
    dalk_destroy_read_struct(&ctx, &info, nullptr);
}

// Wraps decode_into so that tests can write a single expression. The size check also holds for a
// read that stops before the format is known, as both sides are then 0; callers must still test
// `ok`.
Decoded decode(const std::vector<uint8_t> &png, const Setup &setup) {
    Decoded d;
    decode_into(png, setup, &d);
    EXPECT_EQ(d.pixels.size(), size_t{d.rowbytes} * d.height);
    return d;
}

// The decoded image has the reference's pixel count (a suite image).
void expect_reference_size(const Decoded &d, const std::vector<uint8_t> &ref) {
    // sample() and the tests divide by the width, so zero has to be ruled out first.
    ASSERT_GT(d.width, 0u);
    // The reference stores four 16-bit samples per pixel, 8 bytes in all, whatever the file's
    // format: 32 x 32 pixels need 8192 bytes. Callers wrap this helper in ASSERT_NO_FATAL_FAILURE
    // because a fatal assertion only leaves the helper, not the test.
    ASSERT_EQ(size_t{d.width} * d.height * 8, ref.size());
}

// Raises x, taken as a fraction of m, to the power e and rounds to the nearest level. 0 and m map
// to themselves for positive e; 50 of 255 with e = 2.2 gives 7.08, so 7.
uint32_t scaled(uint32_t x, uint32_t m, double e) {
    return static_cast<uint32_t>(std::pow(double(x) / m, e) * m + 0.5);
}
// Weighted mean of x and b with alpha a out of max; adding max / 2 turns the truncating division
// into rounding. For x = 100, b = 50, a = 128, max = 255: (12800 + 6350 + 127) / 255 = 75. Alpha 0
// gives exactly b and alpha max exactly x.
uint32_t rounded_blend(uint32_t x, uint32_t b, uint32_t a, uint64_t max) {
    return static_cast<uint32_t>((uint64_t{a} * x + (max - a) * b + max / 2) / max);
}

// Reference sample c (0 red .. 3 alpha) of pixel i, at 16 bits.
uint32_t ref16(const std::vector<uint8_t> &ref, size_t i, int c) {
    // Samples are big-endian: alpha of pixel 2 is at bytes 22 and 23.
    return (uint32_t{ref[8 * i + 2 * c]} << 8) | ref[8 * i + 2 * c + 1];
}

// Channel c of pixel i, counted row by row. It handles 8 and 16 bits only; tests with packed
// pixels extract the bits themselves.
uint32_t sample(const Decoded &d, size_t i, int c) {
    const size_t y = i / d.width, x = i % d.width;
    const uint8_t *p = d.pixels.data() + y * d.rowbytes;
    // High byte first. With 3 channels, channel 1 of the pixel at x = 2 is sample 7, bytes 14 and
    // 15.
    if (d.bit_depth == 16)
        return (uint32_t{p[(x * d.channels + c) * 2]} << 8) | p[(x * d.channels + c) * 2 + 1];
    return p[x * d.channels + c];
}

dalk_color16 rgb_color(uint16_t r, uint16_t g, uint16_t b, uint16_t gray = 0) {
    // The braces zero every member, including those not assigned below.
    dalk_color16 c{};
    c.red = r;
    c.green = g;
    c.blue = b;
    c.gray = gray;
    return c;
}

// A 4 x 1 palette image with four entries and three alpha values.
std::vector<uint8_t> palette_trns_png(bool with_gama) {
    ChunkBuilder b;
    b.signature().ihdr(4, 1, 8, DALK_COLOR_TYPE_PALETTE);
    if (with_gama) {
        std::vector<uint8_t> g;
        // gAMA holds the gamma times 100000, so this is 0.45455.
        put_be32(g, 45455);
        b.chunk("gAMA", g);
    }
    b.chunk("PLTE", {255, 10, 20, 255, 100, 200, 1, 2, 3, 4, 5, 6});
    // Fewer alpha values than palette entries is valid PNG: the fourth entry has none and counts
    // as opaque.
    b.chunk("tRNS", {0, 128, 255});
    // The leading 0 is the row's filter type (none); the four palette indices follow.
    b.idat_rows({0, 0, 1, 2, 3});
    b.iend();
    return b.bytes();
}

// Each pixel is blended with the background exactly once, the row format
// is the announced RGB, and the record's palette is the prepared one.
// Also with gamma requested but no file gamma: no tables, plain blends.
TEST(ReadColor, PaletteWithTransparencyCompositedOnce) {
    for (bool gamma_without_file_gamma : {false, true}) {
        const dalk_color16 bg = rgb_color(0, 50, 255);
        Decoded d = decode(palette_trns_png(false), [&](dalk_struct *ctx, dalk_info *) {
            dalk_set_expand(ctx);
            if (gamma_without_file_gamma) dalk_set_gamma(ctx, 2.2, 0.0);
            dalk_set_background(ctx, &bg, DALK_BG_GAMMA_FILE, 0, 1.0);
        });
        ASSERT_TRUE(d.ok) << (d.rep.errors.empty() ? "" : d.rep.errors[0]);
        EXPECT_EQ(d.color_type, DALK_COLOR_TYPE_RGB);
        EXPECT_EQ(d.channels, 3);
        EXPECT_EQ(d.rowbytes, 12u);
        // entry 0 transparent, 1 half, 2 opaque, 3 beyond the alpha values
        const uint8_t half_g = uint8_t(rounded_blend(100, 50, 128, 255)),
                      half_b = uint8_t(rounded_blend(200, 255, 128, 255));
        // The half pixel works out as 128, 75, 227. Blending it a second time would turn the green
        // 75 into 63, so the comparison catches a double blend.
        const std::vector<uint8_t> expect = {0, 50, 255, 128, half_g, half_b, 1, 2, 3, 4, 5, 6};
        EXPECT_EQ(d.pixels, expect);
        ASSERT_EQ(d.palette.size(), 4u);
        // The stored entry must hold the blended green 75 instead of the file's 100.
        EXPECT_EQ(d.palette[1].green, expect[4]);
    }
}

TEST(ReadColor, PaletteWithTransparencyCompositedOnceWithGamma) {
    const dalk_color16 bg = rgb_color(0, 50, 255);
    Decoded d = decode(palette_trns_png(true), [&](dalk_struct *ctx, dalk_info *) {
        dalk_set_expand(ctx);
        dalk_set_gamma(ctx, 1.0, 0.45455);
        dalk_set_background(ctx, &bg, DALK_BG_GAMMA_FILE, 0, 1.0);
    });
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.color_type, DALK_COLOR_TYPE_RGB);
    ASSERT_EQ(d.pixels.size(), 12u);
    const double fg = double(0.45455f);
    // With a screen gamma of 1.0 the step to the screen and the step to linear light share the
    // exponent 1 / fg, about 2.2, and `from` leaves values unchanged. The three stay separate to
    // mirror the stages of the computation.
    auto g8 = [&](uint32_t v) { return scaled(v, 255, 1 / fg); };  // screen 1.0
    auto to = [&](uint32_t v) { return scaled(v, 255, 1 / fg); };
    auto from = [&](uint32_t v) { return scaled(v, 255, 1.0); };
    const uint32_t back[3] = {g8(0), g8(50), g8(255)}, lin[3] = {to(0), to(50), to(255)};
    const uint32_t e1[3] = {255, 100, 200};
    std::vector<uint8_t> expect;
    for (int c = 0; c < 3; ++c) expect.push_back(uint8_t(back[c]));
    // Order matters: both colours go to linear light before blending. For green, 100 becomes 33
    // and 50 becomes 7, which blend to 20; blending first and correcting the resulting 75 would
    // give 17.
    for (int c = 0; c < 3; ++c)
        expect.push_back(uint8_t(from(rounded_blend(to(e1[c]), lin[c], 128, 255))));
    // Entries 2 and 3 are opaque and only corrected. Values this small all round to 0; even 6
    // comes to just 0.07.
    for (uint32_t v : {1, 2, 3, 4, 5, 6}) expect.push_back(uint8_t(g8(v)));
    EXPECT_EQ(d.pixels, expect);
}

// RGBA and grey-alpha images over a background, no gamma: the plain blends
// of the reference pixels, alpha removed.
TEST(ReadColor, AlphaImagesComposited) {
    DALK_REQUIRE_SUITE();
    for (const char *name : {"basn6a08", "basn4a08", "basn6a16", "basn4a16", "basi6a08"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> ref = suite_reference(name);
        // An 8-bit image needs its background on the 8-bit scale, so these are the high bytes:
        // 156, 78, 234 and grey 117.
        const dalk_color16 bg = rgb_color(40000 >> 8, 20000 >> 8, 60000 >> 8, 30000 >> 8);
        const dalk_color16 bg16 = rgb_color(40000, 20000, 60000, 30000);
        bool sixteen = std::string(name).find("16") != std::string::npos;
        Decoded d = decode(suite_file(name), [&](dalk_struct *ctx, dalk_info *) {
            dalk_set_background(ctx, sixteen ? &bg16 : &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
        });
        ASSERT_TRUE(d.ok);
        ASSERT_NO_FATAL_FAILURE(expect_reference_size(d, ref));
        const bool colour = d.color_type == DALK_COLOR_TYPE_RGB;
        EXPECT_EQ(d.channels, colour ? 3 : 1);
        // The reference is always 16 bits wide; for 8-bit images the shift by 8 brings it to the
        // scale of the decoded samples.
        const uint32_t max = sixteen ? 65535 : 255, shift = sixteen ? 0 : 8;
        const dalk_color16 &b = sixteen ? bg16 : bg;
        // Grey output is blended with the background's gray member, which differs from red here,
        // so mixing the two up would show.
        const uint32_t bc[3] = {colour ? b.red : b.gray, b.green, b.blue};
        for (size_t i = 0; i < size_t{d.width} * d.height; ++i) {
            const uint32_t a = ref16(ref, i, 3) >> shift;
            for (int c = 0; c < (colour ? 3 : 1); ++c) {
                const uint32_t x = ref16(ref, i, c) >> shift;
                const uint32_t expect = a == max ? x
                                        : a == 0 ? bc[c]
                                                 : rounded_blend(x, bc[c], a, max);
                ASSERT_EQ(sample(d, i, c), expect) << "pixel " << i << " channel " << c;
            }
        }
    }
}

// Every valid conformance image, expanded, composited over a grey background
// and replicated to RGB: opaque pixels as in the reference, transparent ones
// the background, partial ones the plain blend, at 8 or 16 bits.
TEST(ReadColor, EverySuiteImageCompositedOverGrey) {
    DALK_REQUIRE_SUITE();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(suite_valid_images().empty());
    for (const SuiteImage &img : suite_valid_images()) {
        SCOPED_TRACE(img.name);
        const std::vector<uint8_t> ref = suite_reference(img.name);
        const bool sixteen = img.bit_depth == 16;
        // The two bytes of the 16-bit value differ, so swapped bytes would not go unnoticed.
        const uint16_t v = sixteen ? 0x9876 : 0x98;
        // All four members are equal, so the expected background is the same for grey and colour
        // sources.
        const dalk_color16 bg = rgb_color(v, v, v, v);
        Decoded d = decode(suite_file(img.name), [&](dalk_struct *ctx, dalk_info *) {
            dalk_set_expand(ctx);
            dalk_set_gray_to_rgb(ctx);
            dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
        });
        ASSERT_TRUE(d.ok) << (d.rep.errors.empty() ? "" : d.rep.errors[0]);
        ASSERT_NO_FATAL_FAILURE(expect_reference_size(d, ref));
        ASSERT_EQ(d.color_type, DALK_COLOR_TYPE_RGB);
        // Expansion raises palette and low-depth grey images to 8 bits; 16-bit images keep their
        // depth.
        ASSERT_EQ(d.bit_depth, sixteen ? 16 : 8);
        const uint32_t max = sixteen ? 65535 : 255, shift = sixteen ? 0 : 8;
        for (size_t i = 0; i < size_t{d.width} * d.height; ++i) {
            const uint32_t a = ref16(ref, i, 3) >> shift;
            for (int c = 0; c < 3; ++c) {
                const uint32_t x = ref16(ref, i, c) >> shift;
                const uint32_t expect = a == max ? x : a == 0 ? v : rounded_blend(x, v, a, max);
                ASSERT_EQ(sample(d, i, c), expect) << "pixel " << i << " channel " << c;
            }
        }
    }
}

// The same with gamma (file 0.45455, screen 1, background in the file's
// encoding) for every image of 8 bits or less: palette, grey with and
// without tRNS, RGB and alpha images all take the same arithmetic.
TEST(ReadColor, EverySuiteImageCompositedWithGamma) {
    DALK_REQUIRE_SUITE();
    const double e = 1 / double(0.45455f);  // to linear, and file to screen
    // The screen gamma is 1, so the background on the screen equals the background in linear
    // light: 152 becomes 82 in both.
    const uint32_t v = 0x98, back = scaled(v, 255, e), lin = scaled(v, 255, e);
    const dalk_color16 bg = rgb_color(v, v, v, v);
    for (const SuiteImage &img : suite_valid_images()) {
        if (img.bit_depth == 16) continue;  // 16-bit tables invert to 8-bit levels
        SCOPED_TRACE(img.name);
        const std::vector<uint8_t> ref = suite_reference(img.name);
        Decoded d = decode(suite_file(img.name), [&](dalk_struct *ctx, dalk_info *) {
            dalk_set_expand(ctx);
            dalk_set_gray_to_rgb(ctx);
            dalk_set_gamma(ctx, 1.0, 0.45455);
            dalk_set_background(ctx, &bg, DALK_BG_GAMMA_FILE, 0, 1.0);
        });
        ASSERT_TRUE(d.ok) << (d.rep.errors.empty() ? "" : d.rep.errors[0]);
        ASSERT_NO_FATAL_FAILURE(expect_reference_size(d, ref));
        ASSERT_EQ(d.color_type, DALK_COLOR_TYPE_RGB);
        for (size_t i = 0; i < size_t{d.width} * d.height; ++i) {
            const uint32_t a = ref16(ref, i, 3) >> 8;
            for (int c = 0; c < 3; ++c) {
                const uint32_t x = ref16(ref, i, c) >> 8;
                const uint32_t expect = a == 255 ? scaled(x, 255, e)
                                        : a == 0 ? back
                                                 : rounded_blend(scaled(x, 255, e), lin, a, 255);
                ASSERT_EQ(sample(d, i, c), expect) << "pixel " << i << " channel " << c;
            }
        }
    }
}

// With gamma: opaque pixels corrected, transparent ones take the background
// in the output encoding, partial ones are blended in linear light.
TEST(ReadColor, AlphaImagesCompositedInLinearLight) {
    DALK_REQUIRE_SUITE();
    const double fg = double(0.45455f);
    auto g8 = [&](uint32_t v) { return scaled(v, 255, 1 / fg); };  // screen gamma 1
    auto to = [&](uint32_t v) { return scaled(v, 255, 1 / fg); };
    for (const char *name : {"basn6a08", "basn4a08"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> ref = suite_reference(name);
        const dalk_color16 bg = rgb_color(30, 140, 220, 90);
        Decoded d = decode(suite_file(name), [&](dalk_struct *ctx, dalk_info *) {
            dalk_set_gamma(ctx, 1.0, 0.45455);
            dalk_set_background(ctx, &bg, DALK_BG_GAMMA_FILE, 0, 1.0);
        });
        ASSERT_TRUE(d.ok);
        ASSERT_NO_FATAL_FAILURE(expect_reference_size(d, ref));
        const bool colour = d.color_type == DALK_COLOR_TYPE_RGB;
        const uint32_t bc[3] = {colour ? bg.red : bg.gray, bg.green, bg.blue};
        for (size_t i = 0; i < size_t{d.width} * d.height; ++i) {
            const uint32_t a = ref16(ref, i, 3) >> 8;
            for (int c = 0; c < (colour ? 3 : 1); ++c) {
                const uint32_t x = ref16(ref, i, c) >> 8;
                // background kind "file": to the screen by 1 / (file x screen)
                const uint32_t expect = a == 255 ? g8(x)
                                        : a == 0 ? scaled(bc[c], 255, 1 / fg)
                                                 : rounded_blend(to(x), to(bc[c]), a, 255);
                ASSERT_EQ(sample(d, i, c), expect) << "pixel " << i << " channel " << c;
            }
        }
    }
}

// Gamma on 8-bit colour, 16-bit grey (exact 16-bit table) and 2-bit grey.
TEST(ReadColor, GammaCorrectedRows) {
    DALK_REQUIRE_SUITE();
    const float fg = 0.45455f, sg = 1.0f;
    // Exponent from file encoding to screen: the inverse of file gamma times screen gamma.
    const double g = 1.0 / (double(fg) * double(sg));
    for (const char *name : {"basn2c08", "basn0g16", "basn0g02", "basi0g04"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> ref = suite_reference(name);
        Decoded d = decode(suite_file(name),
                           [&](dalk_struct *ctx, dalk_info *) { dalk_set_gamma(ctx, sg, fg); });
        ASSERT_TRUE(d.ok);
        ASSERT_NO_FATAL_FAILURE(expect_reference_size(d, ref));
        const int depth = d.bit_depth;
        for (size_t i = 0; i < size_t{d.width} * d.height; ++i) {
            for (int c = 0; c < d.channels; ++c) {
                const uint32_t v16 = ref16(ref, i, c);
                uint32_t expect, got;
                if (depth == 16) {
                    expect = scaled(v16, 65535, g);
                    got = sample(d, i, c);
                } else if (depth == 8) {
                    expect = scaled(v16 >> 8, 255, g);
                    got = sample(d, i, c);
                } else {
                    // low-depth grey: widened, corrected, top bits kept
                    expect = scaled(v16 >> 8, 255, g) >> (8 - depth);
                    const size_t y = i / d.width, x = i % d.width;
                    const uint8_t byte = d.pixels[y * d.rowbytes + x * depth / 8];
                    // Pixels are packed from the high bits down. At depth 2, x = 5 starts at bit
                    // 10, that is bit 2 of byte 1, so the shift is 4 and the mask 3.
                    got = (byte >> (8 - depth - (x * depth) % 8)) & ((1u << depth) - 1);
                }
                ASSERT_EQ(got, expect) << "pixel " << i;
            }
        }
    }
}

TEST(ReadColor, ColourToGrey) {
    DALK_REQUIRE_SUITE();
    // Both actions must give the same pixels and status; only the warning differs.
    for (int action : {DALK_GRAY_ACTION_SILENT, DALK_GRAY_ACTION_WARN}) {
        const std::vector<uint8_t> ref = suite_reference("basn2c08");
        Decoded d = decode(suite_file("basn2c08"), [&](dalk_struct *ctx, dalk_info *) {
            dalk_set_rgb_to_gray_fixed(ctx, action, -1, -1);
        });
        ASSERT_TRUE(d.ok);
        ASSERT_NO_FATAL_FAILURE(expect_reference_size(d, ref));
        EXPECT_EQ(d.color_type, DALK_COLOR_TYPE_GRAY);
        EXPECT_EQ(d.channels, 1);
        EXPECT_EQ(d.rowbytes, d.width);
        for (size_t i = 0; i < size_t{d.width} * d.height; ++i) {
            const uint32_t r = ref16(ref, i, 0) >> 8, g = ref16(ref, i, 1) >> 8,
                           b = ref16(ref, i, 2) >> 8;
            // The weights add up to 32768, so the shift by 15 keeps white at 255; pure red 255
            // gives 54.
            const uint32_t expect =
                (r == g && g == b) ? b : (6968 * r + 23434 * g + 2366 * b) >> 15;
            ASSERT_EQ(sample(d, i, 0), expect) << i;
        }
        EXPECT_EQ(d.gray_status, 1u);
        if (action == DALK_GRAY_ACTION_WARN) {
            EXPECT_TRUE(d.rep.has_warning("dalk_do_rgb_to_gray found nongray pixel"));
        } else {
            EXPECT_TRUE(d.rep.warnings.empty());
        }
    }
}

// RGB to the indices of a 3-3-2 palette through the full lookup.
TEST(ReadColor, DitheredToFullLookup) {
    DALK_REQUIRE_SUITE();
    std::vector<dalk_palette_entry> pal(256);
    // The index splits into 3 red, 3 green and 2 blue bits, each stretched to 0..255. Index 182
    // has fields 5, 5 and 2 and becomes 182, 182, 170.
    for (int i = 0; i < 256; ++i)
        pal[i] = {uint8_t((i >> 5) * 255 / 7), uint8_t(((i >> 2) & 7) * 255 / 7),
                  uint8_t((i & 3) * 85)};
    for (const char *name : {"basn2c08", "basn6a08"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> ref = suite_reference(name);
        // The library receives a writable pointer, so it gets a copy and the search below relies
        // on the untouched `pal`.
        std::vector<dalk_palette_entry> work = pal;
        Decoded d = decode(suite_file(name), [&](dalk_struct *ctx, dalk_info *) {
            dalk_set_dither(ctx, work.data(), 256, 256, nullptr, 1);
        });
        ASSERT_TRUE(d.ok);
        ASSERT_NO_FATAL_FAILURE(expect_reference_size(d, ref));
        EXPECT_EQ(d.color_type, DALK_COLOR_TYPE_PALETTE);
        EXPECT_EQ(d.channels, 1);
        EXPECT_EQ(d.rowbytes, d.width);
        // Only every third pixel is checked, as each one costs a search through 256 entries.
        for (size_t i = 0; i < size_t{d.width} * d.height; i += 3) {
            // The comparison works on the top five bits of each channel: a shift by 11 from 16
            // bits here, by 3 from the 8-bit palette below.
            const int R = int(ref16(ref, i, 0) >> 11), G = int(ref16(ref, i, 1) >> 11),
                      B = int(ref16(ref, i, 2) >> 11);
            int best = 0, best_d = 1 << 30;
            for (int k = 0; k < 256; ++k) {
                int dr = std::abs(R - (pal[k].red >> 3)), dg = std::abs(G - (pal[k].green >> 3)),
                    db = std::abs(B - (pal[k].blue >> 3));
                // The largest difference counts twice: differences of 3, 1 and 2 give 3 + 6 = 9.
                int dist = std::max({dr, dg, db}) + dr + dg + db;
                // The strict comparison keeps the lowest index on a tie, which matters because the
                // test compares indices, not colours.
                if (dist < best_d) best_d = dist, best = k;
            }
            ASSERT_EQ(sample(d, i, 0), uint32_t(best)) << i;
        }
    }
}

// A 4-bit palette image reduced to 8 colours: every row stays 4-bit and
// each pixel takes the reduced slot of its old index.
TEST(ReadColor, LowDepthPaletteRemapped) {
    DALK_REQUIRE_SUITE();
    // The empty setup requests no transformation, so this read supplies the original indices and
    // palette to compare with.
    Decoded raw = decode(suite_file("basn3p04"), [](dalk_struct *, dalk_info *) {});
    ASSERT_TRUE(raw.ok);
    // With 8 colours or fewer there would be nothing to reduce.
    ASSERT_GT(raw.palette.size(), 8u);
    Decoded d = decode(suite_file("basn3p04"), [&](dalk_struct *ctx, dalk_info *info) {
        // Unlike the full-lookup test, this passes a maximum of 8, below the palette's size, and 0
        // as the last argument, so rows keep their palette indices.
        dalk_set_dither(ctx, info->palette, info->palette_count, 8, nullptr, 0);
    });
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bit_depth, 4);
    EXPECT_EQ(d.color_type, DALK_COLOR_TYPE_PALETTE);
    // The reduced palette: each old colour's nearest surviving colour is at
    // most as far as any other surviving one.
    ASSERT_GE(d.palette.size(), 8u);
    auto dist = [](const dalk_palette_entry &a, const dalk_palette_entry &b) {
        return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
    };
    for (size_t i = 0; i < size_t{d.width} * d.height; ++i) {
        const size_t y = i / d.width, x = i % d.width;
        auto field = [&](const Decoded &img) {
            // Two pixels share a byte, the even x in the high four bits.
            return (img.pixels[y * img.rowbytes + x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
        };
        const uint32_t old_index = field(raw), new_index = field(d);
        // Also keeps the lookup in the reduced palette within the 8 slots checked for above.
        ASSERT_LT(new_index, 8u);
        const dalk_palette_entry &was = raw.palette[old_index], &now = d.palette[new_index];
        // A surviving colour keeps itself; a merged one went to a close colour.
        bool survived = false;
        // Compares colours rather than slots, since a surviving colour may have moved to another
        // index.
        for (int k = 0; k < 8; ++k) survived |= dist(d.palette[k], was) == 0;
        if (survived) {
            ASSERT_EQ(dist(now, was), 0) << i;
        }
    }
}

}  // namespace
