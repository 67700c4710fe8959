// transform_row: the order and conditions of its steps, its messages, the
// user callback, the choices for palette images and grey-to-RGB, and a
// sweep over random request combinations on every format checking that the
// rows come out exactly as update_output_format announces.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "read/read.hpp"
#include "transform/transform.hpp"
#include "xform_fixture.hpp"

using namespace dalk;

namespace {

// A reader context with a header set as dalk_read_info would leave it, row
// buffers prepared by the reader, and the row description of one file row.
struct Pipe {
    // The context is given this reporter's address, so the reporter must outlive it; the
    // destructor body destroys the context before any member goes.
    dalk_test::Reporter rep;
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr;
    dalk_palette_entry palette[256] = {};
    uint8_t alpha[256] = {};

    // The header goes into both records: rows are loaded and transformed from geom, while the
    // tests read the announced format from info. Height is 1, since at most one row goes through.
    Pipe(uint8_t ct, uint8_t depth, uint32_t width) {
        ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, dalk_test::Reporter::error,
                                      dalk_test::Reporter::warning);
        info = dalk_create_info_struct(ctx);
        ctx->geom.width = info->width = width;
        ctx->geom.height = info->height = 1;
        ctx->geom.color_type = info->color_type = ct;
        ctx->geom.bit_depth = info->bit_depth = depth;
        ctx->geom.channels = uint8_t(xform_test::channels_of(ct));
        ctx->geom.pixel_depth = uint8_t(ctx->geom.channels * depth);
        ctx->geom.rowbytes = rowbytes_for(width, ctx->geom.pixel_depth);
        if (ct == 3) ctx->xf.palette = palette;
    }
    ~Pipe() { dalk_destroy_read_struct(&ctx, &info, nullptr); }
    // Copying is ruled out because two objects would destroy the same context, and the copy's
    // context would still point to the first object's reporter and palette.
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    // count is the number of alpha entries and entries the number of palette entries; they are
    // independent, so the alpha table may be shorter or longer than the palette.
    void palette_trns(uint16_t count, uint16_t entries) {
        ctx->xf.palette_count = entries;
        ctx->xf.trans_count = count;
        ctx->xf.palette_alpha = alpha;
    }
    // Row buffers and tables, as dalk_read_update_info makes them.
    bool prepare() {
        // raises tells whether the callable raised an error, so true here means preparation
        // succeeded. Requests that need tables or wider rows go in before this call.
        return dalk_test::raises(ctx, [&] { prepare_rows(ctx); }) == false;
    }
    // Samples start one byte into row_buffer, at the same pointer the user callback receives, so
    // load and out must both keep to this offset.
    uint8_t *row() { return ctx->rows.row_buffer + 1; }
    // Needs prepare first, since the buffer must exist. The row description is set anew from the
    // file header because transform_row rewrites it to the output format as it goes.
    void load(const std::vector<uint8_t> &bytes) {
        std::memcpy(row(), bytes.data(), bytes.size());
        dalk_row_info &ri = ctx->geom.row_info;
        ri.width = ctx->geom.width;
        ri.color_type = ctx->geom.color_type;
        ri.bit_depth = ctx->geom.bit_depth;
        ri.channels = ctx->geom.channels;
        ri.pixel_depth = ctx->geom.pixel_depth;
        ri.rowbytes = ctx->geom.rowbytes;
    }
    bool transform() {
        return dalk_test::raises(ctx, [&] { transform_row(ctx); }) == false;
    }
    // The length comes from row_info, not from the header, so after transform this is the output
    // row, which may be longer or shorter than what was loaded.
    std::vector<uint8_t> out() const {
        return {ctx->rows.row_buffer + 1, ctx->rows.row_buffer + 1 + ctx->geom.row_info.rowbytes};
    }
};

TEST(Pipeline, NullRowBufferIsAnError) {
    Pipe p(0, 8, 4);
    p.ctx->geom.row_number = 5;
    p.ctx->geom.pass = 2;
    p.ctx->transformations = DALK_XF_INVERT_GRAY;
    EXPECT_FALSE(p.transform());
    ASSERT_FALSE(p.rep.errors.empty());
    EXPECT_EQ(p.rep.errors.back(), "NULL row buffer for row 5, pass 2");
}

TEST(Pipeline, NothingRequestedLeavesTheRow) {
    Pipe p(2, 16, 3);
    ASSERT_TRUE(p.prepare());
    const std::vector<uint8_t> row = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                      10, 11, 12, 13, 14, 15, 16, 17, 18};
    p.load(row);
    // The request mask is not empty here, yet this bit alone must leave all 18 bytes (3 pixels of
    // 6 bytes) and the 48-bit pixel depth as they were.
    p.ctx->transformations = DALK_XF_DEINTERLACE;
    EXPECT_TRUE(p.transform());
    EXPECT_EQ(p.out(), row);
    EXPECT_EQ(p.ctx->geom.row_info.pixel_depth, 48);
}

// The colour-to-grey action: a warning (row continues), an error, or
// nothing, whatever else is requested; the status is set in every case.
TEST(Pipeline, GrayConversionActions) {
    struct Case {
        int action;
        bool extra;
        bool warns, fails;
    } cases[] = {{DALK_GRAY_ACTION_WARN, false, true, false},
                 {DALK_GRAY_ACTION_WARN, true, true, false},
                 {DALK_GRAY_ACTION_ERROR, false, false, true},
                 {DALK_GRAY_ACTION_SILENT, true, false, false}};
    for (const auto &c : cases) {
        for (bool grey_pixels : {false, true}) {
            Pipe p(2, 8, 2);
            dalk_set_rgb_to_gray_fixed(p.ctx, c.action, -1, -1);
            if (c.extra) dalk_set_filler(p.ctx, 0, DALK_FILLER_TRAILING);
            ASSERT_TRUE(p.prepare());
            p.load(grey_pixels ? std::vector<uint8_t>{9, 9, 9, 200, 200, 200}
                               : std::vector<uint8_t>{9, 9, 9, 200, 0, 200});
            const bool ok = p.transform();
            const bool nongray = !grey_pixels;
            EXPECT_EQ(ok, !(c.fails && nongray)) << c.action;
            EXPECT_EQ(p.rep.has_warning("dalk_do_rgb_to_gray found nongray pixel"),
                      c.warns && nongray);
            EXPECT_EQ(!p.rep.errors.empty() &&
                          p.rep.errors.back() == "dalk_do_rgb_to_gray found nongray pixel",
                      c.fails && nongray);
            // The status must be 1 even where the error action raised, so it has to be stored
            // before the error leaves transform_row.
            EXPECT_EQ(p.ctx->xf.rgb_to_gray_status, nongray ? 1 : 0);
            // After an error the row is abandoned midway, so its description is checked only on
            // success; a filler adds a channel but must leave the colour type at 0.
            if (ok) {
                EXPECT_EQ(p.ctx->geom.row_info.color_type, 0);
            }
        }
    }
}

// Filled in by the callback and reached through the user pointer; a zero set_depth or set_channels
// means the callback leaves that field of the row description alone.
struct CallbackLog {
    dalk_struct *ctx = nullptr;
    dalk_row_info *ri = nullptr;
    uint8_t *row = nullptr;
    int calls = 0;
    uint8_t set_depth = 0, set_channels = 0;
};

// Only the depth and channel count are changed, not pixel_depth or rowbytes, so the tests can see
// the pipeline work those out itself.
void logging_callback(dalk_struct *ctx, dalk_row_info *ri, uint8_t *row) {
    auto *log = static_cast<CallbackLog *>(dalk_get_user_transform_ptr(ctx));
    log->ctx = ctx, log->ri = ri, log->row = row;
    ++log->calls;
    if (log->set_depth) ri->bit_depth = log->set_depth;
    if (log->set_channels) ri->channels = log->set_channels;
}

TEST(Pipeline, UserCallbackAndDeclaredFormat) {
    {  // called last with the row description and the row; undeclared
       // depth and channels keep what the callback set, the sizes follow
        Pipe p(2, 16, 3);
        CallbackLog log;
        log.set_depth = 8;
        log.set_channels = 2;
        dalk_set_read_user_transform_fn(p.ctx, logging_callback);
        // The log must be registered as the user pointer, or the callback has nowhere to write; 0,
        // 0 declares no depth or channels, so the callback's own values stand.
        dalk_set_user_transform_info(p.ctx, &log, 0, 0);
        dalk_set_bgr(p.ctx);
        ASSERT_TRUE(p.prepare());
        p.load(std::vector<uint8_t>(18, 1));
        ASSERT_TRUE(p.transform());
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.ctx, p.ctx);
        EXPECT_EQ(log.ri, &p.ctx->geom.row_info);
        EXPECT_EQ(log.row, p.ctx->rows.row_buffer + 1);
        // 8 bits times 2 channels gives 16 bits a pixel, and 3 pixels give 6 bytes, down from the
        // 18 loaded.
        EXPECT_EQ(p.ctx->geom.row_info.pixel_depth, 16);
        EXPECT_EQ(p.ctx->geom.row_info.rowbytes, 6u);
    }
    {  // a null callback with a declared format still changes the format
        Pipe p(2, 8, 3);
        dalk_set_read_user_transform_fn(p.ctx, nullptr);
        dalk_set_user_transform_info(p.ctx, nullptr, 8, 4);
        ASSERT_TRUE(p.prepare());
        p.load(std::vector<uint8_t>(9, 1));
        ASSERT_TRUE(p.transform());
        EXPECT_EQ(p.ctx->geom.row_info.channels, 4);
        EXPECT_EQ(p.ctx->geom.row_info.rowbytes, 12u);
        update_output_format(p.ctx, p.info);
        EXPECT_EQ(p.info->rowbytes, 12u);
    }
    {  // a callback claiming a row wider than the buffer is stopped
        Pipe p(0, 8, 3);
        CallbackLog log;
        // 16 bits times 8 channels claims 128 bits a pixel, 48 bytes for 3 pixels that were loaded
        // as 3 bytes. The callback writes no samples, so only the claimed size can trip the check.
        log.set_depth = 16;
        log.set_channels = 8;
        dalk_set_read_user_transform_fn(p.ctx, logging_callback);
        dalk_set_user_transform_info(p.ctx, &log, 0, 0);
        ASSERT_TRUE(p.prepare());
        p.load(std::vector<uint8_t>(3, 1));
        EXPECT_FALSE(p.transform());
        EXPECT_EQ(p.rep.errors.back(), "User transform widened the row beyond its buffer");
    }
}

// Palette images carry compositing and the shift in their palette; rows are
// expanded from it and not composited or shifted a second time.
TEST(Pipeline, PaletteRowsAreNotCompositedOrShiftedTwice) {
    Pipe p(3, 8, 4);
    for (int i = 0; i < 4; ++i) p.palette[i] = {uint8_t(10 * i + 1), uint8_t(10 * i + 2), 200};
    p.alpha[0] = 0, p.alpha[1] = 128, p.alpha[2] = 255;
    // Entry 3 has no alpha of its own (3 alphas, 4 entries) and counts as opaque; entries 0 to 2
    // cover background, blend and opaque.
    p.palette_trns(3, 4);
    dalk_color16 bg{0, 50, 60, 70, 0};
    dalk_set_expand(p.ctx);
    dalk_set_background(p.ctx, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
    // Four significant bits shift each sample right by 4. A blue of 200 becomes 12 in the opaque
    // entries, and a second shift would make it 0, so a repeat would show.
    const dalk_sig_bits bits{4, 4, 4, 4, 4};
    dalk_set_shift(p.ctx, &bits);
    ASSERT_TRUE(p.prepare());
    // What preparation made of the palette is what the rows must show.
    std::vector<uint8_t> want;
    // Read after prepare, which rewrites the palette in place, and in the order of the indices
    // loaded below; taken earlier it would hold the unprocessed colours.
    for (int k : {3, 2, 1, 0})
        want.insert(want.end(), {p.palette[k].red, p.palette[k].green, p.palette[k].blue});
    p.load({3, 2, 1, 0});
    ASSERT_TRUE(p.transform());
    EXPECT_EQ(p.ctx->geom.row_info.color_type, 2);
    EXPECT_EQ(p.out(), want);
    update_output_format(p.ctx, p.info);
    EXPECT_EQ(p.info->color_type, 2);
    EXPECT_EQ(p.info->channels, 3);
}

// Grey-to-RGB runs after the steps that treat grey specially, unless a
// colour background needs colour rows; rows replicated early are inverted
// and shifted as the grey they were.
TEST(Pipeline, GrayToRgbPlacement) {
    struct Case {
        const char *name;
        const dalk_color16 *bg;  // null: no compositing
        bool grey_bg;
    };
    const dalk_color16 colour{0, 1, 2, 3, 0}, grey{0, 5, 5, 5, 5};
    const Case cases[] = {{"no background", nullptr, false},
                          {"grey background", &grey, true},
                          {"colour background", &colour, false}};
    for (const auto &c : cases) {
        Pipe p(4, 8, 2);
        dalk_set_gray_to_rgb(p.ctx);
        dalk_set_invert_mono(p.ctx);
        // The colour bits are 8, so a row shifted as RGB after replication would keep 0xef where
        // the grey shift gives 0x3b.
        const dalk_sig_bits bits{8, 8, 8, 6, 8};  // grey: shift by 2, the rest not
        dalk_set_shift(p.ctx, &bits);
        if (c.bg) dalk_set_background(p.ctx, c.bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
        EXPECT_EQ((p.ctx->mode & DALK_MODE_GRAY_BACKGROUND) != 0, c.grey_bg);
        ASSERT_TRUE(p.prepare());
        p.load({0x10, 255, 0xf0, 255});  // opaque: compositing keeps the grey
        ASSERT_TRUE(p.transform()) << c.name;
        // (255 - g) >> 2 in every colour sample, alpha untouched.
        const std::vector<uint8_t> want = {0x3b, 0x3b, 0x3b, 255, 0x03, 0x03, 0x03, 255};
        // 0x10 inverts to 239 and 239 >> 2 is 59, or 0x3b; 0xf0 inverts to 15 and gives 3.
        // Compositing removes the alpha byte, so the composited row is 6 bytes instead of 8.
        if (c.bg == nullptr) {
            EXPECT_EQ(p.out(), want) << c.name;
        } else {
            // Composited (the alpha channel goes); same samples.
            EXPECT_EQ(p.out(), (std::vector<uint8_t>{0x3b, 0x3b, 0x3b, 0x03, 0x03, 0x03}))
                << c.name;
        }
    }
}

// With expansion the tRNS colour has become alpha: compositing works from
// the alpha, and when that was stripped first (as for RGBA images, stripping
// wins) nothing is composited, whatever the file's sample scale.
TEST(Pipeline, ExpandedTrnsIsCompositedThroughAlphaOnly) {
    for (uint8_t depth : {2, 8}) {
        // In the file's format (expanded by the library): 2 is 170 at 8 bits.
        const uint16_t g = depth == 2 ? 2 : 170;
        const dalk_color16 bg{0, g, g, g, g};
        for (bool strip : {false, true}) {
            Pipe p(0, depth, 4);
            p.ctx->xf.trans_count = 1;
            p.ctx->xf.transparent_value.gray = 1;
            dalk_set_expand(p.ctx);
            if (strip) dalk_set_strip_alpha(p.ctx);
            // The 1 marks the background as given in the file's format, so at depth 2 the library
            // must scale its 2 to 170 itself.
            dalk_set_background(p.ctx, &bg, DALK_BG_GAMMA_SCREEN, 1, 1.0);
            ASSERT_TRUE(p.prepare());
            // 0x1b is 00 01 10 11 in binary, so both depths hold the samples 0, 1, 2, 3.
            p.load(depth == 2 ? std::vector<uint8_t>{0x1b} : std::vector<uint8_t>{0, 1, 2, 3});
            ASSERT_TRUE(p.transform());
            // Depth 2 expands by 255 / 3 = 85. The transparent sample 1 shows the background 170
            // when composited, and its own value, 85 or 1, when the alpha was stripped first.
            const uint8_t one = depth == 2 ? 85 : 1;  // the transparent pixel, expanded
            const uint8_t scale = depth == 2 ? 85 : 1;
            std::vector<uint8_t> want = {0, strip ? one : uint8_t(170), uint8_t(2 * scale),
                                         uint8_t(3 * scale)};
            EXPECT_EQ(p.out(), want) << int(depth) << " strip " << strip;
            EXPECT_EQ(p.ctx->geom.row_info.channels, 1);
        }
    }
}

TEST(Pipeline, GrayToRgbWithGrayConversionStaysGray) {
    for (uint8_t ct : {0, 2}) {
        Pipe p(ct, 8, 2);
        dalk_set_gray_to_rgb(p.ctx);
        dalk_set_rgb_to_gray_fixed(p.ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
        ASSERT_TRUE(p.prepare());
        p.load(ct == 0 ? std::vector<uint8_t>{7, 9} : std::vector<uint8_t>{7, 7, 7, 9, 9, 9});
        ASSERT_TRUE(p.transform());
        EXPECT_EQ(p.out(), (std::vector<uint8_t>{7, 9})) << int(ct);
        update_output_format(p.ctx, p.info);
        EXPECT_EQ(p.info->color_type, 0);
        EXPECT_EQ(p.info->channels, 1);
    }
}

// Random request combinations on every format: the rows leave the pipeline
// in exactly the announced format, inside the buffer the reader sized.
TEST(Pipeline, RandomCombinationsDeliverTheAnnouncedFormat) {
    struct Fmt {
        uint8_t ct, depth;
    } formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                   {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // A fixed seed repeats the same cases on each run. Each draw moves all later ones, so adding
    // or dropping a draw changes the whole sequence after it.
    std::mt19937 rng(2024);
    static dalk_palette_entry dither_palette[5] = {
        {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (const Fmt &f : formats) {
        for (int round = 0; round < 300; ++round) {
            // Widths of 1 to 40 include rows of 1, 2 and 4 bits that end partway through a byte.
            const uint32_t width = 1 + rng() % 40;
            Pipe p(f.ct, f.depth, width);
            // Colour types 4 and 6 carry their own alpha and take no tRNS; for them the && stops
            // before drawing from rng.
            const bool trns = f.ct != 4 && f.ct != 6 && (rng() & 1);
            if (f.ct == 3) {
                for (auto &e : p.palette) e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
                for (auto &a : p.alpha) a = uint8_t(rng());
                // The two counts are drawn apart, so the alpha table may be longer than the
                // palette, the palette may be empty, and row indices may lie past its end.
                p.palette_trns(trns ? uint16_t(1 + rng() % 256) : 0, uint16_t(rng() % 257));
            } else if (trns) {
                p.ctx->xf.trans_count = 1;
                p.ctx->xf.transparent_value.gray = uint16_t(rng() & ((1u << f.depth) - 1));
            }
            // One draw decides the requests, a bit for each. Where two bits must both be set, as
            // for dither, the request turns up in about a quarter of the rounds.
            const uint32_t pick = rng();
            auto on = [&](int bit) { return (pick >> bit) & 1; };
            std::string what;
            auto note = [&](const char *s) { what += s, what += ' '; };
            if (on(0)) dalk_set_expand(p.ctx), note("expand");
            if (on(1)) dalk_set_strip_16(p.ctx), note("strip16");
            if (on(2)) dalk_set_strip_alpha(p.ctx), note("strip_alpha");
            if (on(3)) dalk_set_packing(p.ctx), note("packing");
            if (on(4)) dalk_set_packswap(p.ctx), note("packswap");
            if (on(5)) {
                const dalk_sig_bits b{uint8_t(rng() % 17), uint8_t(rng() % 17), uint8_t(rng() % 17),
                                      uint8_t(rng() % 17), uint8_t(rng() % 17)};
                dalk_set_shift(p.ctx, &b), note("shift");
            }
            if (on(6)) dalk_set_bgr(p.ctx), note("bgr");
            if (on(7)) dalk_set_swap(p.ctx), note("swap");
            if (on(8)) dalk_set_swap_alpha(p.ctx), note("swap_alpha");
            if (on(9)) dalk_set_invert_alpha(p.ctx), note("invert_alpha");
            if (on(10)) dalk_set_invert_mono(p.ctx), note("invert_mono");
            if (on(11)) dalk_set_filler(p.ctx, rng(), int(rng() % 2)), note("filler");
            if (on(12)) dalk_set_add_alpha(p.ctx, rng(), int(rng() % 2)), note("add_alpha");
            if (on(13)) dalk_set_gray_to_rgb(p.ctx), note("gray_to_rgb");
            // Random RGB rows hold non-grey pixels, so the action drawn must be one that does not
            // raise: transform is asserted to succeed below.
            if (on(14) && on(15))
                dalk_set_rgb_to_gray_fixed(p.ctx, 1 + int(rng() % 2), -1, -1), note("rgb_to_gray");
            // 2.2 * 0.45455 is close to 1, a curve that changes almost nothing, while 2.2 * 0.8 =
            // 1.76 is a real correction.
            if (on(16)) dalk_set_gamma(p.ctx, 2.2, on(17) ? 0.45455 : 0.8), note("gamma");
            if (on(18)) {
                const dalk_color16 bg{uint8_t(rng()), uint16_t(rng() % 256), uint16_t(rng() % 256),
                                      uint16_t(on(19) ? 7 : rng() % 256), 7};
                dalk_set_background(p.ctx, &bg, 1 + int(rng() % 3), on(20), 1.7),
                    note("background");
            }
            if (on(21) && on(22)) {
                if (dalk_test::raises(
                        p.ctx, [&] { dalk_set_dither(p.ctx, dither_palette, 5, 5, nullptr, 1); })) {
                    ADD_FAILURE() << "dither request failed";
                }
                note("dither");
            }
            if (on(23) && on(24)) {
                static const uint8_t depths[] = {0, 8, 16}, channels[] = {0, 1, 3, 4};
                dalk_set_read_user_transform_fn(p.ctx, nullptr);
                dalk_set_user_transform_info(p.ctx, nullptr, depths[rng() % 3],
                                             channels[rng() % 4]);
                note("user");
            }
            SCOPED_TRACE(testing::Message()
                         << "ct " << int(f.ct) << " depth " << int(f.depth) << " width " << width
                         << " trns " << trns << ": " << what);
            ASSERT_TRUE(p.prepare()) << (p.rep.errors.empty() ? "" : p.rep.errors.back());
            std::vector<uint8_t> row(p.ctx->geom.rowbytes);
            for (auto &b : row) b = uint8_t(rng());
            p.load(row);
            ASSERT_TRUE(p.transform()) << (p.rep.errors.empty() ? "" : p.rep.errors.back());
            update_output_format(p.ctx, p.info);
            const dalk_row_info &ri = p.ctx->geom.row_info;
            // A channel added by add-alpha leaves the row's colour type without the alpha bit,
            // while the announced type has it. RGB with 4 channels is therefore compared as 2 | 4
            // = 6.
            uint32_t row_ct = ri.color_type;
            if ((p.ctx->transformations & DALK_XF_ADD_ALPHA) && (row_ct == 0 || row_ct == 2) &&
                ri.channels == xform_test::channels_of(row_ct) + 1)
                row_ct |= 4;
            // (A user format hides whether the filler was added.)
            if (!(p.ctx->transformations & DALK_XF_USER)) {
                EXPECT_EQ(p.info->color_type, row_ct);
            }
            EXPECT_EQ(p.info->bit_depth, ri.bit_depth);
            EXPECT_EQ(p.info->channels, ri.channels);
            EXPECT_EQ(p.info->pixel_depth, ri.pixel_depth);
            EXPECT_EQ(p.info->rowbytes, ri.rowbytes);
            // An output pixel deeper than this bound could not be relied on to fit the buffer the
            // reader sized.
            EXPECT_LE(ri.pixel_depth, max_transformed_pixel_depth(p.ctx));
        }
    }
}

}  // namespace
