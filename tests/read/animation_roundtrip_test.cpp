// Animations written by the library's animation writer read back frame by
// frame, rows exactly as written, in pull and push mode: every colour type
// and depth, interlaced or not, the IDAT image a frame or a default image,
// frames of every size within the canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "anim_reader.hpp"
#include "support.hpp"

using namespace dalk_test;

namespace {

// Size before offset, the order in which dalk_write_frame_head takes the four values.
struct Region {
    uint32_t w, h, x, y;
};

// Unless hidden is set, the IDAT image is the first frame, so frames[0] must then cover the whole
// canvas at offset 0, 0.
struct Plan {
    uint32_t width, height;
    int depth, color, interlace;
    bool hidden;  // the IDAT image is a default image
    std::vector<Region> frames;
};

// Rounds up to whole bytes: 17 pixels at 1 bit give (17 + 7) / 8 = 3. The 64-bit product keeps a
// large width from overflowing before the division.
uint32_t row_bytes(uint32_t width, const Plan &p) {
    return uint32_t((uint64_t{width} * p.depth * channels_of(p.color) + 7) / 8);
}

// Noise rows with the padding bits of a packed row cleared (the reader
// hands those back as zeros).
std::vector<uint8_t> noise(uint32_t w, uint32_t h, const Plan &p, uint32_t seed) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    const uint32_t rb = row_bytes(w, p);
    std::vector<uint8_t> out(size_t{rb} * h);
    for (uint8_t &b : out) b = uint8_t(rng());
    // Count of bits in use in the last byte, 0 when the row ends on a byte border. For 17 one-bit
    // pixels it is 1, and 0xff00 >> 1 cut to 8 bits is 0x80, which keeps the leftmost pixel. With
    // 0 the mask would come out as 0x00 and wipe a full byte of pixels, hence the test that
    // follows.
    const uint32_t bits = uint32_t(uint64_t{w} * p.depth * channels_of(p.color) % 8);
    if (bits != 0)
        for (uint32_t y = 0; y < h; y++) out[size_t{y} * rb + rb - 1] &= uint8_t(0xff00 >> bits);
    return out;
}

// The encoded file next to the unfiltered rows that went into it, frame by frame, which the tests
// compare with what is read.
struct Written {
    std::vector<uint8_t> png;
    std::vector<std::vector<uint8_t>> frames;
};

// Encodes a plan through the library's writer into memory. Rows are made first and pointed to
// afterwards, so out.frames must not change between taking the row pointers and the last
// dalk_write_image.
Written write(const Plan &p) {
    Written out;
    std::vector<std::vector<uint8_t>> images;
    // Seeds are 3, 4, 5 and so on for frames and 99 for the default image, so a mix-up of frames
    // of equal size would not pass.
    for (size_t i = 0; i < p.frames.size(); i++)
        out.frames.push_back(noise(p.frames[i].w, p.frames[i].h, p, uint32_t(i + 3)));
    std::vector<uint8_t> still = noise(p.width, p.height, p, 99);
    // Slot 0 holds the default image's row pointers, slot i + 1 those of frame i. The lists live
    // here because the lambda hands out bare pointers into them that are used while writing.
    std::vector<std::vector<uint8_t *>> rows(p.frames.size() + 1);
    auto pointers = [&](std::vector<uint8_t> &data, uint32_t w, uint32_t h, size_t k) {
        for (uint32_t y = 0; y < h; y++)
            rows[k].push_back(data.data() + size_t{y} * row_bytes(w, p));
        return rows[k].data();
    };
    uint8_t **still_rows = pointers(still, p.width, p.height, 0);
    std::vector<uint8_t **> frame_rows;
    for (size_t i = 0; i < p.frames.size(); i++)
        frame_rows.push_back(pointers(out.frames[i], p.frames[i].w, p.frames[i].h, i + 1));
    std::vector<dalk_palette_entry> pal(16);
    for (int i = 0; i < 16; i++) pal[i] = {uint8_t(i * 16), uint8_t(255 - i), uint8_t(i * 3)};

    Reporter rep;
    MemSink sink;
    dalk_struct *ctx =
        dalk_create_write_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush);
    // Everything that describes the file is set before dalk_write_info, and the frames follow in
    // order.
    const bool failed = raises(ctx, [&] {
        dalk_set_IHDR(ctx, info, p.width, p.height, p.depth, p.color, p.interlace, 0, 0);
        // Only indexed colour needs a palette, and it may not exceed what the depth can index: 4
        // entries at 2 bits, all 16 at 4 bits.
        if (p.color == 3) dalk_set_PLTE(ctx, info, pal.data(), std::min(16, 1 << p.depth));
        dalk_set_acTL(ctx, info, uint32_t(p.frames.size()), 0);
        dalk_set_first_frame_is_hidden(ctx, info, p.hidden);
        dalk_write_info(ctx, info);
        // The default image is written without a frame head and is not part of the count given to
        // acTL.
        if (p.hidden) dalk_write_image(ctx, still_rows);
        for (size_t i = 0; i < p.frames.size(); i++) {
            const Region &r = p.frames[i];
            // Delay, dispose and blend are derived from the frame index: frame 2 gets 2/7, dispose
            // 2 and blend 0. WrittenFramesReadBack recomputes them, so the two places must change
            // together.
            dalk_write_frame_head(ctx, info, r.w, r.h, r.x, r.y, uint16_t(i), 7, uint8_t(i % 3),
                                  uint8_t(i % 2));
            dalk_write_image(ctx, frame_rows[i]);
            dalk_write_frame_tail(ctx, info);
        }
        dalk_write_end(ctx, info);
    });
    // An EXPECT, since a fatal gtest assertion cannot be used in a function that returns a value.
    // The context is thus destroyed on failure too.
    EXPECT_FALSE(failed) << (rep.errors.empty() ? "" : rep.errors.back());
    dalk_destroy_write_struct(&ctx, &info);
    out.png = sink.bytes;
    return out;
}

// Regions touch the canvas edges, such as the single pixel at (12, 8) of a 13x9 canvas.
// One-pixel-wide frames in interlaced plans leave some Adam7 passes empty, and odd widths at low
// depth end rows inside a byte. FrameHeadOutOfTurn depends on the first plan having three frames.
const Plan plans[] = {
    {13, 9, 8, 6, 0, false, {{13, 9, 0, 0}, {5, 4, 3, 2}, {1, 1, 12, 8}}},
    {13, 9, 8, 6, 1, true, {{3, 3, 1, 1}, {13, 9, 0, 0}, {1, 9, 12, 0}}},
    {10, 7, 16, 2, 1, false, {{10, 7, 0, 0}, {2, 2, 8, 5}}},
    {17, 5, 1, 0, 0, true, {{9, 5, 8, 0}, {17, 1, 0, 4}}},
    {17, 6, 2, 3, 1, false, {{17, 6, 0, 0}, {3, 5, 14, 1}, {1, 1, 0, 0}}},
    {11, 11, 4, 3, 0, false, {{11, 11, 0, 0}, {7, 3, 4, 8}}},
    {20, 20, 16, 4, 1, true, {{1, 2, 19, 18}, {20, 20, 0, 0}}},
    {6, 4, 8, 0, 1, false, {{6, 4, 0, 0}, {5, 3, 1, 1}}},
};

}  // namespace

TEST(AnimationRoundTrip, WrittenFramesReadBack) {
    int n = 0;
    for (const Plan &p : plans) {
        SCOPED_TRACE("plan " + std::to_string(n++));
        const Written w = write(p);
        // No transformation is asked for, so rows come back in the file's own format and can be
        // compared byte for byte with what was written.
        const AnimOptions raw{.raw = true};
        const AnimRead pull = read_anim_pull(w.png, raw);
        const AnimRead push = read_anim_push(w.png, {1, 5, 300}, raw);
        for (const AnimRead *r : {&pull, &push}) {
            SCOPED_TRACE(r == &pull ? "pull" : "push");
            ASSERT_FALSE(r->failed) << r->error;
            // Must stop the test on a mismatch, because the loop below indexes the frames by the
            // plan's count.
            ASSERT_EQ(r->frames.size(), p.frames.size());
            for (size_t i = 0; i < p.frames.size(); i++) {
                const FrameHead &f = r->frames[i];
                EXPECT_EQ(f.width, p.frames[i].w);
                EXPECT_EQ(f.height, p.frames[i].h);
                EXPECT_EQ(f.x, p.frames[i].x);
                EXPECT_EQ(f.y, p.frames[i].y);
                EXPECT_EQ(f.delay_num, i);
                EXPECT_EQ(f.delay_den, 7);
                EXPECT_EQ(f.dispose, i % 3);
                EXPECT_EQ(f.blend, i % 2);
                // Compared as a bool so that a failure prints the frame number and not the two
                // whole buffers.
                EXPECT_TRUE(r->pixels[i] == w.frames[i]) << "frame " << i;
            }
        }
    }
}

// Transformations asked for once apply to every frame, at each frame's
// size: RGBA8 in pull and push mode agree.
TEST(AnimationRoundTrip, TransformedFramesAgreeAcrossModes) {
    for (const Plan &p : plans) {
        const Written w = write(p);
        const AnimRead pull = read_anim_pull(w.png);
        const AnimRead push = read_anim_push(w.png, {7});
        ASSERT_FALSE(pull.failed) << pull.error;
        ASSERT_FALSE(push.failed) << push.error;
        ASSERT_EQ(pull.pixels.size(), p.frames.size());
        for (size_t i = 0; i < p.frames.size(); i++)
            EXPECT_EQ(pull.pixels[i].size(), size_t{p.frames[i].w} * p.frames[i].h * 4);
        // Comparing the vectors whole covers the number of frames as well as their bytes, so push
        // mode needs no count check of its own.
        EXPECT_EQ(pull.pixels, push.pixels);
        EXPECT_EQ(pull.canvases, push.canvases);
    }
}

namespace {

// Pull mode by hand: of each frame (and of the IDAT image first) only the
// first `rows_read` rows are read before the next frame head.
struct PartRead {
    // Kept outside the guarded call so that messages and rows remain available after an error. The
    // context is given the addresses of rep and src, so this object must outlive it.
    Reporter rep;
    MemSource src;
    std::vector<std::vector<uint8_t>> first_rows;  // each frame's first row
    std::vector<uint8_t> row;
    std::string error;
};

void read_partly(dalk_struct *ctx, dalk_info *info, PartRead &s, uint32_t rows_read) {
    dalk_read_info(ctx, info);
    dalk_read_update_info(ctx, info);
    // Sized for the full canvas width here, and again after each frame head, because a frame may
    // have another width.
    s.row.assign(dalk_get_rowbytes(ctx, info), 0);
    uint32_t frames = 0;
    dalk_get_acTL(ctx, info, &frames, nullptr);
    const uint32_t height = dalk_get_image_height(ctx, info);
    // With rows_read 0 nothing of the IDAT image is read, and the next frame head has all of its
    // data to pass over.
    for (uint32_t y = 0; y < rows_read && y < height; y++)
        dalk_read_row(ctx, s.row.data(), nullptr);
    // Frame 0 of an IDAT-frame file was that image.
    const uint32_t first = dalk_get_valid(ctx, info, DALK_VALID_fcTL) ? 1 : 0;
    // With 3 frames and an fcTL before IDAT, heads are read for frames 1 and 2 only.
    for (uint32_t f = first; f < frames; f++) {
        dalk_read_frame_head(ctx, info);
        uint32_t h = 0;
        dalk_get_next_frame_fcTL(ctx, info, nullptr, &h, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
        s.row.assign(dalk_get_rowbytes(ctx, info), 0);
        // The frame's own height bounds the loop as well: a 1x1 frame gives one row even when two
        // are asked for.
        for (uint32_t y = 0; y < rows_read && y < h; y++) {
            dalk_read_row(ctx, s.row.data(), nullptr);
            // Entry 0 belongs to the first frame read after the IDAT image, which is frame 1 if
            // that image was frame 0. The caller adds the same offset.
            if (y == 0) s.first_rows.push_back(s.row);
        }
    }
    // The last frame may be partly read too, and here no further frame head passes over its rest.
    dalk_read_end(ctx, info);
}

}  // namespace

// A frame, or the IDAT image, left partly read is passed over by the next
// frame head: the frames after it are read exactly.
TEST(AnimationRoundTrip, PartlyReadFramesArePassedOver) {
    int n = 0;
    for (const Plan &p : plans) {
        SCOPED_TRACE("plan " + std::to_string(n++));
        if (p.interlace) continue;  // rows are pass rows: the first is not the image's
        const Written w = write(p);
        for (uint32_t rows_read : {0u, 1u, 2u}) {
            PartRead s;
            s.src = MemSource(w.png);
            dalk_struct *ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &s.rep,
                                                       Reporter::error, Reporter::warning);
            dalk_info *info = dalk_create_info_struct(ctx);
            dalk_set_read_fn(ctx, &s.src, MemSource::read);
            const bool failed = raises(ctx, [&] { read_partly(ctx, info, s, rows_read); });
            // Destroyed before the assertion, which would leave the function on failure and leak
            // the context.
            dalk_destroy_read_struct(&ctx, &info, nullptr);
            ASSERT_FALSE(failed) << s.rep.errors.back();
            const size_t first = p.hidden ? 0 : 1;
            // No rows read means no first rows to compare; that round only shows that skipping
            // whole images raises no error.
            ASSERT_EQ(s.first_rows.size(), rows_read == 0 ? 0 : p.frames.size() - first);
            for (size_t i = 0; i < s.first_rows.size(); i++) {
                // Only the row's own bytes are compared. Without transformations they equal the
                // start of the frame's written buffer, where its first row lies.
                const size_t rb = row_bytes(p.frames[first + i].w, p);
                EXPECT_TRUE(std::equal(s.first_rows[i].begin(), s.first_rows[i].begin() + rb,
                                       w.frames[first + i].begin()))
                    << "frame " << first + i;
            }
        }
    }
}

// Frame heads out of turn: on a still image, and past the last frame.
TEST(AnimationRoundTrip, FrameHeadOutOfTurn) {
    const Written w = write(plans[0]);
    ChunkBuilder still;
    still.signature().ihdr(1, 1, 8, 0).idat_rows({0, 7}).iend();
    // The still fails at its first head. The animation is asked for four heads, one more than its
    // three frames, without any row being read in between.
    for (const auto &[png, heads, error] :
         {std::tuple{still.bytes(), 1, "Not an animation: no frames to read"},
          std::tuple{w.png, 4, "No more animation frames"}}) {
        Reporter rep;
        MemSource src(png);
        dalk_struct *ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                                   Reporter::warning);
        dalk_info *info = dalk_create_info_struct(ctx);
        dalk_set_read_fn(ctx, &src, MemSource::read);
        const bool failed = raises(ctx, [&] {
            dalk_read_info(ctx, info);
            for (int i = 0; i < heads; i++) dalk_read_frame_head(ctx, info);
        });
        dalk_destroy_read_struct(&ctx, &info, nullptr);
        EXPECT_TRUE(failed);
        // Calling back() on an empty list is undefined, so this check has to end the test.
        ASSERT_FALSE(rep.errors.empty());
        EXPECT_EQ(rep.errors.back(), error);
    }
}
