// dalk_anim_write_memory: random canvas sequences (unchanged frames,
// patches, cleared regions, returns to an earlier canvas) read back through
// dalk_anim_* exactly, each frame stored as its smallest changed region;
// refusals of bad arguments; allocation failure at every point.
#include <array>
#include <cstring>
#include <random>

#include "image_fixture.hpp"

namespace {

using image_test::MallocFailure;

// Writes canvas sequences with dalk_anim_write_memory and checks the result by reading it back.
// Canvases owns the pixels, and images() lends them out as the dalk_image array the writer takes.
// random_canvases builds sequences from a seed, as_rgba turns a canvas into the form the reader
// gives, and expect_round_trip compares the two frame by frame; regions looks into the file itself
// to see how much each frame stores. The last two tests cover refused arguments and failing
// allocations, the latter first through malloc and then through the caller's allocator.
struct Canvases {
    uint32_t width, height, format, bpp;
    std::vector<std::vector<uint8_t>> pixels;
    // The images point into pixels and own nothing, so the Canvases must outlive them with its
    // buffers unchanged. Rows are packed: an RGB8 canvas 5 wide has a stride of 15.
    std::vector<dalk_image> images() {
        std::vector<dalk_image> out;
        for (auto &p : pixels)
            out.push_back(dalk_image{width, height, format, size_t(width) * bpp, p.data()});
        return out;
    }
};

// A sequence where each canvas is made from the last by one kind of step.
Canvases random_canvases(uint32_t format, uint32_t count, uint32_t seed) {
    // The standard fixes the output of mt19937, so the seed printed by a failing test rebuilds the
    // same sequence. Adding, dropping or reordering a draw changes what every later draw gives.
    std::mt19937 rng(seed);
    // Sides run from 1 to 23 and from 1 to 17, so single-row and single-column canvases can occur.
    // The 0 is bpp, filled in below.
    Canvases c{uint32_t(1 + rng() % 23), uint32_t(1 + rng() % 17), format, 0, {}};
    const bool wide = format == DALK_FORMAT_RGBA16 || format == DALK_FORMAT_RGB16;
    const bool alpha =
        format == DALK_FORMAT_RGBA8 || format == DALK_FORMAT_RGBA16 || format == DALK_FORMAT_BGRA8;
    const uint32_t channels = alpha ? 4 : 3;
    c.bpp = channels * (wide ? 2 : 1);
    // A few colours, so that patches often repeat what is there.
    std::vector<std::vector<uint8_t>> colours;
    for (int i = 0; i < 5; i++) {
        std::vector<uint8_t> px(c.bpp);
        for (auto &b : px) b = uint8_t(rng());
        // Colour 0 gets full alpha, one byte or two; the others keep random alpha, so a patch may
        // be partly transparent.
        if (alpha && i == 0) std::fill(px.end() - (wide ? 2 : 1), px.end(), 0xff);  // opaque
        colours.push_back(px);
    }
    // A null px clears to zero bytes, which with alpha is transparent black.
    auto fill = [&](std::vector<uint8_t> &p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                    const uint8_t *px) {
        for (uint32_t y = y0; y < y0 + h; y++)
            for (uint32_t x = x0; x < x0 + w; x++)
                if (px)
                    std::memcpy(&p[(size_t(y) * c.width + x) * c.bpp], px, c.bpp);
                else
                    std::memset(&p[(size_t(y) * c.width + x) * c.bpp], 0, c.bpp);
    };
    std::vector<uint8_t> first(size_t(c.width) * c.height * c.bpp);
    for (size_t i = 0; i < first.size(); i += c.bpp)
        std::memcpy(&first[i], colours[rng() % colours.size()].data(), c.bpp);
    c.pixels.push_back(first);
    while (c.pixels.size() < count) {
        std::vector<uint8_t> p = c.pixels.back();
        const uint32_t x0 = rng() % c.width, y0 = rng() % c.height;
        // The region stays inside the canvas: with width 10 and x0 at 7, w is 1 to 3.
        const uint32_t w = 1 + rng() % (c.width - x0), h = 1 + rng() % (c.height - y0);
        switch (rng() % 6) {
            case 0:  // unchanged
                break;
            case 1:  // a patch of one colour
                fill(p, x0, y0, w, h, colours[rng() % colours.size()].data());
                break;
            case 2:  // a cleared region
                if (alpha) fill(p, x0, y0, w, h, nullptr);
                break;
            case 3:  // back to the canvas before the last
                // With canvases A and B so far, the next is A again. With a single canvas there is
                // nothing to return to and the step changes nothing.
                if (c.pixels.size() >= 2) p = c.pixels[c.pixels.size() - 2];
                break;
            case 4:  // one pixel
                fill(p, x0, y0, 1, 1, colours[rng() % colours.size()].data());
                break;
            default:  // noise in a region
                for (uint32_t y = y0; y < y0 + h; y++)
                    for (uint32_t x = x0; x < x0 + w; x++)
                        std::memcpy(&p[(size_t(y) * c.width + x) * c.bpp],
                                    colours[rng() % colours.size()].data(), c.bpp);
        }
        c.pixels.push_back(p);
    }
    return c;
}

// The canvas as RGBA8 or RGBA16 (host order), for comparing with the reader.
std::vector<uint8_t> as_rgba(const Canvases &c, size_t i) {
    const bool wide = c.format == DALK_FORMAT_RGBA16 || c.format == DALK_FORMAT_RGB16;
    if (c.format == DALK_FORMAT_RGBA8 || c.format == DALK_FORMAT_RGBA16) return c.pixels[i];
    std::vector<uint8_t> out;
    const size_t n = size_t(c.width) * c.height;
    for (size_t k = 0; k < n; k++) {
        const uint8_t *p = &c.pixels[i][k * c.bpp];
        if (c.format == DALK_FORMAT_BGRA8) {
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        } else if (!wide) {
            out.insert(out.end(), {p[0], p[1], p[2], 255});
        } else {
            out.insert(out.end(), p, p + 6);
            out.insert(out.end(), {0xff, 0xff});
        }
    }
    return out;
}

// The regions of the fcTL chunks in a file (width, height, x, y).
std::vector<std::array<uint32_t, 4>> regions(const uint8_t *png, size_t size) {
    std::vector<std::array<uint32_t, 4>> out;
    auto be = [](const uint8_t *p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    // Starts past the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4 of
    // checksum, so an IHDR with 13 bytes of data moves at from 8 to 33. Lengths are taken at their
    // word, so this suits files the writer has just made.
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t len = be(png + at);
        if (std::memcmp(png + at + 4, "fcTL", 4) == 0) {
            // 8 bytes of chunk header and then the 4-byte sequence number come before the region.
            const uint8_t *d = png + at + 12;
            out.push_back({be(d), be(d + 4), be(d + 8), be(d + 12)});
        }
        at += 12 + size_t(len);
    }
    return out;
}

void expect_round_trip(const Canvases &c, const void *png, size_t size, const uint16_t *num,
                       const uint16_t *den) {
    // The reader gives RGBA, so formats of 16 bits are read back as RGBA16 and the others as
    // RGBA8; as_rgba makes the same choice.
    const bool wide = c.format == DALK_FORMAT_RGBA16 || c.format == DALK_FORMAT_RGB16;
    dalk_anim *a = nullptr;
    char msg[256];
    ASSERT_EQ(dalk_anim_open_memory(&a, png, size, wide ? DALK_FORMAT_RGBA16 : DALK_FORMAT_RGBA8,
                                    nullptr, msg, sizeof msg),
              DALK_OK)
        << msg;
    EXPECT_EQ(dalk_anim_frame_count(a), c.pixels.size());
    EXPECT_EQ(dalk_anim_width(a), c.width);
    dalk_frame f{};
    for (size_t i = 0; i < c.pixels.size(); i++) {
        ASSERT_EQ(dalk_anim_next(a, &f, msg, sizeof msg), 1) << msg;
        // Null arrays mean the default delay of 1/10 s. A denominator of 0 comes back as 100, so
        // 7/0 is expected as 7/100.
        EXPECT_EQ(f.delay_num, num ? num[i] : 1);
        EXPECT_EQ(f.delay_den, den ? (den[i] ? den[i] : 100) : 10);
        const std::vector<uint8_t> want = as_rgba(c, i);
        const size_t row = size_t(c.width) * (wide ? 8 : 4);
        for (uint32_t y = 0; y < c.height; y++)
            ASSERT_EQ(std::memcmp(f.pixels + y * f.stride, &want[y * row], row), 0)
                << "frame " << i << " row " << y;
    }
    EXPECT_EQ(dalk_anim_next(a, &f, msg, sizeof msg), 0);
    dalk_anim_close(a);
}

TEST(AnimWrite, RandomCanvasesReadBackExactly) {
    for (uint32_t format : {DALK_FORMAT_RGBA8, DALK_FORMAT_RGBA16, DALK_FORMAT_BGRA8,
                            DALK_FORMAT_RGB8, DALK_FORMAT_RGB16}) {
        for (uint32_t seed = 1; seed <= 40; seed++) {
            SCOPED_TRACE("format " + std::to_string(format) + " seed " + std::to_string(seed));
            // The length goes from 1 to 9 canvases: seed 9 gives one, seed 8 gives nine.
            Canvases c = random_canvases(format, 1 + seed % 9, seed);
            std::vector<dalk_image> frames = c.images();
            std::vector<uint16_t> num, den;
            // Numerators go 0, 7, 14 and so on, denominators cycle through 0, 50 and 100; frame 0
            // thus always tries the zero denominator.
            for (size_t i = 0; i < frames.size(); i++)
                num.push_back(uint16_t(i * 7)), den.push_back(uint16_t(i % 3 * 50));
            dalk_image_options opt{};
            opt.interlace = seed % 4 == 0;
            void *png = nullptr;
            size_t size = 0;
            char msg[256];
            ASSERT_EQ(
                dalk_anim_write_memory(&png, &size, frames.data(), num.data(), den.data(),
                                       uint32_t(frames.size()), seed % 3, &opt, msg, sizeof msg),
                DALK_OK)
                << msg;
            expect_round_trip(c, png, size, num.data(), den.data());
            dalk_image_free_memory(png);
        }
    }
}

TEST(AnimWrite, EachFrameIsItsChangedRegion) {
    // 8 x 6 opaque grey; then one pixel changes; then nothing; then a 3 x 2
    // block; then back to the start, which "previous" gives as one pixel.
    Canvases c{8, 6, DALK_FORMAT_RGBA8, 4, {}};
    std::vector<uint8_t> base(8 * 6 * 4, 0x80);
    c.pixels.push_back(base);
    std::vector<uint8_t> dot = base;
    // Pixel (5, 2) starts at byte (2 * 8 + 5) * 4 = 84. memset writes the alpha byte as well.
    std::memset(&dot[(2 * 8 + 5) * 4], 0x10, 4);
    c.pixels.push_back(dot);
    c.pixels.push_back(dot);
    std::vector<uint8_t> block = dot;
    for (uint32_t y = 3; y < 5; y++)
        for (uint32_t x = 1; x < 4; x++) std::memset(&block[(y * 8 + x) * 4], 0xff, 4);
    c.pixels.push_back(block);
    c.pixels.push_back(dot);
    std::vector<dalk_image> frames = c.images();
    void *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(dalk_anim_write_memory(&png, &size, frames.data(), nullptr, nullptr,
                                     uint32_t(frames.size()), 0, nullptr, nullptr, 0),
              DALK_OK);
    const auto r = regions(static_cast<const uint8_t *>(png), size);
    // The first frame is the whole canvas; dot differs at (5, 2); the repeated dot differs
    // nowhere, and as a frame cannot be empty it is stored as one pixel at (0, 0); block covers x
    // 1 to 3 and y 3 to 4. The last canvas is dot again: once block is disposed of to the previous
    // canvas, nothing differs and one pixel is enough.
    const std::vector<std::array<uint32_t, 4>> want = {
        {8, 6, 0, 0}, {1, 1, 5, 2}, {1, 1, 0, 0}, {3, 2, 1, 3}, {1, 1, 0, 0}};
    EXPECT_EQ(r, want);
    expect_round_trip(c, png, size, nullptr, nullptr);
    dalk_image_free_memory(png);
}

TEST(AnimWrite, RefusesBadArguments) {
    std::vector<uint8_t> a(4 * 4 * 4), b(4 * 3 * 4);
    dalk_image ok{4, 4, DALK_FORMAT_RGBA8, 16, a.data()};
    dalk_image other_size{4, 3, DALK_FORMAT_RGBA8, 16, b.data()};
    // A stride of 16 is ample for four RGB8 pixels, which take 12 bytes, so only the format is at
    // odds here, while the 15 below is one byte short of a row of RGBA8.
    dalk_image other_format{4, 4, DALK_FORMAT_RGB8, 16, a.data()};
    dalk_image narrow{4, 4, DALK_FORMAT_RGBA8, 15, a.data()};
    // Non-null at the start, so that null after the refused call shows the writer cleared it.
    void *png = reinterpret_cast<void *>(1);
    size_t size = 1;
    auto call = [&](const dalk_image *f, uint32_t n, uint32_t plays = 0) {
        return dalk_anim_write_memory(&png, &size, f, nullptr, nullptr, n, plays, nullptr, nullptr,
                                      0);
    };
    EXPECT_EQ(call(&ok, 0), DALK_E_ARGUMENT);
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(call(nullptr, 1), DALK_E_ARGUMENT);
    const dalk_image mixed_size[2] = {ok, other_size}, mixed_format[2] = {ok, other_format};
    EXPECT_EQ(call(mixed_size, 2), DALK_E_ARGUMENT);
    EXPECT_EQ(call(mixed_format, 2), DALK_E_ARGUMENT);
    EXPECT_EQ(call(&narrow, 1), DALK_E_ARGUMENT);
    // 0x80000000 is 2^31, one above the largest four-byte integer PNG allows.
    EXPECT_EQ(call(&ok, 1, 0x80000000u), DALK_E_ARGUMENT);
    EXPECT_EQ(
        dalk_anim_write_memory(nullptr, &size, &ok, nullptr, nullptr, 1, 0, nullptr, nullptr, 0),
        DALK_E_ARGUMENT);
    dalk_image_options opt{};
    opt.level = 12;
    EXPECT_EQ(dalk_anim_write_memory(&png, &size, &ok, nullptr, nullptr, 1, 0, &opt, nullptr, 0),
              DALK_E_ARGUMENT);
}

// Allocation failure at every point, in writing and in reading back: each
// failure is a status, and nothing stays allocated.
TEST(AnimAllocation, EveryPointFailsCleanly) {
    Canvases c = random_canvases(DALK_FORMAT_RGBA8, 5, 7);
    std::vector<dalk_image> frames = c.images();
    // Written before a failure is armed; the read job takes it as input in both loops, so it is
    // freed only at the very end.
    void *good = nullptr;
    size_t good_size = 0;
    ASSERT_EQ(dalk_anim_write_memory(&good, &good_size, frames.data(), nullptr, nullptr, 5, 0,
                                     nullptr, nullptr, 0),
              DALK_OK);
    for (int job = 0; job < 2; job++) {
        for (uint64_t n = 1;; n++) {
            SCOPED_TRACE((job == 0 ? "write, failing malloc " : "read, failing malloc ") +
                         std::to_string(n));
            dalk_test::Allocator al;
            dalk_image_options opt{};
            opt.mem_ptr = &al;
            opt.malloc_fn = dalk_test::Allocator::malloc_fn;
            opt.free_fn = dalk_test::Allocator::free_fn;
            int status = DALK_OK;
            // al is given no failing number in this loop; it serves to count what stays allocated
            // while malloc itself does the failing.
            MallocFailure::arm(n);
            if (job == 0) {
                void *png = nullptr;
                size_t size = 0;
                status = dalk_anim_write_memory(&png, &size, frames.data(), nullptr, nullptr, 5, 0,
                                                &opt, nullptr, 0);
                if (status != DALK_OK) {
                    EXPECT_EQ(png, nullptr);
                }
                dalk_image_free_memory(png);
            } else {
                dalk_anim *a = nullptr;
                status =
                    dalk_anim_open_memory(&a, good, good_size, DALK_FORMAT_RGBA8, &opt, nullptr, 0);
                if (status == DALK_OK) {
                    dalk_frame f;
                    int s;
                    while ((s = dalk_anim_next(a, &f, nullptr, 0)) == 1) {
                    }
                    // The value that ended the loop becomes the status, so a failure while
                    // composing a frame is judged like one at opening.
                    status = s;
                    dalk_anim_close(a);
                }
            }
            // Read and disarmed before the checks, so that the armed failure cannot hit the test's
            // own messages.
            const bool failed = MallocFailure::calls() >= n;
            MallocFailure::disarm();
            EXPECT_EQ(al.live, 0);
            if (!failed) {
                EXPECT_GT(n, 2u) << "the call allocated nothing";
                EXPECT_EQ(status, DALK_OK);
                break;
            }
            EXPECT_TRUE(status == DALK_E_NOMEM || status == DALK_OK) << status;
            ASSERT_LT(n, 100000u);
        }
    }
    // The caller's allocator failing at every point.
    for (int job = 0; job < 2; job++) {
        for (uint64_t n = 1;; n++) {
            SCOPED_TRACE((job == 0 ? "write, failing allocator " : "read, failing allocator ") +
                         std::to_string(n));
            dalk_test::Allocator al;
            // Request number n to al fails, while malloc works normally. al is new in each round,
            // so its count starts afresh.
            al.fail_at = n;
            dalk_image_options opt{};
            opt.mem_ptr = &al;
            opt.malloc_fn = dalk_test::Allocator::malloc_fn;
            opt.free_fn = dalk_test::Allocator::free_fn;
            int status = DALK_OK;
            if (job == 0) {
                void *png = nullptr;
                size_t size = 0;
                status = dalk_anim_write_memory(&png, &size, frames.data(), nullptr, nullptr, 5, 0,
                                                &opt, nullptr, 0);
                dalk_image_free_memory(png);
            } else {
                dalk_anim *a = nullptr;
                status =
                    dalk_anim_open_memory(&a, good, good_size, DALK_FORMAT_RGBA8, &opt, nullptr, 0);
                if (status == DALK_OK) {
                    dalk_frame f;
                    int s;
                    while ((s = dalk_anim_next(a, &f, nullptr, 0)) == 1) {
                    }
                    status = s;
                    dalk_anim_close(a);
                }
            }
            EXPECT_EQ(al.live, 0);
            // Fewer than n requests means the failure was not reached: this run went through
            // undisturbed, and the earlier rounds have tried the points before it.
            if (al.calls < n) {
                EXPECT_GT(n, 2u) << "the call allocated nothing";
                EXPECT_EQ(status, DALK_OK);
                break;
            }
            EXPECT_TRUE(status == DALK_E_NOMEM || status == DALK_OK) << status;
            ASSERT_LT(n, 100000u);
        }
    }
    dalk_image_free_memory(good);
}

}  // namespace
