// The read transformations on every conformance image: the reference pixels
// through expansion and grey-to-RGB, every pixel-format request and common
// chains against the sample-space model, and for a broad set of requests
// (gamma, backgrounds, grey conversion, dithering, user callbacks included)
// the announced row format against the rows delivered; 16-bit alpha images
// composited with gamma against the formulas, and every interlaced image
// giving the rows of its non-interlaced twin under the colour requests.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xform_fixture.hpp"

using xform_test::Decoded;
using xform_test::FileFormat;
using xform_test::Requests;

namespace {

// The list comes back by value, so a range-for can loop straight over the call: the temporary
// vector lives until the loop ends.
std::vector<dalk_test::SuiteImage> valid_images() {
    return dalk_test::suite_valid_images();
}

// The announced format is the format of the rows delivered: the row
// description after the last row agrees with it (the colour type up to the
// alpha bit a reported filler adds), and no row was written past its size.
void expect_consistent(const Decoded &d, bool add_alpha) {
    // ASSERT_TRUE leaves only this helper, not the test that called it. A caller that goes on to
    // read rows therefore has to check d.ok again itself.
    ASSERT_TRUE(d.ok) << (d.errors.empty() ? "" : d.errors.back());
    EXPECT_TRUE(d.guard_intact) << "a row was written past the announced row size";
    EXPECT_EQ(d.pixel_depth, d.bit_depth * d.channels);
    // A row takes whole bytes, so the bit count is rounded up: 5 pixels of 2 bits are 10 bits, and
    // (10 + 7) / 8 gives 2 bytes. The product is formed in 64 bits so that a large width cannot
    // wrap it.
    EXPECT_EQ(d.rowbytes, (uint64_t{d.file.width} * d.pixel_depth + 7) / 8);
    EXPECT_EQ(d.last_row.bit_depth, d.bit_depth);
    EXPECT_EQ(d.last_row.channels, d.channels);
    EXPECT_EQ(d.last_row.pixel_depth, d.pixel_depth);
    // The size is worked out from the row description's own width, so this checks that the
    // description agrees with itself, apart from the file's width.
    EXPECT_EQ(d.last_row.rowbytes, (uint64_t{d.last_row.width} * d.pixel_depth + 7) / 8);
    // The filler added for dalk_set_add_alpha is reported as alpha; the
    // row itself keeps its colour type.
    uint32_t row_ct = d.last_row.color_type;
    // Only grey (0) and RGB (2) rows with exactly one channel more than their colour type accounts
    // for get the alpha bit, becoming 4 or 6. A row that already has type 4 or 6 is compared as it
    // stands.
    if (add_alpha && (row_ct == 0 || row_ct == 2) &&
        d.last_row.channels == xform_test::channels_of(row_ct) + 1)
        row_ct |= 4;
    EXPECT_EQ(row_ct, d.color_type);
}

// Expansion together with grey-to-RGB brings every image to RGB or RGBA, so one loop can hold any
// source format against the reference. Each image is decoded twice, without and with a trailing
// alpha filler, because the fourth sample has a different expected value in each case.
TEST(Suite, ExpandAndGrayToRgbGiveTheReferencePixels) {
    DALK_REQUIRE_SUITE();
    // Without a lower bound on the count, an empty or shortened image list would let the loop
    // below pass having checked little or nothing.
    ASSERT_GT(valid_images().size(), 150u);
    for (const auto &img : valid_images()) {
        const auto png = dalk_test::suite_file(img.name);
        const auto ref = dalk_test::suite_reference(img.name);
        for (bool add_alpha : {false, true}) {
            SCOPED_TRACE(img.name + (add_alpha ? " +add_alpha" : ""));
            const Decoded d = xform_test::decode(png, [&](dalk_struct *ctx, const FileFormat &) {
                dalk_set_expand(ctx);
                dalk_set_gray_to_rgb(ctx);
                if (add_alpha) dalk_set_add_alpha(ctx, 0xff, DALK_FILLER_TRAILING);
            });
            expect_consistent(d, add_alpha);
            // The failure is already recorded by expect_consistent; skipping here keeps the code
            // below from reading rows of a failed decode while the other images still run.
            if (!d.ok) continue;
            ASSERT_TRUE(d.color_type == 2 || d.color_type == 6) << int(d.color_type);
            ASSERT_TRUE(d.bit_depth == 8 || d.bit_depth == 16);
            // The reference holds four 16-bit samples per pixel, R, G, B and A, whatever the depth
            // of the image: 8 bytes a pixel.
            ASSERT_EQ(ref.size(), size_t{img.width} * img.height * 8);
            // An image without alpha of its own gets the filler: 0xff (8-bit),
            // or the bytes ff 00 (16-bit, the filler's low byte first).
            const bool own_alpha = (d.file.color_type & 4) || d.file.trans_count != 0;
            // This is the value after the widening below: an 8-bit 0xff times 257 is 0xffff, while
            // the 16-bit sample is compared as read, 0xff00.
            const uint32_t filler = d.bit_depth == 8 ? 0xffff : 0xff00;
            size_t bad = 0;
            for (uint32_t y = 0; y < img.height; ++y) {
                const auto s = xform_test::unpack(d.row(y), img.width * d.channels, d.bit_depth);
                for (uint32_t x = 0; x < img.width; ++x) {
                    for (uint32_t c = 0; c < 4; ++c) {
                        // Pixels are stored row by row without padding, 8 bytes each, and sample c
                        // starts 2 * c bytes into its pixel with the high byte first.
                        const uint8_t *r = ref.data() + (size_t{y} * img.width + x) * 8 + 2 * c;
                        const uint32_t want = uint32_t{r[0]} << 8 | r[1];
                        uint32_t got;
                        if (c < d.channels) {
                            got = s[size_t{x} * d.channels + c];
                            // Multiplying by 257 repeats the byte in both halves, 0x80 becoming
                            // 0x8080, so that 0 and 255 land exactly on 0 and 65535.
                            if (d.bit_depth == 8) got *= 257;
                        } else {
                            got = 65535;  // no alpha channel: opaque
                        }
                        // With a filler in place of real alpha the two sides are checked
                        // separately: the reference must say opaque, and the decoded sample must
                        // be the filler. Comparing them directly would fail at 16 bits, where
                        // 0xff00 is not 65535.
                        if (c == 3 && add_alpha && !own_alpha) {
                            EXPECT_EQ(want, 65535u);
                            if (got != filler) ++bad;
                        } else if (got != want) {
                            ++bad;
                        }
                    }
                }
            }
            // Mismatches are counted and reported once for each decode, so a broken transformation
            // does not print a failure for every sample.
            EXPECT_EQ(bad, 0u);
        }
    }
}

// Starts from a default Requests and lets the setter change only what the case names. The setter
// is a plain function pointer, so the lambdas passed in must not capture anything.
Requests make(const char *name, void (*set)(Requests &)) {
    Requests r;
    r.name = name;
    set(r);
    return r;
}

// Every pixel-format request alone, and the chains applications use.
std::vector<Requests> request_sets() {
    // In these entries filler 1 is the plain filler and filler 2 the add_alpha form, which the
    // test passes on to expect_consistent as its flag; filler_place 0 puts the filler in front.
    // The names only label failures.
    return {
        make("expand", [](Requests &r) { r.expand = true; }),
        make("strip_16", [](Requests &r) { r.strip_16 = true; }),
        make("strip_alpha", [](Requests &r) { r.strip_alpha = true; }),
        make("packing", [](Requests &r) { r.packing = true; }),
        make("packswap", [](Requests &r) { r.pack_swap = true; }),
        make("shift sBIT", [](Requests &r) { r.shift = 1; }),
        make("shift bits",
             [](Requests &r) {
                 // Shift 2 goes with the bits listed here, whereas the entries with shift 1 depend
                 // on the sBIT values that the test hands over from the image.
                 r.shift = 2, r.shift_bits = {5, 6, 3, 3, 7};
             }),
        make("bgr", [](Requests &r) { r.bgr = true; }),
        make("swap", [](Requests &r) { r.swap_16 = true; }),
        make("swap_alpha", [](Requests &r) { r.swap_alpha = true; }),
        make("invert_alpha", [](Requests &r) { r.invert_alpha = true; }),
        make("invert_mono", [](Requests &r) { r.invert_mono = true; }),
        make("gray_to_rgb", [](Requests &r) { r.gray_to_rgb = true; }),
        make("filler trailing", [](Requests &r) { r.filler = 1, r.filler_value = 0x1ab; }),
        make("filler leading",
             [](Requests &r) { r.filler = 1, r.filler_value = 0x7f, r.filler_place = 0; }),
        make("add_alpha", [](Requests &r) { r.filler = 2, r.filler_value = 0xff; }),
        make("expand gray_to_rgb add_alpha",
             [](Requests &r) {
                 r.expand = r.gray_to_rgb = true, r.filler = 2, r.filler_value = 0xff;
             }),
        make("expand strip_16 strip_alpha",
             [](Requests &r) { r.expand = r.strip_16 = r.strip_alpha = true; }),
        make("expand strip_16 gray_to_rgb filler",
             [](Requests &r) { r.expand = r.strip_16 = r.gray_to_rgb = true, r.filler = 1; }),
        make("expand bgr swap_alpha invert_alpha",
             [](Requests &r) { r.expand = r.bgr = r.swap_alpha = r.invert_alpha = true; }),
        make("expand strip_alpha bgr filler leading",
             [](Requests &r) {
                 r.expand = r.strip_alpha = r.bgr = true, r.filler = 1, r.filler_place = 0;
             }),
        make("packing packswap invert_mono",
             [](Requests &r) { r.packing = r.pack_swap = r.invert_mono = true; }),
        make("gray_to_rgb invert_mono shift",
             [](Requests &r) { r.gray_to_rgb = r.invert_mono = true, r.shift = 1; }),
        make("gray_to_rgb packswap", [](Requests &r) { r.gray_to_rgb = r.pack_swap = true; }),
        make("gray_to_rgb packing filler",
             [](Requests &r) { r.gray_to_rgb = r.packing = true, r.filler = 1; }),
        make("expand shift swap", [](Requests &r) { r.expand = r.swap_16 = true, r.shift = 1; }),
        make("expand invert_mono swap_alpha swap",
             [](Requests &r) { r.expand = r.invert_mono = r.swap_alpha = r.swap_16 = true; }),
        make("strip_16 add_alpha swap_alpha",
             [](Requests &r) { r.strip_16 = r.swap_alpha = true, r.filler = 2; }),
    };
}

// Each image is decoded once with no requests, and those raw samples are the model's input for
// every request set. The model's rows and format are then compared with what the library delivers
// for the same requests, as unpacked samples, so padding bits at a row's end do not count.
TEST(Suite, PixelFormatRequestsMatchTheModel) {
    DALK_REQUIRE_SUITE();
    const auto sets = request_sets();
    for (const auto &img : valid_images()) {
        const auto png = dalk_test::suite_file(img.name);
        // The empty setup asks for no transformation, so these rows keep the file's own format;
        // that is why they are unpacked below with the channel count of the file's colour type.
        const Decoded raw = xform_test::decode(png, {});
        ASSERT_TRUE(raw.ok) << img.name;
        const uint32_t ch = xform_test::channels_of(raw.file.color_type);
        for (const Requests &r : sets) {
            SCOPED_TRACE(img.name + " / " + r.name);
            const Decoded d = xform_test::decode(png, [&](dalk_struct *ctx, const FileFormat &f) {
                // Here f is the format of the file, not the model's format declared further down
                // under the same name. An image without sBIT passes null.
                xform_test::make_requests(ctx, r, f.has_sbit ? &f.sbit : nullptr);
            });
            expect_consistent(d, r.filler == 2);
            if (!d.ok) continue;
            size_t bad_rows = 0;
            // model_row fills this in again for every row. It has to run before the decoded row is
            // unpacked, because that step takes its channels, depth and bit order from here.
            xform_test::Format f;
            for (uint32_t y = 0; y < img.height; ++y) {
                const auto in = xform_test::unpack(raw.row(y), img.width * ch, raw.bit_depth);
                const auto want = xform_test::model_row(raw.file, in, r, &f);
                // The decoded row is read in the format the model predicts, not the one announced,
                // so a wrong format shows up both as bad rows and in the comparisons after the
                // loop.
                const auto got = xform_test::unpack(d.row(y), img.width * f.channels, f.bit_depth,
                                                    f.pack_swapped);
                if (got != want) ++bad_rows;
            }
            // f still holds what model_row wrote for the last row, so these checks rely on the
            // image having at least one row.
            EXPECT_EQ(d.color_type, f.color_type);
            EXPECT_EQ(d.bit_depth, f.bit_depth);
            EXPECT_EQ(d.channels, f.channels);
            EXPECT_EQ(bad_rows, 0u);
        }
    }
}

// A user callback that inverts every byte of the row and declares 8 bits.
void invert_bytes(dalk_struct *, dalk_row_info *ri, uint8_t *row) {
    // The row description gives the length and is left unchanged; any declared format comes from
    // the case that installs the callback. The operator ~ works on an int, so the result is cut
    // back to a byte: 0x0f gives 0xf0.
    for (uint32_t i = 0; i < ri->rowbytes; ++i) row[i] = uint8_t(~row[i]);
}

using Setup = void (*)(dalk_struct *);
// The setup is a plain function pointer, so a case cannot capture anything: whatever it needs is
// either at namespace scope or a static local.
struct FormatCase {
    const char *name;
    Setup set;
};

// The two backgrounds are at namespace scope so that the lambdas can name them and their addresses
// stay valid for the whole decode. In grey_bg the colour values are all equal; those of colour_bg
// differ, and the cases using it also ask for expand or gray_to_rgb.
const dalk_color16 grey_bg{0, 120, 120, 120, 120};
const dalk_color16 colour_bg{1, 200, 30, 90, 60};

// These cases have no expected pixels. They are chosen for combinations that change depth,
// channels or colour type, and only the agreement between announced and delivered format is
// checked.
const FormatCase format_cases[] = {
    {"gamma", [](dalk_struct *c) { dalk_set_gamma(c, 2.2, 0.7); }},
    {"gamma expand", [](dalk_struct *c) { dalk_set_expand(c), dalk_set_gamma(c, 1.0, 0.45455); }},
    {"background grey screen",
     [](dalk_struct *c) { dalk_set_background(c, &grey_bg, DALK_BG_GAMMA_SCREEN, 0, 1.0); }},
    {"background colour file expand",
     [](dalk_struct *c) {
         dalk_set_expand(c);
         dalk_set_gamma(c, 2.2, 0.45455);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_FILE, 0, 1.0);
     }},
    {"background expanded unique strip16",
     [](dalk_struct *c) {
         dalk_set_expand(c);
         dalk_set_strip_16(c);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_UNIQUE, 1, 1.5);
     }},
    {"background colour gray_to_rgb",
     [](dalk_struct *c) {
         dalk_set_gray_to_rgb(c);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
     }},
    {"background colour gray_to_rgb expand invert shift",
     [](dalk_struct *c) {
         // Static, so the pointer given to the library still points to live data after this lambda
         // returns and the rows are being read.
         static const dalk_sig_bits bits{7, 7, 7, 7, 7};
         dalk_set_expand(c);
         dalk_set_gray_to_rgb(c);
         dalk_set_invert_mono(c);
         dalk_set_shift(c, &bits);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
     }},
    {"background grey gray_to_rgb filler",
     [](dalk_struct *c) {
         dalk_set_gray_to_rgb(c);
         dalk_set_filler(c, 0, DALK_FILLER_TRAILING);
         dalk_set_background(c, &grey_bg, DALK_BG_GAMMA_FILE, 1, 1.0);
     }},
    {"rgb_to_gray", [](dalk_struct *c) { dalk_set_rgb_to_gray(c, 1, -1, -1); }},
    {"rgb_to_gray gray_to_rgb",
     [](dalk_struct *c) { dalk_set_rgb_to_gray(c, 1, 0.3, 0.6), dalk_set_gray_to_rgb(c); }},
    {"rgb_to_gray strip_alpha gamma",
     [](dalk_struct *c) {
         dalk_set_rgb_to_gray_fixed(c, 1, -1, -1);
         dalk_set_strip_alpha(c);
         dalk_set_gamma(c, 2.2, 0.45455);
     }},
    {"dither full expand strip16",
     [](dalk_struct *c) {
         // The palette is static for the same reason: it has to outlive the setup call.
         static dalk_palette_entry pal[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
         dalk_set_expand(c);
         dalk_set_strip_16(c);
         dalk_set_dither(c, pal, 4, 4, nullptr, 1);
     }},
    {"dither gray_to_rgb background",
     [](dalk_struct *c) {
         // Three greys, so this case also covers a palette whose size is not a power of two.
         static dalk_palette_entry pal[3] = {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}};
         dalk_set_expand(c);
         dalk_set_strip_16(c);
         dalk_set_gray_to_rgb(c);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
         dalk_set_dither(c, pal, 3, 3, nullptr, 1);
     }},
    {"user declared 8 bits 2 channels",
     [](dalk_struct *c) {
         // The same 8 bits and 2 channels are declared for every image, whatever it holds. As
         // invert_bytes does not touch the row description, this call is the only place in the
         // case where the format is stated.
         dalk_set_read_user_transform_fn(c, invert_bytes);
         dalk_set_user_transform_info(c, nullptr, 8, 2);
     }},
    {"user undeclared with expand filler",
     [](dalk_struct *c) {
         // The counterpart of the case above: the same callback without any declaration, on rows
         // that expansion and a leading alpha filler may already have changed.
         dalk_set_expand(c);
         dalk_set_add_alpha(c, 0, DALK_FILLER_LEADING);
         dalk_set_read_user_transform_fn(c, invert_bytes);
     }},
    {"everything at once",
     [](dalk_struct *c) {
         dalk_set_expand(c);
         dalk_set_strip_16(c);
         dalk_set_gray_to_rgb(c);
         dalk_set_gamma(c, 2.2, 0.5);
         dalk_set_background(c, &grey_bg, DALK_BG_GAMMA_SCREEN, 1, 1.0);
         dalk_set_bgr(c);
         dalk_set_add_alpha(c, 0xff, DALK_FILLER_TRAILING);
         dalk_set_swap_alpha(c);
         dalk_set_invert_alpha(c);
     }},
};

// Runs every case on every valid image, so requests are also made on formats to which they may not
// apply; the announced format has to be right there too.
TEST(Suite, AnnouncedFormatIsTheFormatDelivered) {
    DALK_REQUIRE_SUITE();
    for (const auto &img : valid_images()) {
        const auto png = dalk_test::suite_file(img.name);
        for (const auto &fc : format_cases) {
            SCOPED_TRACE(img.name + " / " + fc.name);
            bool add_alpha = false;
            const Decoded d = xform_test::decode(png, [&](dalk_struct *ctx, const FileFormat &) {
                fc.set(ctx);
                // A case is an opaque function, so whether it asked for add_alpha is read from the
                // context's flags. This must come after fc.set, and inside the callback, where the
                // context is at hand.
                add_alpha = ctx->transformations & DALK_XF_ADD_ALPHA;
            });
            expect_consistent(d, add_alpha);
        }
    }
}

// Treats x as a fraction of m, raises it to the power e and scales back, rounding to nearest. For
// x from 0 to m and a positive e the result stays within 0 to m: x = 32768, m = 65535, e = 2 gives
// 16384.25, so 16384.
uint32_t scaled(uint32_t x, uint32_t m, double e) {
    return static_cast<uint32_t>(std::pow(double(x) / m, e) * m + 0.5);
}

// With compositing the 16-bit table inverts the 8-bit output levels (opaque
// pixels), the linear tables are direct (partial pixels blended in linear
// light), and the background is converted by its kind (file).
TEST(Suite, SixteenBitAlphaCompositedWithGamma) {
    DALK_REQUIRE_SUITE();
    const float fg = 0.45455f, sg = 1.7f;
    const double e = double(fg) * double(sg);  // 1 / g
    // No sBIT in these images: shift 0, entry v of the inverted table.
    std::vector<uint32_t> level(65536);
    // Kept across all the levels, so the table is filled in one upward sweep and each entry is
    // written once.
    uint32_t last = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        // The bound is the input at which the output passes halfway between level i and the next.
        // For i = 0 it is (0.5 / 256)^0.7727 * 65536, about 528, so entries 0 to 528 become 0 and
        // the next ones 257.
        const auto bound = static_cast<uint32_t>(std::pow((i + 0.5) / 256, e) * 65536);
        for (; last <= bound && last < 65536; ++last) level[last] = i * 257;
    }
    // The bound for i = 255 is about 65437, below the end of the table. The rest gets 65535, which
    // is the same as level 255 * 257.
    for (; last < 65536; ++last) level[last] = 65535;
    // Going to linear light uses 1 / fg and coming back 1 / sg, so the two in a row amount, apart
    // from rounding, to the single exponent 1 / e used for the bare background.
    const auto to_linear = [&](uint32_t v) { return scaled(v, 65535, 1 / double(fg)); };
    const auto from_linear = [&](uint32_t v) { return scaled(v, 65535, 1 / double(sg)); };
    dalk_color16 bg{};
    // All four values differ, so a background taken from the wrong channel changes the result.
    bg.red = 10000, bg.green = 30000, bg.blue = 50000, bg.gray = 20000;
    for (const char *name : {"basn6a16", "basn4a16"}) {
        SCOPED_TRACE(name);
        const auto ref = dalk_test::suite_reference(name);
        const xform_test::Decoded d =
            xform_test::decode(dalk_test::suite_file(name), [&](dalk_struct *ctx, auto &) {
                dalk_set_gamma(ctx, sg, fg);
                dalk_set_background(ctx, &bg, DALK_BG_GAMMA_FILE, 0, 1.0);
            });
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.bit_depth, 16u);
        const uint32_t ch = d.channels, w = d.file.width;
        ASSERT_EQ(ref.size(), size_t{w} * d.file.height * 8);
        // A grey result has one channel and takes the grey background value; an RGB result takes
        // red, green and blue. The loop reads in[c] for c below ch, so ch must not exceed 3.
        const uint32_t in[3] = {ch == 3 ? bg.red : bg.gray, bg.green, bg.blue};
        size_t bad = 0;
        for (size_t i = 0; i < size_t{w} * d.file.height; ++i) {
            const uint32_t a = uint32_t{ref[8 * i + 6]} << 8 | ref[8 * i + 7];
            for (uint32_t c = 0; c < ch; ++c) {
                const uint32_t x = uint32_t{ref[8 * i + 2 * c]} << 8 | ref[8 * i + 2 * c + 1];
                uint32_t want;
                // Alpha selects one of three paths: fully opaque goes through the stepped table,
                // fully transparent ignores the image sample, and anything between is blended.
                // Using the blend formula for the two ends would give different roundings.
                if (a == 65535) {
                    want = level[x];
                } else if (a == 0) {
                    want = scaled(in[c], 65535, 1 / e);
                } else {
                    // The two weights add up to 65535, so dividing by 65535 brings the sum back to
                    // the sample range, and adding 32767 first rounds it. With a = 32768 and
                    // linear values 1000 and 0, (32768000 + 32767) / 65535 gives 500.
                    const uint64_t v =
                        uint64_t{a} * to_linear(x) + uint64_t{65535 - a} * to_linear(in[c]);
                    want = from_linear(static_cast<uint32_t>((v + 32767) / 65535));
                }
                // The composited row has no alpha, so a pixel takes ch * 2 bytes here against 8 in
                // the reference; samples are high byte first in both.
                const uint8_t *p = d.row(uint32_t(i / w)) + (i % w) * ch * 2 + 2 * c;
                if ((uint32_t{p[0]} << 8 | p[1]) != want) ++bad;
            }
        }
        EXPECT_EQ(bad, 0u);
    }
}

// A palette image expanded and then dithered to a caller's palette of 4
// colours through the full lookup: every pixel is the lookup of its own
// colour. (The caller's smaller palette must not cut the image's palette
// short: colours beyond 4 entries would expand as black.)
TEST(Suite, ExpandedPaletteImagesDitherTheirOwnColours) {
    DALK_REQUIRE_SUITE();
    dalk_palette_entry four[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
    // Works out the expected index on the top five bits of each channel, with the largest
    // difference plus the sum of all three as distance. For (128, 0, 0) the reduced red is 16:
    // black scores 16 + 16 = 32 and red 15 + 15 = 30, so the answer is 1. The strict comparison
    // keeps the lower index on a tie.
    const auto nearest = [&](uint32_t r, uint32_t g, uint32_t b) {
        int best = 0, best_d = 1 << 30;
        for (int k = 0; k < 4; ++k) {
            const int dr = std::abs(int(r >> 3) - (four[k].red >> 3)),
                      dg = std::abs(int(g >> 3) - (four[k].green >> 3)),
                      db = std::abs(int(b >> 3) - (four[k].blue >> 3));
            const int d = std::max({dr, dg, db}) + dr + dg + db;
            if (d < best_d) best_d = d, best = k;
        }
        return uint32_t(best);
    };
    for (const char *name : {"basn3p02", "basn3p04", "basn3p08", "basi3p08"}) {
        SCOPED_TRACE(name);
        const auto ref = dalk_test::suite_reference(name);
        const xform_test::Decoded d =
            xform_test::decode(dalk_test::suite_file(name), [&](dalk_struct *ctx, auto &) {
                dalk_set_expand(ctx);
                dalk_set_dither(ctx, four, 4, 4, nullptr, 1);
            });
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.color_type, 3u);
        // Dithered rows hold one index byte per pixel against 8 reference bytes. The loop below
        // depends on this, since it uses one i for both.
        ASSERT_EQ(d.rows.size() * 8, ref.size());
        size_t bad = 0;
        // Offsets 0, 2 and 4 are the high bytes of red, green and blue, which are the 8-bit values
        // of the expanded palette colour.
        for (size_t i = 0; i < d.rows.size(); ++i)
            bad += d.rows[i] != nearest(ref[8 * i], ref[8 * i + 2], ref[8 * i + 4]);
        EXPECT_EQ(bad, 0u);
    }
}

// Kept at namespace scope because the lambdas in the table below cannot capture it, and the
// pointer has to stay valid after they return.
dalk_palette_entry dither_palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};

// Each set is applied unchanged to both twins, so it needs no expected values: the rows of the
// non-interlaced image serve as the reference.
const struct {
    const char *name;
    Setup set;
} colour_request_sets[] = {
    {"gamma", [](dalk_struct *c) { dalk_set_gamma(c, 2.2, 0.7); }},
    {"gamma packswap invert_mono",
     [](dalk_struct *c) {
         dalk_set_gamma(c, 2.2, 0.7);
         dalk_set_packswap(c);
         dalk_set_invert_mono(c);
     }},
    {"background grey",
     [](dalk_struct *c) { dalk_set_background(c, &grey_bg, DALK_BG_GAMMA_SCREEN, 0, 1.0); }},
    {"background colour file expand gamma",
     [](dalk_struct *c) {
         dalk_set_expand(c);
         dalk_set_gamma(c, 2.2, 0.45455);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_FILE, 0, 1.0);
     }},
    {"background colour gray_to_rgb",
     [](dalk_struct *c) {
         dalk_set_gray_to_rgb(c);
         dalk_set_background(c, &colour_bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
     }},
    {"rgb_to_gray gamma background",
     [](dalk_struct *c) {
         dalk_set_rgb_to_gray_fixed(c, DALK_GRAY_ACTION_SILENT, -1, -1);
         dalk_set_gamma(c, 1.8, 0.45455);
         dalk_set_background(c, &grey_bg, DALK_BG_GAMMA_UNIQUE, 0, 1.5);
     }},
    {"dither expand strip_16",
     [](dalk_struct *c) {
         dalk_set_expand(c);
         dalk_set_strip_16(c);
         dalk_set_dither(c, dither_palette, 4, 4, nullptr, 1);
     }},
    {"gray_to_rgb packswap filler",
     [](dalk_struct *c) {
         dalk_set_packswap(c);
         dalk_set_gray_to_rgb(c);
         dalk_set_filler(c, 7, DALK_FILLER_LEADING);
     }},
};

// Every interlaced image gives the rows of its non-interlaced twin under
// gamma, backgrounds, grey conversion, dithering and pixel-format requests
// (pass rows are narrower and end mid-byte, so this reaches widths and
// paddings the other cases do not).
TEST(Suite, InterlacedImagesGiveTheRowsOfTheirTwins) {
    DALK_REQUIRE_SUITE();
    // Each entry is the common end of two image names, so 0g01 stands for the pair basn0g01 and
    // basi0g01.
    for (const char *kind : {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01", "3p02",
                             "3p04", "3p08", "4a08", "4a16", "6a08", "6a16"}) {
        const auto plain = dalk_test::suite_file(std::string("basn") + kind);
        const auto interlaced = dalk_test::suite_file(std::string("basi") + kind);
        for (const auto &r : colour_request_sets) {
            SCOPED_TRACE(std::string(kind) + " / " + r.name);
            // Refers to r of the current iteration and is used for both decodes, so the two images
            // receive exactly the same calls.
            const auto setup = [&](dalk_struct *ctx, auto &) { r.set(ctx); };
            const xform_test::Decoded a = xform_test::decode(plain, setup);
            const xform_test::Decoded b = xform_test::decode(interlaced, setup);
            ASSERT_TRUE(a.ok && b.ok);
            // Equal row sizes are required first; otherwise the comparison of the whole buffers
            // below would not be matching row with row.
            ASSERT_EQ(b.rowbytes, a.rowbytes);
            EXPECT_TRUE(b.guard_intact);
            EXPECT_TRUE(a.rows == b.rows);
        }
    }
}

}  // namespace
