// Setters: validation, the stored values in both forms, warnings, the
// shared blocks and the memory-shortage paths.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "info/info.hpp"
#include "info_fixture.hpp"

using namespace info_test;
using dalk_test::MemSink;
using dalk_test::MemSource;

namespace {

// Distinct colours, so that a shifted or swapped entry is noticed. The tests pass counts from 1 to
// 4 to use a leading part of it.
const dalk_palette_entry kPalette[4] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}};

// Runs `call` on fresh sessions, failing the 1st, 2nd, ... allocation it
// makes, until one run makes no failing request. Each run must end either
// with an error at the recovery point or normally, and leak nothing after
// teardown; `check` sees every run (its failing allocation, raised or not).
template <typename Setup, typename Call, typename Check>
void sweep_failures(Setup setup, Call call, Check check) {
    // The loop has no upper bound of its own. It ends at the break below, in the first run whose
    // call makes fewer than n allocations.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        // Declared outside the inner block because it is read after that run's session is gone.
        uint64_t made = 0;
        {
            Session s;
            setup(s);
            // Counted after setup, so that made covers the call alone. The failure is armed after
            // setup for the same reason: n then counts from the call's own first request.
            const uint64_t before = s.alloc.calls;
            s.fail_in(n);
            const bool raised = raises(s.ctx, [&] { call(s); });
            // The difference has to include the refused request. Otherwise a call that stops at
            // its nth allocation would look as if it had not reached it, and the sweep would end
            // too early.
            made = s.alloc.calls - before;
            // Runs before the teardown, because the checks look into the record and at the
            // reported messages.
            check(s, n, raised);
            s.destroy();
            EXPECT_EQ(s.alloc.live, 0);
        }
        // Example: replacing an iCCP profile makes two allocations. Runs 1 and 2 each fail one of
        // them, run 3 makes 2 < 3 requests, succeeds and ends the sweep. So check also sees one
        // undisturbed run.
        if (made < n) break;  // the nth allocation was never reached
    }
}

}  // namespace

// ---- IHDR ------------------------------------------------------------------

TEST(SetIHDR, DerivesChannelsPixelDepthAndRowBytes) {
    // pixel_depth is channels times depth, and rowbytes is width times pixel_depth in bits,
    // rounded up to whole bytes. Nine 1-bit pixels need 2 bytes, five 4-bit pixels are 20 bits and
    // need 3, and three 16-bit RGB pixels are 144 bits, or 18 bytes.
    struct Case {
        uint32_t width;
        int depth, color;
        uint8_t channels, pixel_depth;
        uint32_t rowbytes;
    } cases[] = {
        {1, 1, 0, 1, 1, 1},    {9, 1, 0, 1, 1, 2},    {7, 2, 0, 1, 2, 2},
        {5, 4, 3, 1, 4, 3},    {3, 8, 3, 1, 8, 3},    {3, 16, 0, 1, 16, 6},
        {3, 8, 2, 3, 24, 9},   {3, 16, 2, 3, 48, 18}, {3, 8, 4, 2, 16, 6},
        {3, 16, 4, 2, 32, 12}, {3, 8, 6, 4, 32, 12},  {1000000, 16, 6, 4, 64, 8000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "/" + std::to_string(c.depth) + "/" +
                     std::to_string(c.color));
        Session s;
        // Interlacing is on, yet rowbytes is expected for the full width, not for the narrower
        // rows of a pass.
        dalk_set_IHDR(s.ctx, s.info, c.width, 2, c.depth, c.color, 1, 0, 0);
        EXPECT_TRUE(s.rep.warnings.empty());
        EXPECT_EQ(s.info->width, c.width);
        EXPECT_EQ(s.info->height, 2u);
        EXPECT_EQ(s.info->bit_depth, c.depth);
        EXPECT_EQ(s.info->color_type, c.color);
        EXPECT_EQ(s.info->interlace_type, 1);
        EXPECT_EQ(s.info->channels, c.channels);
        EXPECT_EQ(s.info->pixel_depth, c.pixel_depth);
        EXPECT_EQ(s.info->rowbytes, c.rowbytes);
    }
}

TEST(SetIHDR, RefusesImpossibleHeaders) {
    // A row breaks one rule and is otherwise valid, so the message shows which check fired. The
    // depth and colour pairs in the combination rows are legal values on their own, just not
    // together.
    struct Case {
        uint32_t width, height;
        int depth, color, interlace, compression, filter;
        const char *error;
    } cases[] = {
        {0, 1, 8, 0, 0, 0, 0, "Image width or height is zero in IHDR"},
        {1, 0, 8, 0, 0, 0, 0, "Image width or height is zero in IHDR"},
        {1000001, 1, 8, 0, 0, 0, 0, "image size exceeds user limits in IHDR"},
        {1, 1000001, 8, 0, 0, 0, 0, "image size exceeds user limits in IHDR"},
        {1, 1, 3, 0, 0, 0, 0, "Invalid bit depth in IHDR"},
        {1, 1, 0, 0, 0, 0, 0, "Invalid bit depth in IHDR"},
        {1, 1, 32, 0, 0, 0, 0, "Invalid bit depth in IHDR"},
        {1, 1, 8, 1, 0, 0, 0, "Invalid color type in IHDR"},
        {1, 1, 8, 5, 0, 0, 0, "Invalid color type in IHDR"},
        {1, 1, 8, 7, 0, 0, 0, "Invalid color type in IHDR"},
        {1, 1, 8, -1, 0, 0, 0, "Invalid color type in IHDR"},
        {1, 1, 16, 3, 0, 0, 0, "Invalid color type/bit depth combination in IHDR"},
        {1, 1, 4, 2, 0, 0, 0, "Invalid color type/bit depth combination in IHDR"},
        {1, 1, 2, 4, 0, 0, 0, "Invalid color type/bit depth combination in IHDR"},
        {1, 1, 1, 6, 0, 0, 0, "Invalid color type/bit depth combination in IHDR"},
        {1, 1, 8, 0, 2, 0, 0, "Unknown interlace method in IHDR"},
        {1, 1, 8, 0, -1, 0, 0, "Unknown interlace method in IHDR"},
        {1, 1, 8, 0, 0, 1, 0, "Unknown compression method in IHDR"},
        {1, 1, 8, 0, 0, 0, 1, "Unknown filter method in IHDR"},
        {1, 1, 8, 6, 0, 0, 64, "Unknown filter method in IHDR"},  // not permitted
    };
    // The trace names the expected message, which several rows share; the colour type or size has
    // to be looked up in the table.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        Session s;
        // The setter reports these through the context's error path, so control leaves it at the
        // error and does not return normally.
        EXPECT_TRUE(raises(s.ctx, [&] {
            dalk_set_IHDR(s.ctx, s.info, c.width, c.height, c.depth, c.color, c.interlace,
                          c.compression, c.filter);
        }));
        EXPECT_EQ(s.last_error(), c.error);
        // The fresh record's width is 0, so this shows that checking comes before storing,
        // including for rows whose width was fine.
        EXPECT_EQ(s.info->width, 0u);  // nothing stored
    }
}

TEST(SetIHDR, SizeLimits) {
    Session s;
    // The default limits are inclusive: 1000000 passes in both directions, while 1000001 is
    // refused in the test above.
    dalk_set_IHDR(s.ctx, s.info, 1000000, 1000000, 8, 0, 0, 0, 0);
    EXPECT_EQ(s.info->rowbytes, 1000000u);

    // Lifts the user limits out of the way, so that the calls below meet the bounds that the
    // setter itself keeps.
    dalk_set_user_limits(s.ctx, 0xffffffffu, 0xffffffffu);
    // The widest image accepted without a warning. At 8 bytes a pixel its row takes 4294966256
    // bytes, which still fits in 32 bits.
    dalk_set_IHDR(s.ctx, s.info, 536870782, 1, 16, 6, 0, 0, 0);
    EXPECT_TRUE(s.rep.warnings.empty());
    EXPECT_EQ(s.info->rowbytes, 536870782u * 8);

    // One pixel wider. The image has a single byte per pixel, so its row would easily fit: the
    // bound is on the width, whatever the pixel size. The header is still stored, with rowbytes 0
    // to mark the row size as unusable.
    dalk_set_IHDR(s.ctx, s.info, 536870783, 1, 8, 0, 0, 0, 0);
    EXPECT_EQ(s.last_warning(), "Width is too large for libdalk to process pixels");
    EXPECT_EQ(s.info->width, 536870783u);
    EXPECT_EQ(s.info->rowbytes, 0u);

    // PNG dimensions stop at 2^31 - 1. Raising the user limits does not move that bound, and
    // crossing it is an error, not a warning.
    for (uint32_t w : {0x80000000u, 0xffffffffu}) {
        EXPECT_TRUE(raises(s.ctx, [&] { dalk_set_IHDR(s.ctx, s.info, w, 1, 8, 0, 0, 0, 0); }));
        EXPECT_EQ(s.last_error(), "Invalid image size in IHDR");
    }
    // The height has the same 31-bit bound, although it plays no part in the row size.
    EXPECT_TRUE(
        raises(s.ctx, [&] { dalk_set_IHDR(s.ctx, s.info, 1, 0x80000000u, 8, 0, 0, 0, 0); }));
    EXPECT_EQ(s.last_error(), "Invalid image size in IHDR");
}

TEST(SetIHDR, FilterMethod64NeedsPermissionAndNoSignature) {
    // Without a context nothing can be permitted, so the answer is an empty set.
    EXPECT_EQ(dalk_permit_mng_features(nullptr, 0xff), 0u);
    {
        Session s;
        // The call returns the features it granted, not those asked for: of the eight bits in 0xff
        // just those in 5 remain.
        EXPECT_EQ(dalk_permit_mng_features(s.ctx, 0xff), 5u);
        EXPECT_EQ(s.ctx->legacy.mng_features, 5u);
        // With permission, method 64 is accepted for these two colour types at 8 bits. Colour type
        // 4 is refused below although the permission still stands.
        for (int color : {2, 6}) {
            dalk_set_IHDR(s.ctx, s.info, 2, 2, 8, color, 0, 0, 64);
            EXPECT_EQ(s.info->filter_type, 64);
        }
        EXPECT_TRUE(raises(s.ctx, [&] { dalk_set_IHDR(s.ctx, s.info, 2, 2, 8, 4, 0, 0, 64); }));
        EXPECT_EQ(s.last_error(), "Unknown filter method in IHDR");
        EXPECT_TRUE(s.rep.warnings.empty());
    }
    {
        Session s;
        dalk_permit_mng_features(s.ctx, DALK_MNG_ALLOW_FILTER_64);
        // Marks the stream as one that began with a PNG signature. That overrides the permission:
        // the caller gets a warning about MNG features first and then the usual filter error.
        s.ctx->mode |= DALK_MODE_HAVE_SIGNATURE;
        EXPECT_TRUE(raises(s.ctx, [&] { dalk_set_IHDR(s.ctx, s.info, 2, 2, 8, 6, 0, 0, 64); }));
        EXPECT_EQ(s.last_warning(), "MNG features are not allowed in a PNG datastream\n");
        EXPECT_EQ(s.last_error(), "Unknown filter method in IHDR");
    }
    {
        Session s;
        // Permitting empty palettes is a separate bit and does not unlock the filter method.
        dalk_permit_mng_features(s.ctx, DALK_MNG_ALLOW_EMPTY_PLTE);
        EXPECT_TRUE(raises(s.ctx, [&] { dalk_set_IHDR(s.ctx, s.info, 2, 2, 8, 6, 0, 0, 64); }));
    }
}

TEST(ContextSettings, MngPermissionsAndLimits) {
    Session s;
    // Bit 8 is set as well, to show that it goes. The update is (0x1f0 & 0xfe) | (3 & 1) = 0xf1:
    // just the lowest bit of the argument counts, so passing 2 below switches the feature off
    // again.
    s.ctx->legacy.mng_features = 0x1f0;
    dalk_permit_empty_plte(s.ctx, 3);
    EXPECT_EQ(s.ctx->legacy.mng_features, 0xf1u);  // bits 1..7 kept, higher ones cleared
    dalk_permit_empty_plte(s.ctx, 2);
    EXPECT_EQ(s.ctx->legacy.mng_features, 0xf0u);
    // There is nothing to compare here; the call just has to return without touching the null
    // context. The same goes for the null call at the end of the test.
    dalk_permit_empty_plte(nullptr, 1);

    EXPECT_EQ(dalk_get_user_width_max(s.ctx), 1000000u);
    // Two different numbers, so that a swap of width and height would show.
    dalk_set_user_limits(s.ctx, 7, 9);
    EXPECT_EQ(dalk_get_user_width_max(s.ctx), 7u);
    EXPECT_EQ(dalk_get_user_height_max(s.ctx), 9u);
    dalk_set_user_limits(nullptr, 1, 1);
}

TEST(ContextSettings, ProcessorFeaturesReportNothing) {
    Session s;
    EXPECT_EQ(dalk_mmx_support(), -1);
    // Starts from non-zero settings so that clearing them can be seen. Initialising wipes the low
    // byte of the flags (0x1234 becomes 0x1200) and sets both thresholds to 0.
    s.ctx->legacy.asm_flags = 0x1234;
    s.ctx->legacy.mmx_bitdepth_threshold = 5;
    s.ctx->legacy.mmx_rowbytes_threshold = 6;
    dalk_init_mmx_flags(s.ctx);
    EXPECT_EQ(dalk_get_asm_flags(s.ctx), 0x1200u);
    EXPECT_EQ(dalk_get_mmx_bitdepth_threshold(s.ctx), 0);
    EXPECT_EQ(dalk_get_mmx_rowbytes_threshold(s.ctx), 0u);
    // Asking for flags changes nothing: the low byte stays clear and the upper bits stay as they
    // were.
    dalk_set_asm_flags(s.ctx, 0xff);
    EXPECT_EQ(dalk_get_asm_flags(s.ctx), 0x1200u);
    EXPECT_EQ(dalk_get_asm_flagmask(DALK_SELECT_READ), 0xfcu);
    // The masks of the selected directions are combined. Writing contributes none, so read and
    // write together give the same mask as reading alone.
    EXPECT_EQ(dalk_get_asm_flagmask(DALK_SELECT_READ | DALK_SELECT_WRITE), 0xfcu);
    EXPECT_EQ(dalk_get_asm_flagmask(DALK_SELECT_WRITE), 0u);
    int id = 0;
    // The second argument is an output that receives -1, the same answer as dalk_mmx_support. It
    // may be null, as the call after this one shows.
    EXPECT_EQ(dalk_get_mmx_flagmask(DALK_SELECT_READ, &id), 0xfcu);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(dalk_get_mmx_flagmask(0, nullptr), 0u);
    EXPECT_EQ(dalk_get_asm_flags(nullptr), 0u);

    Session fresh;  // creation clears the settings
    EXPECT_EQ(dalk_get_asm_flags(fresh.ctx), 0u);
}

// ---- compression buffer ---------------------------------------------------

TEST(ContextSettings, CompressionBufferSize) {
    Session s;
    EXPECT_EQ(dalk_get_compression_buffer_size(s.ctx), 8192u);
    // Baseline for the swap of buffers: one block in and one block out leaves the count unchanged.
    const int64_t live = s.alloc.live;
    dalk_set_compression_buffer_size(s.ctx, 100);
    EXPECT_EQ(s.alloc.sizes.back(), 100u);
    EXPECT_EQ(s.alloc.live, live);  // the old buffer went back
    EXPECT_EQ(dalk_get_compression_buffer_size(s.ctx), 100u);
    // With no output pending, the stream has to restart at the head of the new buffer with its
    // whole size free. If next_out still pointed into the old one, deflate would write to freed
    // memory.
    EXPECT_EQ(s.ctx->zs.zstream.next_out, s.ctx->zs.compression_buffer);
    EXPECT_EQ(s.ctx->zs.zstream.avail_out, 100u);

    // No size leaves the readers without a buffer, nor makes IDAT chunks too long.
    uint8_t *buffer = s.ctx->zs.compression_buffer;
    // The two ends of the refused range: no buffer at all, and the first size beyond 31 bits,
    // which is also the limit for a PNG chunk's length.
    for (uint32_t bad : {0u, 0x80000000u}) {
        dalk_set_compression_buffer_size(s.ctx, bad);
        EXPECT_EQ(s.last_warning(), "Invalid compression buffer size ignored");
        EXPECT_EQ(s.ctx->zs.compression_buffer, buffer);
        EXPECT_EQ(s.ctx->zs.compression_buffer_size, 100u);
    }

    // A shortage is "Out of Memory!" and the old buffer stays usable.
    s.fail_in(1);
    // The error leaves the setter before the old buffer is released. The pointer and the size are
    // checked together, since a new size with the old block would let zlib run past its end.
    EXPECT_TRUE(raises(s.ctx, [&] { dalk_set_compression_buffer_size(s.ctx, 4096); }));
    EXPECT_EQ(s.last_error(), "Out of Memory!");
    EXPECT_EQ(s.ctx->zs.compression_buffer, buffer);
    EXPECT_EQ(s.ctx->zs.compression_buffer_size, 100u);
    dalk_set_compression_buffer_size(nullptr, 10);
}

namespace {

// Width of the test images in pixels, hence 384 bytes a row. It is also the number of rows that
// noisy_rows makes and read_image expects.
constexpr uint32_t kSide = 128;

// Rows of an RGB image that deflate poorly, so that compressed data is
// pending in the compression buffer between rows.
std::vector<std::vector<uint8_t>> noisy_rows() {
    std::vector<std::vector<uint8_t>> rows(kSide, std::vector<uint8_t>(kSide * 3));
    // A fixed seed, so that each run tests the same image.
    uint32_t x = 12345;
    for (auto &r : rows)
        for (auto &b : r) {
            // A linear congruential step; uint32_t arithmetic wraps modulo 2^32, which the method
            // relies on. The low bits of such a sequence repeat quickly, so the next line takes
            // bits 16 to 23 instead.
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
    return rows;
}

// Writes the image, resizing the compression buffer to `resize` bytes after
// row `at` when resize is non-zero.
std::vector<uint8_t> write_image(const std::vector<std::vector<uint8_t>> &rows, uint32_t at,
                                 uint32_t resize) {
    Session s;
    MemSink sink;
    // The sink lives on this function's stack beside the session, and the context keeps a pointer
    // to it, so writing has to finish before the function returns.
    dalk_set_write_fn(s.ctx, &sink, MemSink::write, MemSink::flush);
    const bool ok = !raises(s.ctx, [&] {
        // Taken from the rows, so a caller may pass an image of another height; the width is fixed
        // at kSide.
        const auto height = static_cast<uint32_t>(rows.size());
        dalk_set_IHDR(s.ctx, s.info, kSide, height, 8, DALK_COLOR_TYPE_RGB, 0, 0, 0);
        // Without row filters the bytes reach deflate unchanged, so the callers' choice of pixels
        // decides how well the data compresses.
        dalk_set_filter(s.ctx, 0, DALK_FILTER_NONE);
        dalk_write_info(s.ctx, s.info);
        for (uint32_t y = 0; y < height; ++y) {
            // Runs before row y is written, so exactly `at` rows have gone through the compressor
            // by then. With at = 1 the resize falls between the first and the second row.
            if (resize != 0 && y == at) dalk_set_compression_buffer_size(s.ctx, resize);
            dalk_write_row(s.ctx, rows[y].data());
        }
        dalk_write_end(s.ctx, s.info);
    });
    // Records a failure but still returns what was written; the comparison in the caller then
    // fails too.
    EXPECT_TRUE(ok) << s.last_error();
    return sink.bytes;
}

// Reads the image back, resizing the buffer after row `at` when resize is
// non-zero.
std::vector<std::vector<uint8_t>> read_image(const std::vector<uint8_t> &png, uint32_t at,
                                             uint32_t resize) {
    // Passing true makes a session for reading; write_image uses the default one for writing.
    Session s(true);
    MemSource src(png);
    dalk_set_read_fn(s.ctx, &src, MemSource::read);
    // The height is not taken from the file, so this helper suits images of kSide rows.
    std::vector<std::vector<uint8_t>> rows(kSide, std::vector<uint8_t>(kSide * 3));
    const bool ok = !raises(s.ctx, [&] {
        dalk_read_info(s.ctx, s.info);
        // Settles the output row layout before the first row is read. The row buffers above are
        // sized for plain 8-bit RGB, which no transformation changes here.
        dalk_read_update_info(s.ctx, s.info);
        for (uint32_t y = 0; y < kSide; ++y) {
            if (resize != 0 && y == at) dalk_set_compression_buffer_size(s.ctx, resize);
            dalk_read_row(s.ctx, rows[y].data(), nullptr);
        }
        // No record is passed, so what follows the image data is read through without being
        // stored.
        dalk_read_end(s.ctx, nullptr);
    });
    EXPECT_TRUE(ok) << s.last_error();
    return rows;
}

// The compression buffer holds the writer's pending output and the reader's

}  // namespace

// pending input between rows; a new size must carry those bytes over (the
// old buffer is freed), or the written stream is corrupt and the reader
// inflates freed memory. A size too small for them is refused.
TEST(CompressionBuffer, ResizingBetweenRowsKeepsPendingData) {
    const auto rows = noisy_rows();
    // The reference stream, written with no resize. It also feeds the reading half below, so a
    // fault while writing cannot hide one while reading.
    const auto plain = write_image(rows, 0, 0);
    // Stops here if the plain round trip fails, because the comparisons below would then say
    // nothing about resizing.
    ASSERT_TRUE(read_image(plain, 0, 0) == rows);
    struct Case {
        uint32_t at, resize;
    } const cases[] = {{1, 8192}, {5, 4096}, {60, 100000}, {100, 16}, {127, 1}};
    // The sizes cover the same size again, a smaller and a larger buffer, and two tiny ones.
    // Whether a tiny size is taken or refused depends on the bytes pending at that row, so the
    // test asks just for an intact image.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "after row " << c.at << ", size " << c.resize);
        // Resizes while writing and reads normally; the next line reads the reference stream and
        // resizes while reading. A failure thus points to one side.
        EXPECT_TRUE(read_image(write_image(rows, c.at, c.resize), 0, 0) == rows);
        EXPECT_TRUE(read_image(plain, c.at, c.resize) == rows);
    }
}

TEST(CompressionBuffer, SizeTooSmallForPendingInputIsRefused) {
    // The reader inflates many rows ahead per call and takes all the input
    // it has unless its room for rows fills first: rows that deflate very
    // well, many of them, leave compressed bytes pending after the first.
    std::vector<std::vector<uint8_t>> flat(kSide * 4, std::vector<uint8_t>(kSide * 3));
    // The row is a ramp that restarts after 256 bytes, and the rows are alike, so deflate shrinks
    // them to almost nothing.
    for (auto &r : flat)
        for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
    // Four times kSide rows. read_image could not take that many, so the reading is done by hand
    // below, and just for the first row.
    const auto png = write_image(flat, 0, 0);
    Session s(true);
    MemSource src(png);
    dalk_set_read_fn(s.ctx, &src, MemSource::read);
    std::vector<uint8_t> row(kSide * 3);
    ASSERT_FALSE(raises(s.ctx, [&] {
        dalk_read_info(s.ctx, s.info);
        dalk_read_update_info(s.ctx, s.info);
        dalk_read_row(s.ctx, row.data(), nullptr);
    }));
    // Precondition of the test: more than one byte must be waiting. Otherwise a buffer of size 1
    // could hold the input and there would be nothing to refuse.
    ASSERT_GT(s.ctx->zs.zstream.avail_in, 1u);
    uint8_t *const buffer = s.ctx->zs.compression_buffer;
    dalk_set_compression_buffer_size(s.ctx, 1);
    // The refusal is a warning and reading could go on: the buffer with the pending input stays in
    // place, at its size of 8192.
    EXPECT_EQ(s.last_warning(), "Compression buffer size too small for its pending data, ignored");
    EXPECT_EQ(s.ctx->zs.compression_buffer, buffer);
    EXPECT_EQ(dalk_get_compression_buffer_size(s.ctx), 8192u);
}

// ---- PLTE, tRNS, hIST ------------------------------------------------------

TEST(SetPLTE, CopiesIntoAZeroFilled256EntryBlockSharedWithTheContext) {
    Session s;
    dalk_set_PLTE(s.ctx, s.info, kPalette, 3);
    // The block has room for 256 entries of 3 bytes whatever the count, so a pixel index of 8 bits
    // cannot reach outside it.
    EXPECT_EQ(s.alloc.sizes.back(), 768u);
    ASSERT_NE(s.info->palette, kPalette);
    EXPECT_EQ(std::memcmp(s.info->palette, kPalette, 9), 0);
    // The OR of the three components is 0 only when the three of them are 0.
    for (int i = 3; i < 256; ++i) {
        EXPECT_EQ(s.info->palette[i].red | s.info->palette[i].green | s.info->palette[i].blue, 0);
    }
    EXPECT_EQ(s.info->palette_count, 3);
    // The context points at the same block and has no copy of its own. Whoever releases the
    // palette must therefore clear both pointers.
    EXPECT_EQ(s.ctx->xf.palette, s.info->palette);
    EXPECT_EQ(s.ctx->xf.palette_count, 3);
    EXPECT_EQ(s.info->valid_bits & DALK_VALID_PLTE, DALK_VALID_PLTE);
    EXPECT_EQ(s.info->owned_mask & DALK_OWN_PLTE, DALK_OWN_PLTE);

    // Replacing releases the old block.
    const int64_t live = s.alloc.live;
    std::vector<dalk_palette_entry> full(256, dalk_palette_entry{9, 9, 9});
    dalk_set_PLTE(s.ctx, s.info, full.data(), 256);
    // One block released and one allocated; a leak would raise the count by one.
    EXPECT_EQ(s.alloc.live, live);
    EXPECT_EQ(s.info->palette_count, 256);
    EXPECT_EQ(s.info->palette[255].blue, 9);

    dalk_set_PLTE(s.ctx, s.info, nullptr, 0);  // empty palettes are stored (MNG)
    EXPECT_EQ(s.info->palette_count, 0);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_PLTE);
}

// Counts that do not fit the block store nothing and keep the old palette.
TEST(SetPLTE, RefusesCountsOutsideTheBlock) {
    Session s;
    dalk_set_PLTE(s.ctx, s.info, kPalette, 2);
    dalk_palette_entry *old = s.info->palette;
    std::vector<dalk_palette_entry> big(300);
    // 257 is the first count that does not fit. The negative ones would turn into huge sizes if
    // they were converted to unsigned before the check.
    for (int n : {257, 300, -1, INT32_MIN}) {
        // Emptied so that last_warning below belongs to this count and not to an earlier round.
        s.rep.warnings.clear();
        dalk_set_PLTE(s.ctx, s.info, big.data(), n);
        EXPECT_EQ(s.last_warning(), "Invalid palette length");
        EXPECT_EQ(s.info->palette, old);
        EXPECT_EQ(s.info->palette_count, 2);
        EXPECT_EQ(s.ctx->xf.palette_count, 2);
    }
    // A null array is acceptable with a count of 0, as the test above shows, but not with entries
    // to copy: the old palette stays.
    dalk_set_PLTE(s.ctx, s.info, nullptr, 2);
    EXPECT_EQ(s.info->palette, old);
}

TEST(SetPLTE, ShortageIsAnError) {
    Session s;
    dalk_set_PLTE(s.ctx, s.info, kPalette, 2);
    // The setter releases the old palette before it asks for the new block. After a shortage the
    // record has no palette at all, and the context's shared pointer has to be null as well rather
    // than dangle.
    s.fail_in(1);
    EXPECT_TRUE(raises(s.ctx, [&] { dalk_set_PLTE(s.ctx, s.info, kPalette, 3); }));
    EXPECT_EQ(s.last_error(), "Out of Memory!");
    EXPECT_EQ(s.info->palette, nullptr);
    EXPECT_EQ(s.ctx->xf.palette, nullptr);
}

TEST(SettRNS, AlphaTableAndTransparentColour) {
    Session s;
    const uint8_t alpha[3] = {0, 100, 200};
    dalk_set_tRNS(s.ctx, s.info, alpha, 3, nullptr);
    // One byte for each of 256 possible indexes, although three were passed. Filling the rest with
    // 255 lets a lookup skip the count.
    EXPECT_EQ(s.alloc.sizes.back(), 256u);
    ASSERT_NE(s.info->trans, nullptr);
    EXPECT_EQ(s.info->trans[1], 100);
    EXPECT_EQ(s.info->trans[3], 255);  // entries beyond the count are opaque
    EXPECT_EQ(s.info->trans[255], 255);
    // Shared with the context in the same way as the palette, so it must follow when the table is
    // replaced.
    EXPECT_EQ(s.ctx->xf.palette_alpha, s.info->trans);
    EXPECT_EQ(s.info->trans_count, 3);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_TRNS);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_tRNS);

    // The reader sets the context's count before storing; replacing keeps it.
    s.ctx->geom.color_type = DALK_COLOR_TYPE_PALETTE;
    // Stands for the state a reader leaves behind before it calls the setter. Releasing the old
    // table must not reset this count on the way.
    s.ctx->xf.trans_count = 2;
    const int64_t live = s.alloc.live;
    dalk_set_tRNS(s.ctx, s.info, alpha, 2, nullptr);
    EXPECT_EQ(s.alloc.live, live);
    EXPECT_EQ(s.ctx->xf.trans_count, 2);
    EXPECT_EQ(s.ctx->xf.palette_alpha, s.info->trans);

    // A second session, since the first already has a table and trans_count would not show what
    // the colour alone does.
    Session g;
    // The fields run index, red, green, blue, gray, so gray is 4 and blue is 3.
    const dalk_color16 colour{0, 1, 2, 3, 4};
    dalk_set_tRNS(g.ctx, g.info, nullptr, 0, &colour);
    EXPECT_EQ(g.info->trans, nullptr);
    EXPECT_EQ(g.info->trans_count, 1);  // a colour alone counts as one
    EXPECT_EQ(g.info->trans_color.gray, 4);
    EXPECT_EQ(g.info->trans_color.blue, 3);
    EXPECT_TRUE(g.info->valid_bits & DALK_VALID_tRNS);
    // The colour is stored inside the record itself. There is no block to own, so the ownership
    // bit stays clear.
    EXPECT_FALSE(g.info->owned_mask & DALK_OWN_TRNS);
}

TEST(SettRNS, RefusesCountsOutsideTheBlock) {
    Session s;
    std::vector<uint8_t> alpha(300, 7);
    const dalk_color16 colour{};
    for (int n : {257, -1}) {
        // A usable colour is passed along with the bad count. It is not stored by itself: the
        // whole call is refused and tRNS is not marked valid.
        dalk_set_tRNS(s.ctx, s.info, alpha.data(), n, &colour);
        EXPECT_EQ(s.last_warning(), "Invalid tRNS entry count, tRNS ignored");
        EXPECT_EQ(s.info->trans, nullptr);
        EXPECT_FALSE(s.info->valid_bits & DALK_VALID_tRNS);
    }
    // The largest count that fits; the last entry now comes from the caller and not from the
    // opaque fill.
    dalk_set_tRNS(s.ctx, s.info, alpha.data(), 256, nullptr);
    EXPECT_EQ(s.info->trans_count, 256);
    EXPECT_EQ(s.info->trans[255], 7);
}

TEST(SethIST, NeedsAPaletteAndCopiesItsCount) {
    Session s;
    std::vector<uint16_t> hist(256);
    // The value tells the index it came from: entry 3 must hold 1003.
    for (int i = 0; i < 256; ++i) hist[i] = static_cast<uint16_t>(1000 + i);
    // The setter takes the number of entries from the record's palette, so dalk_set_PLTE has to
    // come first. Without it there is nothing to measure by and the histogram is skipped with a
    // warning.
    dalk_set_hIST(s.ctx, s.info, hist.data());
    EXPECT_EQ(s.last_warning(), "Palette size 0, hIST allocation skipped.");
    EXPECT_EQ(s.info->hist, nullptr);
    EXPECT_FALSE(s.info->valid_bits & DALK_VALID_hIST);

    dalk_set_PLTE(s.ctx, s.info, kPalette, 4);
    dalk_set_hIST(s.ctx, s.info, hist.data());
    // 256 entries of 2 bytes, again independent of the palette's size. The caller's array needs
    // just palette_count entries, since no more are read.
    EXPECT_EQ(s.alloc.sizes.back(), 512u);
    ASSERT_NE(s.info->hist, nullptr);
    EXPECT_EQ(s.info->hist[3], 1003);
    EXPECT_EQ(s.info->hist[4], 0);  // only palette_count entries copied
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_hIST);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_HIST);

    // A shortage warns; the old histogram is already gone.
    s.fail_in(1);
    // The old block is released before the new one is requested, so the failure has to clear the
    // valid bit too; otherwise it would vouch for a null pointer.
    dalk_set_hIST(s.ctx, s.info, hist.data());
    EXPECT_EQ(s.last_warning(), "Insufficient memory for hIST chunk data.");
    EXPECT_EQ(s.info->hist, nullptr);
    EXPECT_FALSE(s.info->valid_bits & DALK_VALID_hIST);
}

// ---- gAMA, cHRM, sRGB --------------------------------------------------------

TEST(SetgAMA, KeepsBothFormsInStep) {
    // The fixed form counts in units of 1/100000. The upper limit 21474.83 becomes 2147483000,
    // just below INT32_MAX. For -1.0 the expected -99999 is what adding one half and truncating
    // towards zero gives: -99999.5 becomes -99999.
    struct Case {
        double in;
        float gamma;
        int32_t fixed;
        const char *warning;  // nullptr: none
    } cases[] = {
        {0.45455, 0.45455f, 45455, nullptr},
        {1.0, 1.0f, 100000, nullptr},
        {21474.83, 21474.83f, 2147483000, nullptr},
        {30000.0, 21474.83f, 2147483000, "Limiting gamma to 21474.83"},
        {std::numeric_limits<double>::infinity(), 21474.83f, 2147483000,
         "Limiting gamma to 21474.83"},
        {0.0, 0.0f, 0, "Setting gamma=0"},
        {std::nan(""), 0.0f, 0, "Setting gamma=0"},
        {-1.0, -1.0f, -99999, nullptr},  // stored without comment
        {-1e30, -1e30f, INT32_MIN, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Session s;
        dalk_set_gAMA(s.ctx, s.info, c.in);
        // Compared exactly, because the record holds the double rounded to float, which is also
        // what the float literal in the table is.
        EXPECT_EQ(s.info->gamma, c.gamma);
        EXPECT_EQ(s.info->gamma_fixed, c.fixed);
        // Also true for limited values and for 0: those produce a warning but are still stored,
        // unlike bad chromaticities, which are dropped.
        EXPECT_TRUE(s.info->valid_bits & DALK_VALID_gAMA);
        if (c.warning) {
            EXPECT_EQ(s.rep.warnings, std::vector<std::string>{c.warning});
        } else {
            EXPECT_TRUE(s.rep.warnings.empty());
        }
    }
}

TEST(SetgAMA, FixedForm) {
    // The input -5 passes two steps in turn: it is first raised to 0 with one warning, and the 0
    // then triggers the second. The list checks their order as well.
    struct Case {
        int32_t in;
        float gamma;
        int32_t fixed;
        std::vector<std::string> warnings;
    } cases[] = {
        {45455, 0.45455f, 45455, {}},
        {100000, 1.0f, 100000, {}},
        {0, 0.0f, 0, {"Setting gamma=0"}},
        {-5, 0.0f, 0, {"Setting negative gamma to zero", "Setting gamma=0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Session s;
        dalk_set_gAMA_fixed(s.ctx, s.info, c.in);
        // The float is the fixed value divided by 100000, so 45455 must give the same float as the
        // literal 0.45455f.
        EXPECT_EQ(s.info->gamma, c.gamma);
        EXPECT_EQ(s.info->gamma_fixed, c.fixed);
        EXPECT_EQ(s.rep.warnings, c.warnings);
        EXPECT_TRUE(s.info->valid_bits & DALK_VALID_gAMA);
    }
}

TEST(SetcHRM, StoresBothFormsOrNothing) {
    Session s;
    // The arguments go in pairs of x and y: white, red, green, blue.
    dalk_set_cHRM(s.ctx, s.info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
    EXPECT_TRUE(s.rep.warnings.empty());
    EXPECT_EQ(s.info->white_x, 0.3127f);
    EXPECT_EQ(s.info->blue_y, 0.06f);
    EXPECT_EQ(s.info->white_x_fixed, 31270);
    EXPECT_EQ(s.info->red_x_fixed, 64000);
    EXPECT_EQ(s.info->green_y_fixed, 60000);
    EXPECT_EQ(s.info->blue_y_fixed, 6000);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_cHRM);

    // index is the position of the bad value in that argument order, so 0 is white x, 3 is red y
    // and 7 is blue y.
    struct Bad {
        int index;
        double value;
        const char *warning;
    } bad[] = {
        {0, -0.0001, "Ignoring attempt to set negative chromaticity value"},
        {7, -1e9, "Ignoring attempt to set negative chromaticity value"},
        {3, 21474.84, "Ignoring attempt to set chromaticity value exceeding 21474.83"},
        {5, std::numeric_limits<double>::infinity(),
         "Ignoring attempt to set chromaticity value exceeding 21474.83"},
        {2, std::nan(""), "Ignoring attempt to set chromaticity value exceeding 21474.83"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.index);
        Session t;
        // Eight acceptable values, one of which is then replaced. The reason for a refusal can
        // thus be no other than b.value.
        double v[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
        v[b.index] = b.value;
        dalk_set_cHRM(t.ctx, t.info, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        EXPECT_EQ(t.last_warning(), b.warning);
        EXPECT_FALSE(t.info->valid_bits & DALK_VALID_cHRM);
        // White x comes first, and in most rows it is a good value. Finding it still 0 shows that
        // the eight values are checked before one of them is stored.
        EXPECT_EQ(t.info->white_x_fixed, 0);
    }

    Session z;
    // Zero is not negative and so is accepted. The valid bit alone tells this record from an empty
    // one, whose fields are 0 as well.
    dalk_set_cHRM(z.ctx, z.info, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(z.rep.warnings.empty());
    EXPECT_TRUE(z.info->valid_bits & DALK_VALID_cHRM);
    EXPECT_EQ(z.info->white_x_fixed, 0);
}

TEST(SetcHRM, FixedForm) {
    Session s;
    dalk_set_cHRM_fixed(s.ctx, s.info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    EXPECT_EQ(s.info->white_x, 0.3127f);
    EXPECT_EQ(s.info->red_y, 0.33f);
    EXPECT_EQ(s.info->blue_x_fixed, 15000);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_cHRM);

    Session t;
    // The negative value stands last. White x would already be 1 if values were stored while they
    // are being checked.
    dalk_set_cHRM_fixed(t.ctx, t.info, 1, 2, 3, 4, 5, 6, 7, -1);
    EXPECT_EQ(t.last_warning(), "Ignoring attempt to set negative chromaticity value");
    EXPECT_FALSE(t.info->valid_bits & DALK_VALID_cHRM);
    EXPECT_EQ(t.info->white_x_fixed, 0);
}

TEST(SetsRGB, IntentAloneOrWithItsGammaAndChromaticities) {
    Session s;
    // The intent is stored as given. The mask check below also shows that this call leaves gamma
    // and chromaticities alone.
    dalk_set_sRGB(s.ctx, s.info, 7);  // no range check
    EXPECT_EQ(s.info->srgb_intent, 7);
    EXPECT_EQ(s.info->valid_bits, DALK_VALID_sRGB);

    // A different gamma is stored first, so the combined call has to overwrite both of its forms
    // and not just fill gaps.
    dalk_set_gAMA(s.ctx, s.info, 2.2);
    dalk_set_sRGB_gAMA_and_cHRM(s.ctx, s.info, 0);
    EXPECT_TRUE(s.rep.warnings.empty());
    EXPECT_EQ(s.info->srgb_intent, 0);
    EXPECT_EQ(s.info->gamma_fixed, 45455);
    EXPECT_EQ(s.info->gamma, 0.45455f);
    // Collected in argument order so that one memcmp against the sRGB primaries covers the eight
    // fixed values.
    const int32_t fixed[8] = {s.info->white_x_fixed, s.info->white_y_fixed, s.info->red_x_fixed,
                              s.info->red_y_fixed,   s.info->green_x_fixed, s.info->green_y_fixed,
                              s.info->blue_x_fixed,  s.info->blue_y_fixed};
    const int32_t expected[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    EXPECT_EQ(std::memcmp(fixed, expected, sizeof fixed), 0);
    EXPECT_EQ(s.info->green_x, 0.3f);
    EXPECT_EQ(s.info->valid_bits, DALK_VALID_sRGB | DALK_VALID_gAMA | DALK_VALID_cHRM);
}

// ---- iCCP --------------------------------------------------------------------

TEST(SetiCCP, CopiesNameAndProfile) {
    Session s;
    const uint8_t profile[5] = {1, 2, 3, 4, 5};
    dalk_set_iCCP(s.ctx, s.info, "Photo", 0, profile, 5);
    EXPECT_STREQ(s.info->iccp_name, "Photo");
    // The record must not keep the caller's pointer: the array here is local and could be gone
    // before the record.
    ASSERT_NE(s.info->iccp_profile, profile);
    EXPECT_EQ(std::memcmp(s.info->iccp_profile, profile, 5), 0);
    EXPECT_EQ(s.info->iccp_profile_length, 5u);
    EXPECT_EQ(s.info->iccp_compression, 0);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_iCCP);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_ICCP);

    const int64_t live = s.alloc.live;
    dalk_set_iCCP(s.ctx, s.info, "Other", 0, profile, 2);  // replaces
    // A name and a profile go back and two new blocks take their place, so the count is equal
    // although the new profile is shorter.
    EXPECT_EQ(s.alloc.live, live);
    EXPECT_STREQ(s.info->iccp_name, "Other");
    EXPECT_EQ(s.info->iccp_profile_length, 2u);

    // An empty profile gets no block: refused, the earlier one kept.
    dalk_set_iCCP(s.ctx, s.info, "Empty", 0, profile, 0);
    EXPECT_EQ(s.last_warning(), "Insufficient memory to process iCCP profile.");
    EXPECT_STREQ(s.info->iccp_name, "Other");
    EXPECT_EQ(s.alloc.live, live);

    // A missing name or profile makes the call do nothing; the record still holds the profile
    // stored before.
    dalk_set_iCCP(s.ctx, s.info, nullptr, 0, profile, 5);
    dalk_set_iCCP(s.ctx, s.info, "x", 0, nullptr, 5);
    EXPECT_STREQ(s.info->iccp_name, "Other");
}

TEST(SetiCCP, ShortagesWarnAndKeepTheOldProfile) {
    const uint8_t profile[3] = {9, 8, 7};
    // The new name is allocated first and the new profile second, and the old pair goes after both
    // succeeded. That order is what keeps "Old" in place in the first two runs.
    sweep_failures([&](Session &s) { dalk_set_iCCP(s.ctx, s.info, "Old", 0, profile, 3); },
                   [&](Session &s) { dalk_set_iCCP(s.ctx, s.info, "New", 0, profile, 3); },
                   [&](Session &s, uint64_t n, bool raised) {
                       // A shortage is just a warning here, so the caller's recovery point is not
                       // reached.
                       EXPECT_FALSE(raised);
                       if (n <= 2) {
                           EXPECT_EQ(s.last_warning(),
                                     n == 1 ? "Insufficient memory to process iCCP chunk."
                                            : "Insufficient memory to process iCCP profile.");
                           EXPECT_STREQ(s.info->iccp_name, "Old");
                       } else {
                           EXPECT_STREQ(s.info->iccp_name, "New");
                       }
                   });
}

// ---- text --------------------------------------------------------------------

TEST(SetText, StoresKeyAndTextInOneBlock) {
    Session s;
    // The lengths passed in are ignored, hence the wrong 99 in the first record. Two zTXt records
    // have no text, one empty and one null; both should come out as uncompressed with an empty
    // string.
    dalk_text_record in[5] = {
        {DALK_TEXT_NONE, const_cast<char *>("Title"), const_cast<char *>("A picture"), 99, 0,
         nullptr, nullptr},
        {DALK_TEXT_ZTXT, const_cast<char *>("Comment"), const_cast<char *>("zipped"), 0, 0, nullptr,
         nullptr},
        {DALK_TEXT_ZTXT, const_cast<char *>("Empty"), const_cast<char *>(""), 0, 0, nullptr,
         nullptr},
        {DALK_TEXT_ZTXT, const_cast<char *>("Null"), nullptr, 0, 0, nullptr, nullptr},
        {DALK_TEXT_NONE_WRITTEN, const_cast<char *>("Done"), const_cast<char *>("x"), 0, 0, nullptr,
         nullptr},
    };
    dalk_set_text(s.ctx, s.info, in, 5);
    ASSERT_EQ(s.info->text_count, 5);
    // An empty record grows to 0 + 5 + 8 slots, which leaves eight spare ones for later calls.
    EXPECT_EQ(s.info->text_capacity, 13);
    const struct {
        int compression;
        const char *key, *text;
    } expected[5] = {{-1, "Title", "A picture"},
                     {0, "Comment", "zipped"},
                     {-1, "Empty", ""},
                     {-1, "Null", ""},
                     {-3, "Done", "x"}};
    for (int i = 0; i < 5; ++i) {
        const dalk_text_record &t = s.info->text[i];
        EXPECT_EQ(t.compression, expected[i].compression) << i;
        EXPECT_STREQ(t.key, expected[i].key);
        EXPECT_STREQ(t.text, expected[i].text);
        // The text starts right after the key's terminator, so releasing the key releases both and
        // the text must not be freed separately.
        EXPECT_EQ(t.text, t.key + std::strlen(t.key) + 1);  // one block
        EXPECT_EQ(t.text_length, std::strlen(expected[i].text));
        // The strings are copies; the caller may drop its own after the call.
        EXPECT_NE(t.key, in[i].key);
    }
    // Five records made five blocks in order, so the fifth size from the end is the first
    // record's: 5 for "Title", 9 for "A picture" and 4 more.
    EXPECT_EQ(s.alloc.sizes[s.alloc.sizes.size() - 5], 5u + 9 + 4);
}

TEST(SetText, SkipsNullKeysAndUnknownCompressions) {
    Session s;
    dalk_text_record in[3] = {
        {DALK_TEXT_NONE, nullptr, const_cast<char *>("lost"), 0, 0, nullptr, nullptr},
        {3, const_cast<char *>("Odd"), const_cast<char *>("what"), 0, 0, nullptr, nullptr},
        {DALK_TEXT_NONE, const_cast<char *>("Kept"), const_cast<char *>("yes"), 0, 0, nullptr,
         nullptr},
    };
    dalk_set_text(s.ctx, s.info, in, 3);
    // A null key is skipped silently and the unknown type with a warning. The usable record lands
    // in slot 0, so skipped ones leave no gap.
    EXPECT_EQ(s.rep.warnings, std::vector<std::string>{"Unknown text compression type"});
    ASSERT_EQ(s.info->text_count, 1);
    EXPECT_STREQ(s.info->text[0].key, "Kept");

    // Nothing to append: no array is made.
    Session t;
    for (int n : {0, -1, INT32_MIN}) dalk_set_text(t.ctx, t.info, in, n);
    dalk_set_text(t.ctx, t.info, nullptr, 3);
    EXPECT_EQ(t.info->text, nullptr);
    EXPECT_EQ(t.info->text_capacity, 0);
}

TEST(SetText, CapacityGrowsByCountPlusEight) {
    Session s;
    dalk_text_record one{
        DALK_TEXT_NONE, const_cast<char *>("k"), const_cast<char *>("v"), 0, 0, nullptr, nullptr};
    // The capacity becomes 0 + 1 + 8 = 9, which the next eight calls fill without growing the
    // array.
    dalk_set_text(s.ctx, s.info, &one, 1);
    EXPECT_EQ(s.info->text_capacity, 9);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_TEXT);
    for (int i = 1; i < 9; ++i) dalk_set_text(s.ctx, s.info, &one, 1);
    EXPECT_EQ(s.info->text_count, 9);
    EXPECT_EQ(s.info->text_capacity, 9);
    const dalk_text_record five[5] = {one, one, one, one, one};
    // The array is full, so it grows to 9 + 5 + 8 = 22 slots. Only the array moves; the strings
    // stay where they are and the records keep pointing at them.
    dalk_set_text(s.ctx, s.info, five, 5);
    EXPECT_EQ(s.info->text_count, 14);
    EXPECT_EQ(s.info->text_capacity, 22);
    EXPECT_STREQ(s.info->text[0].key, "k");  // moved records intact
    EXPECT_STREQ(s.info->text[13].text, "v");
}

TEST(SetText, ShortageIsAnErrorAndLeaksNothing) {
    const dalk_text_record in[2] = {
        {DALK_TEXT_NONE, const_cast<char *>("a"), const_cast<char *>("1"), 0, 0, nullptr, nullptr},
        {DALK_TEXT_NONE, const_cast<char *>("b"), const_cast<char *>("2"), 0, 0, nullptr, nullptr},
    };
    sweep_failures(
        [&](Session &s) {
            // Nine records fill the first array exactly, so the call under test has to grow it and
            // its first allocation is the new array.
            for (int i = 0; i < 9; ++i) dalk_set_text(s.ctx, s.info, in, 1);
        },
        [&](Session &s) { dalk_set_text(s.ctx, s.info, in, 2); },
        [&](Session &s, uint64_t n, bool raised) {
            // Three requests: the array and one block for each of two texts. From run 4 on nothing
            // fails.
            EXPECT_EQ(raised, n <= 3);
            if (raised) {
                EXPECT_EQ(s.last_error(), "Insufficient memory to store text");
            }
            // The array failed: the old texts and capacity stay.
            if (n == 1) {
                EXPECT_EQ(s.info->text_count, 9);
                EXPECT_EQ(s.info->text_capacity, 9);
            }
        });
}

TEST(AddTextRecords, ReportsShortageToItsCaller) {
    Session s;
    const dalk_text_record t{
        DALK_TEXT_NONE, const_cast<char *>("k"), const_cast<char *>("v"), 0, 0, nullptr, nullptr};
    // No context, no record or a count of 0 means there is nothing to do, which returns 0 like a
    // success. A shortage returns 1.
    EXPECT_EQ(dalk::add_text_records(nullptr, s.info, &t, 1), 0);
    EXPECT_EQ(dalk::add_text_records(s.ctx, nullptr, &t, 1), 0);
    EXPECT_EQ(dalk::add_text_records(s.ctx, s.info, &t, 0), 0);
    s.fail_in(1);
    EXPECT_EQ(dalk::add_text_records(s.ctx, s.info, &t, 1), 1);
    // The function leaves it to its caller to report the shortage; dalk_set_text turns it into an
    // error.
    EXPECT_TRUE(s.rep.errors.empty());
    s.fail_in(2);  // the array succeeds, the block fails
    EXPECT_EQ(dalk::add_text_records(s.ctx, s.info, &t, 1), 1);
    // The larger array is kept for the next call, but the count does not move until a record is
    // complete. A release then does not touch the half-made one.
    EXPECT_EQ(s.info->text_count, 0);
    EXPECT_EQ(s.info->text_capacity, 9);
    // Counts whose capacity would not fit are a shortage, not a wrap.
    s.fail_in(0);
    // The failure is disarmed above, so the 1 must come from the size check itself: INT32_MAX - 3
    // + 1 + 8 does not fit in an int32_t.
    s.info->text_count = INT32_MAX - 3;
    EXPECT_EQ(dalk::add_text_records(s.ctx, s.info, &t, 1), 1);
    // Put back before the session ends, because releasing the texts would otherwise walk over
    // records that do not exist.
    s.info->text_count = 0;
}

// ---- sPLT ----------------------------------------------------------------------

TEST(SetsPLT, AppendsCopies) {
    Session s;
    dalk_splt_entry e8[2] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    dalk_splt_entry e16[1] = {{1000, 2000, 3000, 4000, 5}};
    dalk_splt_palette in[2] = {{const_cast<char *>("eight"), 8, e8, 2},
                               {const_cast<char *>("sixteen"), 16, e16, 1}};
    // Two separate calls, so that the second has to append and leave the first palette in place.
    dalk_set_sPLT(s.ctx, s.info, in, 1);
    dalk_set_sPLT(s.ctx, s.info, in + 1, 1);
    ASSERT_EQ(s.info->splt_count, 2);
    const dalk_splt_palette &a = s.info->splt_palettes[0];
    const dalk_splt_palette &b = s.info->splt_palettes[1];
    EXPECT_STREQ(a.name, "eight");
    // Name and entries are both copied; the originals here are a literal and a local array.
    EXPECT_NE(a.name, in[0].name);
    EXPECT_EQ(a.depth, 8);
    EXPECT_EQ(a.entry_count, 2);
    EXPECT_NE(a.entries, e8);
    EXPECT_EQ(a.entries[1].frequency, 10);
    EXPECT_STREQ(b.name, "sixteen");
    EXPECT_EQ(b.depth, 16);
    EXPECT_EQ(b.entries[0].alpha, 4000);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_sPLT);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_SPLT);

    // Nothing to append, or entries that cannot be copied.
    for (int n : {0, -1}) dalk_set_sPLT(s.ctx, s.info, in, n);
    EXPECT_EQ(s.info->splt_count, 2);
    // The palette itself is still appended. Its null name becomes an empty string, and the
    // negative count becomes 0 entries with no block, so a reader of the list meets no null name
    // and no negative count.
    dalk_splt_palette odd{nullptr, 8, e8, -5};
    dalk_set_sPLT(s.ctx, s.info, &odd, 1);
    ASSERT_EQ(s.info->splt_count, 3);
    EXPECT_STREQ(s.info->splt_palettes[2].name, "");
    EXPECT_EQ(s.info->splt_palettes[2].entries, nullptr);
    EXPECT_EQ(s.info->splt_palettes[2].entry_count, 0);
}

TEST(SetsPLT, ShortagesLeakNothing) {
    dalk_splt_entry e[3] = {};
    const dalk_splt_palette in[2] = {{const_cast<char *>("p"), 8, e, 3},
                                     {const_cast<char *>("q"), 8, e, 1}};
    // Eight palettes fill the array's first slots, so the call must grow it.
    sweep_failures(
        [&](Session &s) {
            for (int i = 0; i < 8; ++i) dalk_set_sPLT(s.ctx, s.info, in, 1);
        },
        [&](Session &s) { dalk_set_sPLT(s.ctx, s.info, in, 2); },
        [&](Session &s, uint64_t n, bool raised) {
            // The call makes five requests: the larger array, then a name and an entry block for
            // each of two palettes. Run 1 hits the array, runs 2 to 5 hit the copies.
            if (n == 1) {  // the array: a warning, the old palettes stay
                EXPECT_FALSE(raised);
                EXPECT_EQ(s.last_warning(), "No memory for sPLT palettes.");
                // The old array is given up only after the new one exists, so the eight palettes
                // from the setup survive.
                EXPECT_EQ(s.info->splt_count, 8);
                EXPECT_STREQ(s.info->splt_palettes[0].name, "p");
            } else if (n <= 5) {  // the copies: an error
                EXPECT_TRUE(raised);
                EXPECT_EQ(s.last_error(), "Out of Memory!");
            } else {
                EXPECT_FALSE(raised);
                EXPECT_EQ(s.info->splt_count, 10);
            }
        });
}

// ---- unknown chunks ----------------------------------------------------------

TEST(SetUnknownChunks, AppendsCopiesAtTheCurrentLocation) {
    Session s;
    uint8_t data[4] = {1, 2, 3, 4};
    // The fifth name byte is 'X' where a terminator belongs, and the location is a made-up one.
    // The setter has to replace both.
    dalk_unknown_chunk in[2] = {{{'p', 'r', 'V', 't', 'X'}, data, 4, 0x55},
                                {{'z', 'e', 'R', 'o', 0}, data, 0, 0}};
    // The location comes from the low byte of the context's mode at the time of the call: 0x1201
    // gives 0x01, and 0x0006 below gives 0x06.
    s.ctx->mode = 0x1201;
    dalk_set_unknown_chunks(s.ctx, s.info, in, 1);
    s.ctx->mode = 0x0006;
    dalk_set_unknown_chunks(s.ctx, s.info, in + 1, 1);
    // A chunk without data is kept, without data, and without a false
    // out-of-memory warning.
    EXPECT_TRUE(s.rep.warnings.empty());

    ASSERT_EQ(s.info->unknown_count, 2);
    const dalk_unknown_chunk &a = s.info->unknown_chunks[0];
    // Comparing as a string works only because the setter terminated the name; the caller's 'X'
    // would have made it longer.
    EXPECT_STREQ(reinterpret_cast<const char *>(a.name), "prVt");
    EXPECT_EQ(a.size, 4u);
    EXPECT_NE(a.data, data);
    EXPECT_EQ(a.data[3], 4);
    EXPECT_EQ(a.location, 0x01);  // low byte of the mode, not the caller's
    const dalk_unknown_chunk &b = s.info->unknown_chunks[1];
    EXPECT_STREQ(reinterpret_cast<const char *>(b.name), "zeRo");
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.location, 0x06);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_UNKNOWN);

    // Cut to the low byte in the same way: 0x108 is stored as 0x08.
    dalk_set_unknown_chunk_location(s.ctx, s.info, 1, 0x108);
    EXPECT_EQ(s.info->unknown_chunks[1].location, 0x08);
    // Valid indexes end at count - 1, so 2 is the first one outside. These calls are ignored and
    // write to no entry.
    for (int bad : {2, -1, 1000}) dalk_set_unknown_chunk_location(s.ctx, s.info, bad, 0x02);
    EXPECT_EQ(s.info->unknown_chunks[0].location, 0x01);

    for (int n : {0, -3}) dalk_set_unknown_chunks(s.ctx, s.info, in, n);
    EXPECT_EQ(s.info->unknown_count, 2);
}

TEST(SetUnknownChunks, ShortagesWarnAndLeakNothing) {
    uint8_t data[2] = {7, 7};
    const dalk_unknown_chunk in[2] = {{{'a', 'a', 'A', 'a', 0}, data, 2, 0},
                                      {{'b', 'b', 'B', 'b', 0}, data, 1, 0}};
    // Eight chunks fill the array's first slots, so the call must grow it.
    sweep_failures(
        [&](Session &s) {
            for (int i = 0; i < 8; ++i) dalk_set_unknown_chunks(s.ctx, s.info, in, 1);
        },
        [&](Session &s) { dalk_set_unknown_chunks(s.ctx, s.info, in, 2); },
        [&](Session &s, uint64_t n, bool raised) {
            // Unlike the sPLT setter, this one does not raise an error for a failed copy either.
            EXPECT_FALSE(raised);
            if (n == 1) {
                EXPECT_EQ(s.last_warning(), "Out of memory while processing unknown chunk.");
                EXPECT_EQ(s.info->unknown_count, 8);
            } else if (n <= 3) {
                EXPECT_EQ(s.last_warning(), "Out of memory processing unknown chunk.");
                // A chunk whose data could not be copied is still counted. It stays in the list
                // with a null data pointer, and the other chunk is stored normally.
                EXPECT_EQ(s.info->unknown_count, 10);
                // Maps the run to the chunk it hit: run 2 fails the data of slot 8, run 3 that of
                // slot 9.
                EXPECT_EQ(s.info->unknown_chunks[8 + n - 2].data, nullptr);
            } else {
                EXPECT_TRUE(s.rep.warnings.empty());
            }
        });
}

// ---- pCAL ----------------------------------------------------------------------

TEST(SetpCAL, CopiesEverything) {
    Session s;
    const char *params[3] = {"0", "1.5", "e"};
    dalk_set_pCAL(s.ctx, s.info, "temperature", -5, 300, 2, 3, "K", params);
    EXPECT_STREQ(s.info->pcal_purpose, "temperature");
    EXPECT_EQ(s.info->pcal_x0, -5);
    EXPECT_EQ(s.info->pcal_x1, 300);
    EXPECT_EQ(s.info->pcal_type, 2);
    EXPECT_EQ(s.info->pcal_param_count, 3);
    EXPECT_STREQ(s.info->pcal_units, "K");
    ASSERT_NE(s.info->pcal_params, nullptr);
    EXPECT_STREQ(s.info->pcal_params[1], "1.5");
    // The parameter strings are copied one by one, not just the array of pointers.
    EXPECT_NE(s.info->pcal_params[1], params[1]);
    // The array has one slot more than there are parameters, and the null in it ends the list.
    EXPECT_EQ(s.info->pcal_params[3], nullptr);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_pCAL);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_PCAL);

    const int64_t live = s.alloc.live;
    dalk_set_pCAL(s.ctx, s.info, "none", 0, 1, 0, 0, "", nullptr);  // replaces
    // The old calibration held six blocks: purpose, units, the pointer array and three parameters.
    // The new one needs the first three, so the count drops by 3.
    EXPECT_EQ(s.alloc.live, live - 3);
    EXPECT_EQ(s.info->pcal_param_count, 0);
    // Even without parameters an array is made, holding just the terminating null.
    EXPECT_EQ(s.info->pcal_params[0], nullptr);

    // A count the record cannot hold is refused before anything changes.
    std::vector<const char *> many(256, "1");
    // One more than the largest count of 255, which is accepted further down. The refusal comes
    // before the old calibration is released, so "none" is still there after both bad counts.
    dalk_set_pCAL(s.ctx, s.info, "many", 0, 1, 0, 256, "u", many.data());
    EXPECT_EQ(s.last_warning(), "Invalid pCAL parameter count, pCAL ignored");
    dalk_set_pCAL(s.ctx, s.info, "neg", 0, 1, 0, -1, "u", many.data());
    EXPECT_STREQ(s.info->pcal_purpose, "none");
    dalk_set_pCAL(s.ctx, s.info, "max", 0, 1, 0, 255, "u", many.data());
    EXPECT_EQ(s.info->pcal_param_count, 255);
    EXPECT_STREQ(s.info->pcal_params[254], "1");
}

// A shortage part-way releases what was copied at once: nothing stays
// behind neither valid nor owned.
TEST(SetpCAL, ShortagesReleaseThePartialCopy) {
    const char *params[2] = {"a", "b"};
    // In the order of the allocations, so that run n expects entry n - 1: purpose, units, the
    // array, then the two parameters.
    const char *warnings[] = {
        "Insufficient memory for pCAL purpose.", "Insufficient memory for pCAL units.",
        "Insufficient memory for pCAL params.", "Insufficient memory for pCAL parameter.",
        "Insufficient memory for pCAL parameter."};
    sweep_failures(
        [&](Session &s) { dalk_set_pCAL(s.ctx, s.info, "old", 0, 1, 0, 1, "m", params); },
        [&](Session &s) {
            // The old calibration has one parameter and so four blocks. Without them and without
            // leftovers of the new one, this many blocks must remain after a failure.
            const int64_t without_old = s.alloc.live - 4;
            dalk_set_pCAL(s.ctx, s.info, "new", 0, 1, 0, 2, "m", params);
            // In a failed run the old blocks are already released and the partial new ones have to
            // be gone too. Checked here because the baseline is local to the run.
            if (!(s.info->valid_bits & DALK_VALID_pCAL)) {
                EXPECT_EQ(s.alloc.live, without_old);
            }
        },
        [&](Session &s, uint64_t n, bool raised) {
            EXPECT_FALSE(raised);
            if (n <= 5) {
                EXPECT_EQ(s.last_warning(), warnings[n - 1]);
                EXPECT_FALSE(s.info->valid_bits & DALK_VALID_pCAL);
                // The old calibration does not survive a shortage, unlike an iCCP profile. The
                // pointers must be null, since the blocks behind them are freed.
                EXPECT_EQ(s.info->pcal_purpose, nullptr);
                EXPECT_EQ(s.info->pcal_units, nullptr);
                EXPECT_EQ(s.info->pcal_params, nullptr);
            } else {
                EXPECT_STREQ(s.info->pcal_params[1], "b");
            }
        });
}

// ---- the plain values ------------------------------------------------------------

TEST(SetPlainValues, StoreWithoutValidation) {
    Session s;
    const dalk_sig_bits bits{1, 2, 3, 4, 5};
    const dalk_color16 bg{7, 100, 200, 300, 400};
    // Month 13, day 40, hour 25: the setter copies the fields as they are and leaves their meaning
    // to the caller.
    const dalk_time_record when{2004, 13, 40, 25, 61, 61};  // any bytes
    dalk_set_sBIT(s.ctx, s.info, &bits);
    dalk_set_bKGD(s.ctx, s.info, &bg);
    dalk_set_tIME(s.ctx, s.info, &when);
    dalk_set_oFFs(s.ctx, s.info, -10, 20, 7);
    dalk_set_pHYs(s.ctx, s.info, 1000, 2000, 9);
    dalk_set_sCAL(s.ctx, s.info, 5, -1.0, 2.5);
    EXPECT_TRUE(s.rep.warnings.empty());
    EXPECT_EQ(s.info->sig_bit.alpha, 5);
    EXPECT_EQ(s.info->background.index, 7);
    EXPECT_EQ(s.info->background.gray, 400);
    EXPECT_EQ(s.info->mod_time.year, 2004);
    EXPECT_EQ(s.info->mod_time.second, 61);
    EXPECT_EQ(s.info->x_offset, -10);
    EXPECT_EQ(s.info->offset_unit, 7);
    EXPECT_EQ(s.info->y_pixels_per_unit, 2000u);
    EXPECT_EQ(s.info->phys_unit, 9);
    EXPECT_EQ(s.info->scal_unit, 5);
    EXPECT_EQ(s.info->scal_width, -1.0);
    // An exact comparison: six chunks were set, and no other bit may appear with them.
    EXPECT_EQ(s.info->valid_bits, DALK_VALID_sBIT | DALK_VALID_bKGD | DALK_VALID_tIME |
                                      DALK_VALID_oFFs | DALK_VALID_pHYs | DALK_VALID_sCAL);
    EXPECT_EQ(s.info->owned_mask, 0u);  // sCAL ownership stays the caller's choice

    // tIME is frozen once the writer wrote it.
    s.ctx->mode |= DALK_MODE_WROTE_tIME;
    const dalk_time_record later{2005, 1, 1, 0, 0, 0};
    // Ignored without a warning, because a changed time could no longer agree with the chunk
    // already in the stream.
    dalk_set_tIME(s.ctx, s.info, &later);
    EXPECT_EQ(s.info->mod_time.year, 2004);

    dalk_set_invalid(s.ctx, s.info, DALK_VALID_sBIT | DALK_VALID_tIME);
    EXPECT_EQ(s.info->valid_bits,
              DALK_VALID_bKGD | DALK_VALID_oFFs | DALK_VALID_pHYs | DALK_VALID_sCAL);
    // Only the bits tell that a value is gone, so code that reads the fields directly has to test
    // them first.
    EXPECT_EQ(s.info->sig_bit.alpha, 5);  // frees and clears nothing else
}

TEST(SetPlainValues, NullArgumentsChangeNothing) {
    Session s;
    const dalk_sig_bits bits{1, 1, 1, 1, 1};
    dalk_set_sBIT(nullptr, s.info, &bits);
    dalk_set_sBIT(s.ctx, nullptr, &bits);
    // A valid record and context but no value: the chunk is not marked valid, as no values were
    // given.
    dalk_set_sBIT(s.ctx, s.info, nullptr);
    dalk_set_bKGD(s.ctx, s.info, nullptr);
    dalk_set_tIME(s.ctx, s.info, nullptr);
    dalk_set_gAMA(nullptr, s.info, 1.0);
    dalk_set_cHRM(s.ctx, nullptr, 0, 0, 0, 0, 0, 0, 0, 0);
    dalk_set_PLTE(nullptr, s.info, kPalette, 1);
    // These zeros would raise an error for a real record, so the missing record has to be noticed
    // before the header is checked.
    dalk_set_IHDR(s.ctx, nullptr, 0, 0, 0, 0, 0, 0, 0);  // no error without a record
    dalk_set_rows(nullptr, s.info, nullptr);
    dalk_set_invalid(s.ctx, nullptr, -1);
    EXPECT_EQ(s.info->valid_bits, 0u);
    EXPECT_TRUE(s.rep.warnings.empty());
    EXPECT_TRUE(s.rep.errors.empty());
}

TEST(SetRows, AttachesReplacesAndDetaches) {
    Session s;
    // The height of 2 matches the two row pointers in the arrays used below.
    dalk_set_IHDR(s.ctx, s.info, 2, 2, 8, 0, 0, 0, 0);
    uint8_t r0[2], r1[2];
    uint8_t *mine[2] = {r0, r1};
    dalk_set_rows(s.ctx, s.info, mine);
    // The record keeps the caller's own array and makes no copy, so the array must outlive its use
    // there.
    EXPECT_EQ(s.info->row_pointers, mine);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_ROWS);

    // Library-owned rows are released when a different array replaces them.
    const int64_t live = s.alloc.live;
    // Allocated through the context because the library will release these blocks through it: one
    // array and two rows, three blocks in total.
    auto **owned = static_cast<uint8_t **>(dalk_malloc(s.ctx, 2 * sizeof(uint8_t *)));
    owned[0] = static_cast<uint8_t *>(dalk_malloc(s.ctx, 2));
    owned[1] = static_cast<uint8_t *>(dalk_malloc(s.ctx, 2));
    dalk_set_rows(s.ctx, s.info, owned);
    // Attaching does not hand over ownership. Without this call the library would treat the rows
    // as the caller's and not free them when they are replaced.
    dalk_data_freer(s.ctx, s.info, DALK_FREER_LIBRARY, DALK_OWN_ROWS);
    // Releasing first would free the very rows that are being attached, so an unchanged pointer
    // has to be recognised before anything is released.
    dalk_set_rows(s.ctx, s.info, owned);  // the same array: kept
    EXPECT_EQ(s.alloc.live, live + 3);
    // Frees the three blocks and drops the ownership bit. If that bit stayed set, a later release
    // would try to free the stack arrays in mine.
    dalk_set_rows(s.ctx, s.info, mine);
    EXPECT_EQ(s.alloc.live, live);
    EXPECT_FALSE(s.info->owned_mask & DALK_OWN_ROWS);

    dalk_set_rows(s.ctx, s.info, nullptr);
    EXPECT_EQ(s.info->row_pointers, nullptr);
    EXPECT_FALSE(s.info->valid_bits & DALK_VALID_ROWS);
}

// ---- sizes computed from counts ----------------------------------------------

// Counts whose array size does not fit are a shortage: the caller's
// allocator is never asked for a wrapped size.
TEST(CountOverflow, ArraysOfPalettesAndChunksAreShortages) {
    // Neither a name to copy nor an entry matters here: the call has to stop at the array, before
    // it looks at the palette.
    dalk_splt_palette p{const_cast<char *>("p"), 8, nullptr, 0};
    uint8_t byte = 0;
    dalk_unknown_chunk u{{'a', 'b', 'c', 'd', 0}, &byte, 1, 0};
    // With INT32_MAX even the new count does not fit. INT32_MAX - 1 leaves room for one more but
    // not for the array's size, and with 0x10000000 the size passes 32 bits once a record takes 16
    // bytes.
    for (int32_t held : {INT32_MAX, INT32_MAX - 1, 0x10000000}) {
        SCOPED_TRACE(held);
        Session s;
        const uint64_t calls = s.alloc.calls;
        // The count is forced while no array exists, so the setter must refuse before it reads or
        // moves a palette.
        s.info->splt_count = held;
        dalk_set_sPLT(s.ctx, s.info, &p, 1);
        EXPECT_EQ(s.last_warning(), "No memory for sPLT palettes.");
        EXPECT_EQ(s.info->splt_count, held);
        // Reset before the session ends, or the release would run through entries that were never
        // made.
        s.info->splt_count = 0;
        s.info->unknown_count = held;
        dalk_set_unknown_chunks(s.ctx, s.info, &u, 1);
        EXPECT_EQ(s.last_warning(), "Out of memory while processing unknown chunk.");
        EXPECT_EQ(s.info->unknown_count, held);
        s.info->unknown_count = 0;
        // Both setters must find the overflow by arithmetic alone; a request to the allocator,
        // even one that fails, would change this number.
        EXPECT_EQ(s.alloc.calls, calls);
    }

    // An entry list too large to size is "Out of Memory!", with the name
    // already owned by the record.
    Session s;
    dalk_splt_entry e{};
    // Claims INT32_MAX entries while just one exists. The size must be refused before copying
    // begins, as reading the list would run far past e.
    dalk_splt_palette huge{const_cast<char *>("huge"), 8, &e, INT32_MAX};
    EXPECT_TRUE(raises(s.ctx, [&] { dalk_set_sPLT(s.ctx, s.info, &huge, 1); }));
    EXPECT_EQ(s.last_error(), "Out of Memory!");
    EXPECT_STREQ(s.info->splt_palettes[0].name, "huge");
    // The entry count stays 0 until there is a block, so whoever walks or releases this half-made
    // palette finds no entries in it.
    EXPECT_EQ(s.info->splt_palettes[0].entry_count, 0);
}

// With DALK_FLAG_NULL_ALLOC_OK a failed dalk_malloc returns nothing: the
// setters that use it then store nothing rather than a null block.
TEST(NullAllocOk, SettersStoreNothingWithoutTheirBlock) {
    Session s;
    // Changes what dalk_malloc does on a shortage: it returns null instead of raising an error, so
    // the setters themselves have to test the result.
    s.ctx->flags |= DALK_FLAG_NULL_ALLOC_OK;
    s.fail_in(1);
    // Keeps the shortage going after the first failure, since three setters in a row each need a
    // failing allocation.
    s.alloc.fail_all_after = true;
    dalk_set_PLTE(s.ctx, s.info, kPalette, 2);
    EXPECT_EQ(s.info->palette, nullptr);
    // A set bit would promise a palette that is not there; the same holds for the tRNS bit below.
    EXPECT_FALSE(s.info->valid_bits & DALK_VALID_PLTE);
    const uint8_t alpha[1] = {0};
    dalk_set_tRNS(s.ctx, s.info, alpha, 1, nullptr);
    EXPECT_EQ(s.info->trans, nullptr);
    EXPECT_FALSE(s.info->valid_bits & DALK_VALID_tRNS);
    uint8_t *buffer = s.ctx->zs.compression_buffer;
    dalk_set_compression_buffer_size(s.ctx, 64);
    // The old buffer and its size must stay together. Taking the null block would leave the stream
    // without memory for its next bytes.
    EXPECT_EQ(s.ctx->zs.compression_buffer, buffer);
    EXPECT_EQ(s.ctx->zs.compression_buffer_size, 8192u);
    // With the flag set, the three shortages must come back as plain returns, without an error
    // being raised on the way.
    EXPECT_TRUE(s.rep.errors.empty());
}
