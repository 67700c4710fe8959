// The transformation requests and the output format they announce.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.hpp"
#include "transform/transform.hpp"
#include "xform_fixture.hpp"

using namespace dalk;

namespace {

// A reader context whose header copy is set directly, as the header reader
// would, with an information record of the same header.
struct Ctx : dalk_test::Harness {
    // The defaults are RGB, 8 bits and 10 pixels. The width counts only in tests that check
    // rowbytes, and those pass their own.
    Ctx(uint8_t color_type = 2, uint8_t bit_depth = 8, uint32_t width = 10) {
        header(color_type, bit_depth, width);
    }
    // Both sides get the same values: the requests look at ctx->geom, while update_output_format
    // rewrites info in place. Channels, pixel depth and rowbytes are not filled in, so a test
    // should read them from info only after update_output_format has run.
    void header(uint8_t color_type, uint8_t bit_depth, uint32_t width = 10) {
        ctx->geom.color_type = color_type;
        ctx->geom.bit_depth = bit_depth;
        ctx->geom.width = width;
        info->width = width;
        info->color_type = color_type;
        info->bit_depth = bit_depth;
    }
};

// A one-row file of `width` pixels: the filtered row is `samples` after a
// filter byte of 0; `extra` chunks (PLTE, tRNS) go before the image data.
std::vector<uint8_t> one_row(
    uint32_t width, uint8_t depth, uint8_t color_type, const std::vector<uint8_t> &samples,
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> &extra = {}) {
    dalk_test::ChunkBuilder b;
    b.signature().ihdr(width, 1, depth, color_type);
    // The chunks are written in the order given, so a caller with both must list PLTE before tRNS,
    // as PNG requires.
    for (const auto &[type, data] : extra) b.chunk(type, data);
    // Filter type 0 means no prediction, so the decoder recovers exactly `samples` and any
    // difference in the output comes from the request under test.
    std::vector<uint8_t> row(1, 0);
    for (uint8_t v : samples) row.push_back(v);
    return b.idat_rows(row).iend().bytes();
}

// Each unconditional request does its own change to the rows and nothing
// else; the expansion requests are one request under four names, so each
// expands palette, low-depth grey and a tRNS colour alike.
TEST(Requests, UnconditionalRequestsChangeTheRowsTheirWay) {
    const auto rgb = one_row(2, 8, 2, {10, 20, 30, 40, 50, 60});
    const auto rgba = one_row(2, 8, 6, {10, 20, 30, 200, 40, 50, 60, 0});
    const auto grey = one_row(2, 8, 0, {20, 30});
    // 0x1b is 00 01 10 11 in binary. Spreading 2 bits to 8 multiplies by 85, which gives the 0,
    // 85, 170, 255 expected below.
    const auto grey2 = one_row(4, 2, 0, {0x1b});  // samples 0, 1, 2, 3
    // For grey images tRNS holds one 16-bit level, here 20. The first pixel matches and gets alpha
    // 0, the second gets 255.
    const auto grey_trns = one_row(2, 8, 0, {20, 30}, {{"tRNS", {0, 20}}});
    // The tRNS chunk is shorter than the palette, and entries it does not reach are opaque. Index
    // 1 therefore becomes 4, 5, 6 with alpha 255, and index 0 becomes 1, 2, 3 with alpha 128.
    const auto palette = one_row(2, 8, 3, {1, 0}, {{"PLTE", {1, 2, 3, 4, 5, 6}}, {"tRNS", {128}}});
    // Stripping keeps the high byte of each big-endian sample, so 0x1234 becomes 0x12 with no
    // rounding.
    const auto rgb16 = one_row(1, 16, 2, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc});
    struct Case {
        const char *name;
        // The plain pointer type limits the table to requests that take nothing but the context;
        // those with more arguments have their own tests below.
        void (*set)(dalk_struct *);
        const std::vector<uint8_t> &file;
        std::vector<uint8_t> row;
    } const cases[] = {
        {"bgr", dalk_set_bgr, rgb, {30, 20, 10, 60, 50, 40}},
        {"swap_alpha", dalk_set_swap_alpha, rgba, {200, 10, 20, 30, 0, 40, 50, 60}},
        {"invert_alpha", dalk_set_invert_alpha, rgba, {10, 20, 30, 55, 40, 50, 60, 255}},
        {"invert_mono", dalk_set_invert_mono, grey, {235, 225}},
        {"gray_to_rgb", dalk_set_gray_to_rgb, grey, {20, 20, 20, 30, 30, 30}},
        {"strip_16", dalk_set_strip_16, rgb16, {0x12, 0x56, 0x9a}},
        {"strip_alpha", dalk_set_strip_alpha, rgba, {10, 20, 30, 40, 50, 60}},
        {"expand palette", dalk_set_expand, palette, {4, 5, 6, 255, 1, 2, 3, 128}},
        {"expand grey", dalk_set_expand, grey2, {0, 85, 170, 255}},
        {"expand tRNS", dalk_set_expand, grey_trns, {20, 0, 30, 255}},
        {"gray_1_2_4_to_8 palette",
         dalk_set_gray_1_2_4_to_8,
         palette,
         {4, 5, 6, 255, 1, 2, 3, 128}},
        {"gray_1_2_4_to_8 grey", dalk_set_gray_1_2_4_to_8, grey2, {0, 85, 170, 255}},
        {"gray_1_2_4_to_8 tRNS", dalk_set_gray_1_2_4_to_8, grey_trns, {20, 0, 30, 255}},
        {"palette_to_rgb palette", dalk_set_palette_to_rgb, palette, {4, 5, 6, 255, 1, 2, 3, 128}},
        {"palette_to_rgb grey", dalk_set_palette_to_rgb, grey2, {0, 85, 170, 255}},
        {"palette_to_rgb tRNS", dalk_set_palette_to_rgb, grey_trns, {20, 0, 30, 255}},
        {"tRNS_to_alpha palette", dalk_set_tRNS_to_alpha, palette, {4, 5, 6, 255, 1, 2, 3, 128}},
        {"tRNS_to_alpha grey", dalk_set_tRNS_to_alpha, grey2, {0, 85, 170, 255}},
        {"tRNS_to_alpha tRNS", dalk_set_tRNS_to_alpha, grey_trns, {20, 0, 30, 255}},
    };
    for (const auto &c : cases) {
        // The request is made inside the callback, on a context of its own for each case, so no
        // transformation carries over from one row of the table to the next.
        const xform_test::Decoded d =
            xform_test::decode(c.file, [&](dalk_struct *ctx, const auto &) { c.set(ctx); });
        // Asserted first because the rows say nothing after a failed decode. The empty() test
        // guards back(), which is undefined on an empty vector.
        ASSERT_TRUE(d.ok) << c.name << ": " << (d.errors.empty() ? "" : d.errors.back());
        EXPECT_TRUE(d.guard_intact) << c.name;
        EXPECT_EQ(d.rows, c.row) << c.name;
    }
}

// Swapping bytes applies to 16-bit samples only, and packing to depths below 8. Depth 0 falls on
// the packing side, so a request made before the header is known is kept, while an early swap
// request is dropped.
TEST(Requests, DepthConditionalSetters) {
    // Depth 0 is a context before dalk_read_info.
    struct Case {
        uint8_t depth;
        bool swap, pack;
    } cases[] = {
        {0, false, true}, {1, false, true}, {4, false, true}, {8, false, false}, {16, true, false}};
    for (const auto &c : cases) {
        // Grey is the PNG colour type that allows each of the real depths in the table.
        Ctx t(0, c.depth);
        dalk_set_swap(t.ctx);
        // The three setters share one context and their bits add up, so each check masks out its
        // own bit instead of comparing the whole word.
        EXPECT_EQ((t.ctx->transformations & DALK_XF_SWAP_16) != 0, c.swap) << int(c.depth);
        dalk_set_packing(t.ctx);
        EXPECT_EQ((t.ctx->transformations & DALK_XF_PACK_PIXELS) != 0, c.pack) << int(c.depth);
        // An accepted packing request also records that the caller's rows have 8 bits a sample; a
        // refused one leaves the field at 0.
        EXPECT_EQ(t.ctx->geom.caller_bit_depth, c.pack ? 8 : 0);
        dalk_set_packswap(t.ctx);
        EXPECT_EQ((t.ctx->transformations & DALK_XF_PACK_SWAP) != 0, c.pack) << int(c.depth);
    }
}

TEST(Requests, InterlaceHandlingReturnsPasses) {
    Ctx t;
    EXPECT_EQ(dalk_set_interlace_handling(t.ctx), 1);
    // Without interlacing the call must not request anything, or rows that are already complete
    // would go through the deinterlacing step.
    EXPECT_EQ(t.ctx->transformations, 0u);
    t.ctx->geom.interlaced = 1;
    // Adam7 interlacing has seven passes, and the caller has to read all the rows once for each of
    // them.
    EXPECT_EQ(dalk_set_interlace_handling(t.ctx), 7);
    EXPECT_EQ(t.ctx->transformations, DALK_XF_DEINTERLACE);
}

TEST(Requests, ShiftCopiesTrueBits) {
    Ctx t;
    const dalk_sig_bits bits{1, 2, 3, 4, 17};  // not validated
    dalk_set_shift(t.ctx, &bits);
    EXPECT_EQ(t.ctx->transformations, DALK_XF_SHIFT);
    // The raw bytes are compared, so the 17, which is more than any PNG sample depth, must arrive
    // without being clamped.
    EXPECT_EQ(0, std::memcmp(&t.ctx->xf.true_bits, &bits, sizeof bits));
}

TEST(Requests, FillerAndAddAlpha) {
    Ctx t(2, 8);
    dalk_set_filler(t.ctx, 0x1234, DALK_FILLER_TRAILING);
    // At 8 bits only the low byte of the filler is kept: 0x1234 becomes 0x34.
    EXPECT_EQ(t.ctx->xf.filler_value, 0x34);
    EXPECT_TRUE(t.ctx->flags & DALK_FLAG_FILLER_TRAILING);
    EXPECT_EQ(t.ctx->transformations, DALK_XF_FILLER);
    // A location of 2 is not the trailing one, so the flag left by the first call must be cleared;
    // the latest request decides the side.
    dalk_set_filler(t.ctx, 0xff, 2);
    EXPECT_FALSE(t.ctx->flags & DALK_FLAG_FILLER_TRAILING);
    // The value is cut to its low byte here too, 0x1ff to 0xff, and ADD_ALPHA joins the filler bit
    // already set. That second bit is what later makes the output format report an alpha channel
    // and not just a spare one.
    dalk_set_add_alpha(t.ctx, 0x1ff, DALK_FILLER_TRAILING);
    EXPECT_EQ(t.ctx->transformations, DALK_XF_FILLER | DALK_XF_ADD_ALPHA);
    EXPECT_EQ(t.ctx->xf.filler_value, 0xff);

    // The writer's channel count of the caller's rows.
    struct Case {
        // A filler makes RGB four channels and grey two, but grey only at 8 or 16 bits. For 4-bit
        // grey, RGBA and palette rows the count stays 0.
        uint8_t ct, depth, channels;
    } cases[] = {{2, 8, 4}, {2, 16, 4}, {0, 8, 2}, {0, 16, 2}, {0, 4, 0}, {6, 8, 0}, {3, 8, 0}};
    for (const auto &c : cases) {
        Ctx w(c.ct, c.depth);
        dalk_set_filler(w.ctx, 0, DALK_FILLER_LEADING);
        EXPECT_EQ(w.ctx->geom.caller_channels, c.channels) << int(c.ct) << "/" << int(c.depth);
    }
}

// Does nothing, because only its address is compared and no row is ever passed to it.
void dummy_transform(dalk_struct *, dalk_row_info *, uint8_t *) {}

TEST(Requests, UserTransform) {
    Ctx t;
    int token = 0;
    dalk_set_user_transform_info(t.ctx, &token, 0x110, 3);
    EXPECT_EQ(dalk_get_user_transform_ptr(t.ctx), &token);
    EXPECT_EQ(t.ctx->user_xf.user_result_depth, 0x10);  // low 8 bits
    EXPECT_EQ(t.ctx->user_xf.user_result_channels, 3);
    // Storing the pointer and the result format does not switch the transform on; registering a
    // read function does.
    EXPECT_EQ(t.ctx->transformations, 0u);
    // Even a null function sets the USER bit, so code that runs the transform cannot take the bit
    // as proof of a function to call.
    dalk_set_read_user_transform_fn(t.ctx, nullptr);
    EXPECT_EQ(t.ctx->transformations, DALK_XF_USER);
    dalk_set_read_user_transform_fn(t.ctx, dummy_transform);
    EXPECT_EQ(t.ctx->user_xf.read_transform_fn, &dummy_transform);
}

// What counts is how far screen times file lies from 1. 2.2 * 0.45455 is about 1.00001 and 2.2 *
// 0.47 is 1.034, both close enough to skip, while 2.2 * 0.48 is 1.056 and is requested. Palette
// images and those with alpha get the request even when the product is 1.
TEST(Requests, GammaRequestedOnlyWhenItMatters) {
    struct Case {
        uint8_t ct;
        double screen, file;
        bool requested;
    } cases[] = {{2, 2.2, 0.45455, false}, {6, 2.2, 0.45455, true}, {4, 2.2, 0.45455, true},
                 {3, 2.2, 0.45455, true},  {2, 1.0, 0.45455, true}, {0, 2.2, 0.47, false},
                 {0, 2.2, 0.48, true}};
    for (const auto &c : cases) {
        Ctx t(c.ct, 8);
        dalk_set_gamma(t.ctx, c.screen, c.file);
        EXPECT_EQ((t.ctx->transformations & DALK_XF_GAMMA) != 0, c.requested)
            << int(c.ct) << " " << c.screen << " " << c.file;
        // Both values are stored even when no correction is requested. They are held in single
        // precision, so the expected doubles are narrowed first; 0.45455 as a double would not
        // compare equal.
        EXPECT_EQ(t.ctx->gamma.file_gamma, float(c.file));
        EXPECT_EQ(t.ctx->gamma.screen_gamma, float(c.screen));
    }
}

TEST(Requests, Background) {
    // The first has three equal colour samples and the second three different ones, which is the
    // difference the grey background flag depends on below.
    dalk_color16 grey{3, 50, 50, 50, 7}, colour{0, 10, 20, 30, 0};
    {
        Ctx t(2, 8);
        dalk_set_background(t.ctx, &colour, DALK_BG_GAMMA_UNSET, 0, 1.0);
        // An unset gamma kind leaves the compositing bit off, so the caller learns of the refusal
        // only from the warning.
        EXPECT_EQ(t.ctx->transformations, 0u);
        ASSERT_EQ(t.rep.warnings.size(), 1u);
        EXPECT_EQ(t.rep.warnings[0], "Application must supply a known background gamma");
    }
    // When the background needs no expanding, the flag tells whether its red, green and blue are
    // equal. When it does, the flag follows the image: set for grey types 0 and 4, clear for RGB
    // and palette, whatever the colour samples say.
    struct Case {
        uint8_t ct;
        const dalk_color16 *c;
        int expanded;
        bool gray_background;
    } cases[] = {{2, &colour, 0, false}, {2, &grey, 0, true},  {0, &colour, 1, true},
                 {4, &colour, 1, true},  {2, &grey, 1, false}, {3, &colour, 1, false}};
    for (const auto &c : cases) {
        Ctx t(c.ct, 8);
        dalk_set_background(t.ctx, c.c, DALK_BG_GAMMA_UNIQUE, c.expanded, 1.8);
        EXPECT_EQ(t.ctx->transformations,
                  DALK_XF_COMPOSITE | (c.expanded ? DALK_XF_COMPOSITE_EXPANDED : 0));
        EXPECT_EQ((t.ctx->mode & DALK_MODE_GRAY_BACKGROUND) != 0, c.gray_background)
            << int(c.ct) << " " << c.expanded;
        EXPECT_EQ(0, std::memcmp(&t.ctx->gamma.background, c.c, sizeof *c.c));
        EXPECT_EQ(t.ctx->gamma.background_gamma_kind, DALK_BG_GAMMA_UNIQUE);
        EXPECT_EQ(t.ctx->gamma.background_gamma_value, 1.8f);
    }
}

// Weights come in as parts of 100000 and are stored as parts of 32768, rounded down, with blue
// taking the remainder. 21268 gives 6969 and 71514 gives 23433, leaving 2366, so the three always
// sum to 32768. A negative weight selects the defaults silently; a sum of 100000 or more selects
// them with a warning. Actions 1, 2 and 3 set both bits, WARN alone and ERROR alone, and 7 sets
// neither.
TEST(Requests, RgbToGrayWeightsAndActions) {
    struct Case {
        int action;
        int32_t red, green;
        uint32_t bits;
        uint16_t wr, wg, wb;
        bool warns;
    } cases[] = {
        {1, 21268, 71514, DALK_XF_GRAY_CONVERT_ERROR | DALK_XF_GRAY_CONVERT_WARN, 6969, 23433, 2366,
         false},
        {1, 50000, 50000, DALK_XF_GRAY_CONVERT_ERROR | DALK_XF_GRAY_CONVERT_WARN, 6968, 23434, 2366,
         true},
        {2, -1, 0, DALK_XF_GRAY_CONVERT_WARN, 6968, 23434, 2366, false},
        {3, 0, -5, DALK_XF_GRAY_CONVERT_ERROR, 6968, 23434, 2366, false},
        {7, 0, 0, 0, 0, 0, 32768, false},
        {2, 99999, 0, DALK_XF_GRAY_CONVERT_WARN, 32767, 0, 1, false},
        // Two large weights whose 32-bit sum would wrap into range.
        {1, 0x7fffffff, 0x7fffffff, DALK_XF_GRAY_CONVERT_ERROR | DALK_XF_GRAY_CONVERT_WARN, 6968,
         23434, 2366, true},
    };
    for (const auto &c : cases) {
        Ctx t(2, 8);
        dalk_set_rgb_to_gray_fixed(t.ctx, c.action, c.red, c.green);
        EXPECT_EQ(t.ctx->transformations, c.bits) << c.red << "/" << c.green;
        EXPECT_EQ(t.ctx->xf.gray_weight_red, c.wr);
        EXPECT_EQ(t.ctx->xf.gray_weight_green, c.wg);
        EXPECT_EQ(t.ctx->xf.gray_weight_blue, c.wb);
        EXPECT_EQ(t.rep.has_warning("ignoring out of range rgb_to_gray coefficients"), c.warns);
    }
    Ctx p(3, 4);
    dalk_set_rgb_to_gray_fixed(p.ctx, 1, -1, -1);
    // The conversion works on RGB samples and a palette row holds only indices, so the request has
    // to bring the expansion with it.
    EXPECT_TRUE(p.ctx->transformations & DALK_XF_EXPAND);

    // Through single precision: 0.212671 and 0.715160 give 21267 and 71516,
    // which are the default weights.
    Ctx d(2, 8);
    // 21267 * 32768 / 100000 is 6968.8 and 71516 gives 23434.4. Rounding down yields 6968 and
    // 23434, and blue gets the remaining 2366.
    dalk_set_rgb_to_gray(d.ctx, 2, 0.212671, 0.715160);
    EXPECT_EQ(d.ctx->xf.gray_weight_red, 6968);
    EXPECT_EQ(d.ctx->xf.gray_weight_green, 23434);
    EXPECT_EQ(d.ctx->xf.gray_weight_blue, 2366);
    EXPECT_EQ(d.ctx->transformations, DALK_XF_GRAY_CONVERT_WARN);
    // A weight with no fixed-point form is taken as "use the defaults".
    Ctx n(2, 8);
    dalk_set_rgb_to_gray(n.ctx, 1, NAN, 1e30);
    EXPECT_EQ(n.ctx->xf.gray_weight_red, 6968);
    // Unlike an out of range integer weight, this fallback is silent.
    EXPECT_TRUE(n.rep.warnings.empty());
}

TEST(Requests, GrayscalePalette) {
    struct Case {
        int depth;
        int entries, step;
    } cases[] = {{1, 2, 255}, {2, 4, 85}, {4, 16, 17}, {8, 256, 1}, {3, 0, 0}, {16, 0, 0}};
    for (const auto &c : cases) {
        // One entry more than the largest palette, so that a write past 256 entries shows up as a
        // changed 0xee.
        dalk_palette_entry pal[257];
        std::memset(pal, 0xee, sizeof pal);
        dalk_build_grayscale_palette(c.depth, pal);
        for (int i = 0; i < 257; ++i) {
            // The step is 255 / (entries - 1), for instance 255 / 15 = 17 at depth 4, so the last
            // entry is full white. Depths 3 and 16 have no grey palette and must leave the whole
            // array untouched.
            const int v = i < c.entries ? i * c.step : 0xee;
            EXPECT_EQ(pal[i].red, v) << c.depth << " " << i;
            EXPECT_EQ(pal[i].green, v);
            EXPECT_EQ(pal[i].blue, v);
        }
    }
    dalk_build_grayscale_palette(8, nullptr);  // nothing, no crash
}

// ---- output format ------------------------------------------------------------------

struct FormatCase {
    const char *name;
    uint8_t ct, depth;
    // Number of transparent entries. Zero or not decides whether expansion adds an alpha channel.
    uint16_t trans;
    uint32_t xf, flags, mode;
    // The expected format; pixel depth and row size are worked out from these in the test.
    uint8_t out_ct, out_depth, out_channels;
};

// The rows show that the steps act on each other's results. An 8-bit palette with 5 transparent
// entries expands to RGBA, and compositing then uses up the alpha, leaving RGB with 3 channels. In
// the same way 1-bit grey takes a filler only once packing has brought it to 8 bits.
const FormatCase format_cases[] = {
    {"nothing", 3, 4, 0, 0, 0, 0, 3, 4, 1},
    {"rgb filler", 2, 8, 0, DALK_XF_FILLER, 0, 0, 2, 8, 4},
    {"rgb add alpha", 2, 8, 0, DALK_XF_FILLER | DALK_XF_ADD_ALPHA, 0, 0, 6, 8, 4},
    {"grey16 add alpha", 0, 16, 0, DALK_XF_FILLER | DALK_XF_ADD_ALPHA, 0, 0, 4, 16, 2},
    {"rgba filler", 6, 8, 0, DALK_XF_FILLER, 0, 0, 6, 8, 4},
    {"grey2 expand trns", 0, 2, 1, DALK_XF_EXPAND, 0, 0, 4, 8, 2},
    {"grey1 expand", 0, 1, 0, DALK_XF_EXPAND, 0, 0, 0, 8, 1},
    {"rgb16 expand trns", 2, 16, 1, DALK_XF_EXPAND, 0, 0, 6, 16, 4},
    {"palette expand", 3, 2, 0, DALK_XF_EXPAND, 0, 0, 2, 8, 3},
    {"palette expand trns", 3, 8, 5, DALK_XF_EXPAND, 0, 0, 6, 8, 4},
    {"palette expand trns composite", 3, 8, 5, DALK_XF_EXPAND | DALK_XF_COMPOSITE, 0, 0, 2, 8, 3},
    {"rgba composite", 6, 16, 0, DALK_XF_COMPOSITE, 0, 0, 2, 16, 3},
    {"grey1 pack", 0, 1, 0, DALK_XF_PACK_PIXELS, 0, 0, 0, 8, 1},
    {"grey1 packswap", 0, 1, 0, DALK_XF_PACK_SWAP, 0, 0, 0, 1, 1},
    {"palette4 pack", 3, 4, 0, DALK_XF_PACK_PIXELS, 0, 0, 3, 8, 1},
    {"rgb16 strip16", 2, 16, 0, DALK_XF_REDUCE_16, 0, 0, 2, 8, 3},
    {"rgba strip alpha", 6, 8, 0, 0, DALK_FLAG_STRIP_ALPHA, 0, 2, 8, 3},
    {"ga16 strip alpha", 4, 16, 0, 0, DALK_FLAG_STRIP_ALPHA, 0, 0, 16, 1},
    {"grey gray_to_rgb", 0, 8, 0, DALK_XF_GRAY_TO_RGB, 0, 0, 2, 8, 3},
    {"ga gray_to_rgb", 4, 16, 0, DALK_XF_GRAY_TO_RGB, 0, 0, 6, 16, 4},
    {"palette gray_to_rgb", 3, 8, 0, DALK_XF_GRAY_TO_RGB, 0, 0, 3, 8, 1},
    // Grey-to-RGB spreads low grey depths to 8 bits (the rows are RGB 8).
    {"grey2 gray_to_rgb", 0, 2, 0, DALK_XF_GRAY_TO_RGB, 0, 0, 2, 8, 3},
    {"grey4 gray_to_rgb filler", 0, 4, 0, DALK_XF_GRAY_TO_RGB | DALK_XF_FILLER, 0, 0, 2, 8, 4},
    // Grey-to-RGB and colour-to-grey together: grey.
    {"rgb both", 2, 8, 0, DALK_XF_GRAY_TO_RGB | DALK_XF_GRAY_CONVERT_WARN, 0, 0, 0, 8, 1},
    {"grey2 both", 0, 2, 0, DALK_XF_GRAY_TO_RGB | DALK_XF_GRAY_CONVERT_WARN, 0, 0, 0, 2, 1},
    {"rgba to grey", 6, 8, 0, DALK_XF_GRAY_CONVERT_ERROR, 0, 0, 4, 8, 2},
    // A filler is added to rows of 8 or 16 bits only.
    {"grey1 filler", 0, 1, 0, DALK_XF_FILLER | DALK_XF_ADD_ALPHA, 0, 0, 0, 1, 1},
    {"grey1 pack filler", 0, 1, 0, DALK_XF_FILLER | DALK_XF_PACK_PIXELS, 0, 0, 0, 8, 2},
    {"palette expand filler", 3, 1, 0, DALK_XF_EXPAND | DALK_XF_FILLER, 0, 0, 2, 8, 4},
    {"swaps and inversions", 6, 16, 0,
     DALK_XF_SWAP_16 | DALK_XF_SWAP_ALPHA | DALK_XF_INVERT_ALPHA | DALK_XF_SWAP_RED_BLUE |
         DALK_XF_SHIFT | DALK_XF_INVERT_GRAY | DALK_XF_DEINTERLACE,
     0, 0, 6, 16, 4},
};

TEST(OutputFormat, Table) {
    for (const auto &c : format_cases) {
        // 13 pixels do not fill whole bytes at low depths, so the rounding is tested as well: 13
        // bits at 1 bit a pixel take 2 bytes.
        Ctx t(c.ct, c.depth, 13);
        t.ctx->xf.trans_count = c.trans;
        t.info->trans_count = c.trans;
        // Written directly, not through the setters, so a combination can be tested even where a
        // setter's own conditions would refuse it.
        t.ctx->transformations = c.xf;
        t.ctx->flags |= c.flags;
        t.ctx->mode |= c.mode;
        update_output_format(t.ctx, t.info);
        EXPECT_EQ(t.info->color_type, c.out_ct) << c.name;
        EXPECT_EQ(t.info->bit_depth, c.out_depth) << c.name;
        EXPECT_EQ(t.info->channels, c.out_channels) << c.name;
        EXPECT_EQ(t.info->pixel_depth, c.out_depth * c.out_channels) << c.name;
        EXPECT_EQ(t.info->rowbytes, (13u * c.out_depth * c.out_channels + 7) / 8) << c.name;
        if (c.xf & (DALK_XF_EXPAND | DALK_XF_COMPOSITE)) {
            // Once transparency has been expanded into alpha or composited, the record must not
            // announce it again, or the caller would apply it twice.
            EXPECT_EQ(t.info->trans_count, 0) << c.name;
        }
    }
}

TEST(OutputFormat, GammaBackgroundAndDither) {
    Ctx t(2, 8);
    dalk_color16 bg{0, 1, 2, 3, 4};
    t.ctx->gamma.background = bg;
    t.ctx->gamma.file_gamma = 0.45455f;
    t.ctx->transformations = DALK_XF_GAMMA | DALK_XF_COMPOSITE;
    update_output_format(t.ctx, t.info);
    EXPECT_EQ(t.info->gamma, 0.45455f);
    // The fixed form counts in units of 1/100000.
    EXPECT_EQ(t.info->gamma_fixed, 45455);
    EXPECT_EQ(0, std::memcmp(&t.info->background, &bg, sizeof bg));

    // Dithering reports a palette only with the full lookup, on rows that
    // are colour 8-bit when it runs.
    uint8_t lookup[1] = {0};
    struct Case {
        uint8_t ct, depth;
        uint32_t xf;
        uint32_t mode;
        bool lookup;
        uint8_t out_ct;
    } cases[] = {
        {2, 8, DALK_XF_DITHER, 0, true, 3},
        {6, 8, DALK_XF_DITHER, 0, true, 3},
        {2, 8, DALK_XF_DITHER, 0, false, 2},
        {2, 16, DALK_XF_DITHER, 0, true, 2},
        {2, 16, DALK_XF_DITHER | DALK_XF_REDUCE_16, 0, true, 3},
        {2, 8, DALK_XF_DITHER | DALK_XF_GRAY_CONVERT_WARN, 0, true, 0},
        {0, 8, DALK_XF_DITHER | DALK_XF_GRAY_TO_RGB, 0, true, 2},
        // A colour background makes grey rows RGB before dithering.
        {0, 8, DALK_XF_DITHER | DALK_XF_GRAY_TO_RGB | DALK_XF_COMPOSITE, 0, true, 3},
        {0, 8, DALK_XF_DITHER | DALK_XF_GRAY_TO_RGB | DALK_XF_COMPOSITE, DALK_MODE_GRAY_BACKGROUND,
         true, 2},
    };
    for (const auto &c : cases) {
        Ctx d(c.ct, c.depth);
        d.ctx->transformations = c.xf;
        d.ctx->mode |= c.mode;
        d.ctx->dither.rgb_to_index = c.lookup ? lookup : nullptr;
        update_output_format(d.ctx, d.info);
        // A non-fatal check on purpose: an ASSERT would return before the pointer is cleared
        // below.
        EXPECT_EQ(d.info->color_type, c.out_ct) << int(c.ct) << " " << std::hex << c.xf;
        d.ctx->dither.rgb_to_index = nullptr;  // not the context's to free
    }
}

// A depth or channel count of 0 keeps what the earlier steps produced, here 16 bits and 3
// channels, and each is overridden independently of the other. Six channels match no PNG colour
// type and are still accepted.
TEST(OutputFormat, UserDepthAndChannelsAreWhatTheRowsGet) {
    struct Case {
        uint8_t depth, channels;
        uint8_t out_depth, out_channels;
    } cases[] = {{0, 0, 16, 3}, {8, 0, 8, 3}, {0, 4, 16, 4}, {8, 1, 8, 1}, {16, 6, 16, 6}};
    for (const auto &c : cases) {
        Ctx t(2, 16, 5);
        t.ctx->transformations = DALK_XF_USER;
        t.ctx->user_xf.user_result_depth = c.depth;
        t.ctx->user_xf.user_result_channels = c.channels;
        update_output_format(t.ctx, t.info);
        EXPECT_EQ(t.info->bit_depth, c.out_depth);
        EXPECT_EQ(t.info->channels, c.out_channels);
        EXPECT_EQ(t.info->rowbytes, 5u * c.out_depth * c.out_channels / 8);
    }
    // Odd pixel sizes are sized exactly: 12 bits a pixel, 5 pixels, 8 bytes.
    Ctx odd(2, 8, 5);
    odd.ctx->transformations = DALK_XF_USER;
    // The channel count is left at 0, so the 3 of RGB remain and make 4 * 3 = 12 bits. Five pixels
    // need 60 bits, rounded up to 8 bytes.
    odd.ctx->user_xf.user_result_depth = 4;
    update_output_format(odd.ctx, odd.info);
    EXPECT_EQ(odd.info->pixel_depth, 12);
    EXPECT_EQ(odd.info->rowbytes, 8u);
    // A format whose pixel does not fit the record is refused.
    Ctx big(2, 8);
    big.ctx->transformations = DALK_XF_USER;
    big.ctx->user_xf.user_result_depth = 64;
    // 64 * 8 makes 512 bits a pixel, and the call must raise an error instead of storing a
    // truncated depth.
    big.ctx->user_xf.user_result_channels = 8;
    EXPECT_TRUE(dalk_test::raises(big.ctx, [&] { update_output_format(big.ctx, big.info); }));
}

// A second call applies the steps to the record's current values again.
TEST(OutputFormat, AppliesToCurrentValues) {
    Ctx t(0, 8);
    t.ctx->transformations = DALK_XF_FILLER;
    update_output_format(t.ctx, t.info);
    EXPECT_EQ(t.info->channels, 2);
    update_output_format(t.ctx, t.info);
    // Still 2 and not 3: the count is derived from the colour type again before the filler is
    // added, and a plain filler leaves that type grey.
    EXPECT_EQ(t.info->channels, 2);
    EXPECT_EQ(t.info->color_type, 0);
}

}  // namespace
