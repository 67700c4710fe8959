// Malformed animation chunks, in both modes alike: a file that is no valid
// animation reads as its still image with a warning; a fault of the
// animation gives the frames before it, then the error (the same text in
// both modes), and leaves the IDAT image readable.
#include <gtest/gtest.h>

#include <functional>

#include "anim_reader.hpp"
#include "support.hpp"

using namespace dalk_test;

namespace {

// Default frame size as well as canvas size, so a chunk built without a size covers the whole
// canvas. At 8-bit grey a full image is 4 rows of 5 bytes, 20 bytes before compression.
constexpr uint32_t side = 4;  // canvas of side x side grey pixels

// Payload of 8 bytes, the frame count and then the play count. Values go in unchecked, so cases
// can pass 0 or 2^31.
std::vector<uint8_t> actl(uint32_t frames, uint32_t plays = 0) {
    std::vector<uint8_t> d;
    put_be32(d, frames);
    put_be32(d, plays);
    return d;
}

// Payload of 26 bytes: five 32-bit fields, two 16-bit delay fields and two single bytes. Nothing
// is checked here; the cases rely on that to store empty regions, wrapping offsets and unknown
// ops.
std::vector<uint8_t> fctl(uint32_t seq, uint32_t w = side, uint32_t h = side, uint32_t x = 0,
                          uint32_t y = 0, uint8_t dispose = 0, uint8_t blend = 0) {
    std::vector<uint8_t> d;
    for (uint32_t v : {seq, w, h, x, y}) put_be32(d, v);
    // A delay of 1/10 second, the same in each frame because no case here turns on timing.
    put_be16(d, 1);
    put_be16(d, 10);
    d.push_back(dispose);
    d.push_back(blend);
    return d;
}

// Filtered scanlines as they stand before compression: each row is filter byte 0 (none) and then w
// samples, so h * (w + 1) bytes in all.
std::vector<uint8_t> rows(uint32_t w, uint32_t h, uint8_t value) {
    std::vector<uint8_t> r;
    for (uint32_t y = 0; y < h; y++) {
        r.push_back(0);
        r.insert(r.end(), w, value);
    }
    return r;
}

// A 4-byte sequence number followed by a whole zlib stream, so the compressed data starts at index
// 4. The default grey of 200 differs from the 50 that file() gives the IDAT image, which tells the
// two apart.
std::vector<uint8_t> fdat(uint32_t seq, uint32_t w = side, uint32_t h = side, uint8_t v = 200) {
    std::vector<uint8_t> d;
    put_be32(d, seq);
    const std::vector<uint8_t> z = zlib_compress(rows(w, h, v));
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

using Build = std::function<void(ChunkBuilder &)>;

// Wraps the case's chunks in an otherwise valid 4x4 grey PNG. Where a chunk is added matters: an
// fcTL added by the first builder makes the IDAT image a frame, one added by the second starts a
// separate frame.
std::vector<uint8_t> file(const Build &between_ihdr_and_idat, const Build &after_idat) {
    ChunkBuilder b;
    b.signature().ihdr(side, side, 8, 0);
    between_ihdr_and_idat(b);
    b.idat_rows(rows(side, side, 50));
    after_idat(b);
    b.iend();
    return b.bytes();
}

// One file and its expected outcome. An animated case with an empty message must read without an
// error, but check() does not look at its warnings.
struct Case {
    const char *what;
    std::vector<uint8_t> png;
    bool animated;        // read as an animation at all
    size_t frames;        // frames delivered whole
    const char *message;  // still: the warning; animated: the error ("" none)
};

std::vector<Case> cases() {
    auto none = [](ChunkBuilder &) {};
    // The count is captured by value, as the returned builder runs after this call has ended.
    auto with_actl = [](uint32_t n) { return [n](ChunkBuilder &b) { b.chunk("acTL", actl(n)); }; };
    // fcTL and fdAT draw on one shared sequence, 0 to 3 here. The second frame is 2x2 at (2, 1),
    // which just reaches the canvas's right edge (2 + 2 = 4).
    auto two_frames = [](ChunkBuilder &b) {
        b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(1));
        b.chunk("fcTL", fctl(2, 2, 2, 1, 1, 1, 1)).chunk("fdAT", fdat(3, 2, 2));
    };
    std::vector<Case> c;
    c.push_back({"valid", file(with_actl(2), two_frames), true, 2, ""});
    c.push_back({"fdAT split at every chunk",
                 file(with_actl(1),
                      [](ChunkBuilder &b) {
                          b.chunk("fcTL", fctl(0));
                          std::vector<uint8_t> z = fdat(1);
                          // The first piece holds one zlib byte, the second only its sequence
                          // number, the third the rest from index 5. The reader has to join them
                          // across chunk borders and accept an fdAT that adds no data.
                          b.chunk("fdAT", {0, 0, 0, 1, z[4]});
                          b.chunk("fdAT", {0, 0, 0, 2});
                          std::vector<uint8_t> rest{0, 0, 0, 3};
                          rest.insert(rest.end(), z.begin() + 5, z.end());
                          b.chunk("fdAT", rest);
                      }),
                 true, 1, ""});
    // Not an animation: still images with a warning.
    c.push_back({"acTL short",
                 file(
                     [](ChunkBuilder &b) {
                         // Seven bytes, one short of the two 32-bit fields.
                         b.chunk("acTL", {0, 0, 0, 1, 0, 0, 0});
                     },
                     two_frames),
                 false, 0, "Incorrect acTL chunk length"});
    c.push_back(
        {"acTL no frames", file(with_actl(0), two_frames), false, 0, "Invalid acTL frame count"});
    // PNG integers stop at 2^31 - 1, so this is the smallest count out of range.
    c.push_back({"acTL 2^31 frames", file(with_actl(0x80000000u), two_frames), false, 0,
                 "Invalid acTL frame count"});
    // The frame count is valid, which leaves the play count as the one fault.
    c.push_back({"acTL 2^31 plays",
                 file([](ChunkBuilder &b) { b.chunk("acTL", actl(2, 0x80000000u)); }, two_frames),
                 false, 0, "Invalid acTL play count"});
    // The repeat cancels the animation altogether, although the first acTL was valid.
    c.push_back(
        {"two acTL",
         file([](ChunkBuilder &b) { b.chunk("acTL", actl(2)).chunk("acTL", actl(2)); }, two_frames),
         false, 0, "Duplicate acTL chunk"});
    c.push_back({"acTL after IDAT",
                 file(none,
                      [&](ChunkBuilder &b) {
                          b.chunk("acTL", actl(2));
                          two_frames(b);
                      }),
                 false, 0, "Invalid acTL after IDAT"});
    c.push_back({"no acTL", file(none, two_frames), false, 0, "Ignoring fcTL: not an animation"});
    c.push_back({"fcTL before IDAT, no acTL",
                 file([](ChunkBuilder &b) { b.chunk("fcTL", fctl(0)); }, none), false, 0,
                 "Ignoring fcTL: not an animation"});
    // Sequence number 5 and a 0x0 region would both be errors in an animation. With no acTL they
    // must not be judged, and the file reads as a still.
    c.push_back({"faulty fcTL before IDAT, no acTL",
                 file([](ChunkBuilder &b) { b.chunk("fcTL", fctl(5, 0, 0)); }, none), false, 0,
                 "Ignoring fcTL: not an animation"});
    c.push_back({"fdAT before IDAT, no acTL",
                 file([](ChunkBuilder &b) { b.chunk("fdAT", fdat(0)); }, two_frames), false, 0,
                 "Ignoring fcTL: not an animation"});
    // The late acTL says 1 frame, yet both frames are expected: the count of 2 given before IDAT
    // stands.
    c.push_back({"acTL after IDAT of an animation",
                 file(with_actl(2),
                      [&](ChunkBuilder &b) {
                          b.chunk("acTL", actl(1));
                          two_frames(b);
                      }),
                 true, 2, ""});
    // Faults of the animation.
    auto broken = [&](const char *what, const Build &after, size_t frames, const char *error,
                      uint32_t declared = 2) {
        // The acTL itself is valid in these cases, so the file counts as an animation and the
        // fault must end in an error, not in a fallback to the still.
        c.push_back({what, file(with_actl(declared), after), true, frames, error});
    };
    broken(
        "fcTL long",
        [](ChunkBuilder &b) {
            // One byte too many, 27 instead of 26, with all fields valid.
            std::vector<uint8_t> f = fctl(0);
            f.push_back(0);
            b.chunk("fcTL", f).chunk("fdAT", fdat(1));
        },
        0, "Incorrect fcTL chunk length");
    broken(
        "region empty", [](ChunkBuilder &b) { b.chunk("fcTL", fctl(0, 0, 2)); }, 0,
        "Invalid fcTL frame region");
    broken(
        "region outside",
        [](ChunkBuilder &b) {
            // The first frame is sound and is delivered; the second spans columns 3 and 4 (3 + 2 =
            // 5) on a canvas 4 wide.
            b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(1));
            b.chunk("fcTL", fctl(2, 2, 2, 3, 0)).chunk("fdAT", fdat(3, 2, 2));
        },
        1, "Invalid fcTL frame region");
    // In 32 bits 0xffffffff + 2 wraps to 1, which would pass a plain x + width <= 4 test. The
    // bounds check must not wrap.
    broken(
        "offset wraps", [](ChunkBuilder &b) { b.chunk("fcTL", fctl(0, 2, 2, 0xffffffffu, 0)); }, 0,
        "Invalid fcTL frame region");
    broken(
        "dispose op 3", [](ChunkBuilder &b) { b.chunk("fcTL", fctl(0, side, side, 0, 0, 3)); }, 0,
        "Invalid fcTL dispose op");
    broken(
        "blend op 2", [](ChunkBuilder &b) { b.chunk("fcTL", fctl(0, side, side, 0, 0, 0, 2)); }, 0,
        "Invalid fcTL blend op");
    broken(
        "fdAT short",
        [](ChunkBuilder &b) {
            // Three bytes cannot hold the 4-byte sequence number.
            b.chunk("fcTL", fctl(0)).chunk("fdAT", {0, 0, 1});
        },
        0, "Incorrect fdAT chunk length");
    broken(
        "fdAT repeats the fcTL's number",
        [](ChunkBuilder &b) { b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(0)); }, 0,
        "Invalid fdAT sequence number");
    broken(
        "sequence reordered",
        [](ChunkBuilder &b) {
            // Number 2 is due after the first frame, but the fcTL carries 3. The error comes at
            // that fcTL, before the fdAT holding 2 is reached.
            b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(1));
            b.chunk("fcTL", fctl(3)).chunk("fdAT", fdat(2));
        },
        1, "Invalid fcTL sequence number");
    broken(
        "fcTL without data",
        [](ChunkBuilder &b) { b.chunk("fcTL", fctl(0)).chunk("fcTL", fctl(1)); }, 0,
        "Missing fdAT for an animation frame");
    broken(
        "last fcTL without data",
        [](ChunkBuilder &b) {
            // No later fcTL reveals the gap here, so it has to be noticed when the file ends.
            b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(1)).chunk("fcTL", fctl(2));
        },
        1, "Missing fdAT for an animation frame");
    broken(
        "fdAT without fcTL",
        [](ChunkBuilder &b) {
            // The second fdAT has the right number, 2, but the first frame's zlib stream is
            // already complete, so no frame is open to take it.
            b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(1)).chunk("fdAT", fdat(2));
        },
        1, "Missing fcTL before fdAT");
    broken(
        "frames missing", [](ChunkBuilder &b) { b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(1)); },
        1, "Fewer frames than acTL declares", 3);
    // The zlib stream is complete but holds 2 rows of the 4 announced, 10 bytes of 20.
    broken(
        "frame data short",
        [](ChunkBuilder &b) { b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(1, side, 2)); }, 0,
        "Not enough image data");
    broken(
        "IDAT after the frames",
        [](ChunkBuilder &b) {
            b.chunk("fcTL", fctl(0)).chunk("fdAT", fdat(1));
            b.idat_rows(rows(side, side, 1));
        },
        1, "Too many IDAT's found");
    c.push_back(
        {"fdAT before IDAT",
         file([](ChunkBuilder &b) { b.chunk("acTL", actl(1)).chunk("fdAT", fdat(0)); }, none), true,
         0, "Invalid fdAT before IDAT"});
    // An fcTL before IDAT makes the IDAT image frame 0, which has to span the full canvas; 2x2 on
    // 4x4 does not.
    c.push_back(
        {"fcTL of the IDAT image not the canvas",
         file([](ChunkBuilder &b) { b.chunk("acTL", actl(1)).chunk("fcTL", fctl(0, 2, 2)); }, none),
         true, 0, "fcTL of the IDAT image does not cover the canvas"});
    // More frames than declared: the declared ones, then the rest passed
    // over with a warning.
    c.push_back({"frames beyond the count", file(with_actl(1), two_frames), true, 1, ""});
    return c;
}

void check(const Case &c, const AnimRead &r) {
    EXPECT_EQ(r.animated, c.animated);
    EXPECT_EQ(r.frames.size(), c.frames);
    // The message has two meanings: for a still it is a warning, so the read must not fail; for an
    // animation a non-empty one means failure with exactly that text.
    const bool error = c.animated && c.message[0] != '\0';
    EXPECT_EQ(r.failed, error) << r.error;
    if (error) {
        EXPECT_EQ(r.error, c.message);
    }
    if (!c.animated) {
        bool warned = false;
        // Other warnings may come with the expected one, so its presence is enough.
        for (const std::string &w : r.warnings) warned = warned || w == c.message;
        EXPECT_TRUE(warned) << "no warning " << c.message;
    }
}

}  // namespace

TEST(AnimationMalformed, BothModesAlike) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("pull");
            check(c, read_anim_pull(c.png));
        }
        // An empty list pushes the file in one go; {1} pushes single bytes, so each chunk header,
        // length and CRC is split between calls.
        for (const std::vector<size_t> &pieces : {std::vector<size_t>{}, std::vector<size_t>{1}}) {
            SCOPED_TRACE(pieces.empty() ? "push whole" : "push bytes");
            check(c, read_anim_push(c.png, pieces));
        }
    }
}

// Whatever the animation's fault, the IDAT image reads as a still.
TEST(AnimationMalformed, TheImageStillReads) {
    for (const Case &c : cases()) {
        if (!c.animated) continue;
        SCOPED_TRACE(c.what);
        const AnimRead r = read_anim_pull(c.png, {.still_first = true});
        // 4 * 4 pixels in RGBA are 64 bytes. The size must be asserted first because the next line
        // indexes the buffer.
        ASSERT_EQ(r.still.size(), size_t{side} * side * 4);
        // The grey of the IDAT rows. Frame data uses 200, and the misplaced second IDAT uses 1, so
        // a still overwritten by later data would show.
        EXPECT_EQ(r.still[0], 50);
    }
}

TEST(AnimationMalformed, FramesBeyondTheCountWarn) {
    for (const Case &c : cases()) {
        // The case is found by its text, which has to stay the same as in cases().
        if (std::string(c.what) != "frames beyond the count") continue;
        const AnimRead r = read_anim_push(c.png, {});
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.frames.size(), 1u);
        bool warned = false;
        for (const std::string &w : r.warnings)
            warned = warned || w == "More frames than acTL declares";
        EXPECT_TRUE(warned);
    }
}

// Dispose op 2 on the first frame is reported as stored (the compositor
// acts on it as 1), in both modes.
TEST(AnimationMalformed, FirstFrameDisposePreviousReportedAsStored) {
    const std::vector<uint8_t> png = file([](ChunkBuilder &b) { b.chunk("acTL", actl(1)); },
                                          [](ChunkBuilder &b) {
                                              b.chunk("fcTL", fctl(0, side, side, 0, 0, 2, 0));
                                              b.chunk("fdAT", fdat(1));
                                          });
    for (const AnimRead &r : {read_anim_pull(png), read_anim_push(png, {3})}) {
        ASSERT_FALSE(r.failed) << r.error;
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0].dispose, DALK_DISPOSE_OP_PREVIOUS);
    }
}
