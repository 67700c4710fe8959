// Row buffers, deflating rows into IDAT chunks, the advance through rows and
// passes, and the end of the image data.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "row_harness.hpp"

namespace {

using write2_test::Bytes;
using write2_test::RowWriter;

TEST(AdvanceWriteRow, CallerSuppliedPassesSkipEmptyOnesAndStartAgainstZeros) {
    using Pass = std::tuple<int, uint32_t, uint32_t>;  // pass, pixels per row, rows
    struct Case {
        uint32_t width, height;
        std::vector<Pass> passes;
    } const cases[] = {
        {3, 3, {{0, 1, 1}, {3, 1, 1}, {4, 2, 1}, {5, 1, 2}, {6, 3, 1}}},
        {5, 2, {{0, 1, 1}, {1, 1, 1}, {3, 1, 1}, {5, 2, 1}, {6, 5, 1}}},
        {1, 1, {{0, 1, 1}}},
    };
    std::mt19937 rng(9);
    for (const Case &c : cases) {
        // Up only: a row's output is its difference from the row above, so
        // the first row of every pass must come out as it went in.
        RowWriter w(c.width, c.height, 8, DALK_COLOR_TYPE_GRAY, 1, 2);
        ASSERT_TRUE(w.begin());
        std::vector<Pass> seen;
        std::vector<Bytes> rows;
        while (w.ctx->geom.pass <= 6 && seen.size() < 20) {
            if (w.ctx->geom.row_number == 0 || seen.empty())
                seen.emplace_back(w.ctx->geom.pass, w.ctx->geom.caller_width, w.ctx->geom.num_rows);
            Bytes r = write2_test::random_bytes(rng, w.ctx->geom.caller_width);
            rows.push_back(r);
            ASSERT_TRUE(w.row(r));
        }
        EXPECT_EQ(seen, c.passes) << c.width << "x" << c.height;
        // Finished: nothing pending, so a flush has nothing to do.
        EXPECT_EQ(w.ctx->geom.pass, 7);
        EXPECT_EQ(w.ctx->geom.row_number, 0u);
        EXPECT_EQ(w.ctx->geom.num_rows, 0u);
        EXPECT_TRUE(w.ctx->mode & DALK_MODE_HAVE_IDAT);

        Bytes stream = w.filtered();
        size_t pos = 0, k = 0;
        for (auto [pass, pixels, count] : c.passes) {
            Bytes prev(pixels, 0);
            for (uint32_t r = 0; r < count; ++r, ++k) {
                ASSERT_LE(pos + pixels + 1, stream.size());
                EXPECT_EQ(stream[pos], 2);
                Bytes got(stream.begin() + pos + 1, stream.begin() + pos + 1 + pixels);
                EXPECT_EQ(got, write2_test::filter_row(2, rows[k], prev, 1)) << "pass " << pass;
                prev = rows[k];
                pos += pixels + 1;
            }
        }
        EXPECT_EQ(pos, stream.size());
    }
}

TEST(AdvanceWriteRow, NonInterlacedImageEndsAfterItsLastRow) {
    RowWriter w(4, 3, 8, DALK_COLOR_TYPE_GRAY);
    for (int r = 0; r < 3; ++r) {
        EXPECT_FALSE(w.ctx->mode & DALK_MODE_HAVE_IDAT);
        ASSERT_TRUE(w.row(Bytes{1, 2, 3, 4}));
    }
    EXPECT_EQ(w.ctx->geom.row_number, 3u);
    EXPECT_EQ(w.ctx->geom.num_rows, 3u);
    EXPECT_EQ(w.filtered().size(), 15u);
    // The stream is reset for the chunks after the image.
    EXPECT_EQ(w.ctx->zs.zstream.total_in, 0u);
}

TEST(DeflateFilteredRow, FullBuffersLeaveAsIdatChunksOfTheirSize) {
    std::mt19937 rng(1);
    RowWriter w(1000, 3, 8, DALK_COLOR_TYPE_GRAY, 0, 0);
    w.ctx->zs.compression_buffer_size = 64;  // the buffer itself is larger
    std::vector<Bytes> rows;
    for (int r = 0; r < 3; ++r) {
        rows.push_back(write2_test::random_bytes(rng, 1000));
        ASSERT_TRUE(w.row(rows.back()));
    }
    auto chunks = dalk_test::parse_chunks(w.sink.bytes);
    size_t idats = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type != "IDAT") continue;
        ++idats;
        EXPECT_TRUE(chunks[i].crc_ok);
        if (i + 1 < chunks.size()) {
            EXPECT_EQ(chunks[i].data.size(), 64u) << "chunk " << i;
        } else {
            EXPECT_LE(chunks[i].data.size(), 64u);
        }
    }
    EXPECT_GT(idats, 40u);  // 3000 incompressible bytes
    Bytes want;
    for (const Bytes &r : rows) {
        want.push_back(0);
        want.insert(want.end(), r.begin(), r.end());
    }
    EXPECT_EQ(w.filtered(), want);
}

TEST(DeflateFilteredRow, AutomaticFlushes) {
    struct Case {
        uint32_t width, height;
        int interlace;
        uint32_t interval;
        int rows, flushes;
    } const cases[] = {
        // Due after rows 10 and 20; the one due after row 30 finds the
        // stream already finished.
        {4, 30, 0, 10, 30, 2},
        // Six pass rows, a flush after each but the last.
        {3, 3, 1, 1, 6, 5},
    };
    for (const Case &c : cases) {
        RowWriter w(c.width, c.height, 8, DALK_COLOR_TYPE_GRAY, c.interlace);
        ASSERT_TRUE(w.run([&](dalk_struct *ctx) { dalk_set_flush(ctx, int(c.interval)); }));
        for (int r = 0; r < c.rows; ++r) ASSERT_TRUE(w.row(Bytes(c.width, uint8_t(r))));
        EXPECT_EQ(w.sink.flushes, c.flushes) << c.height;
        // Still one zlib stream with nothing after its end.
        EXPECT_EQ(w.filtered().size(), c.interlace ? 15u : 150u);
    }
}

TEST(DeflateFilteredRow, DeflateFailureIsAnError) {
    RowWriter w(4, 2, 8, DALK_COLOR_TYPE_GRAY);
    deflateEnd(&w.ctx->zs.zstream);
    EXPECT_FALSE(w.row(Bytes(4, 1)));
    ASSERT_EQ(w.rep.errors.size(), 1u);
    EXPECT_EQ(w.rep.errors[0], "zlib error");
}

TEST(PrepareWriteRows, RowBufferHoldsTheWiderOfTheCallersAndTheFilesRow) {
    struct Case {
        const char *name;
        int depth, color;
        uint8_t caller_depth, caller_channels;
        uint32_t size;
    } const cases[] = {
        {"file format", 8, DALK_COLOR_TYPE_RGB, 8, 3, 31},
        {"filler", 8, DALK_COLOR_TYPE_RGB, 8, 4, 41},
        {"packing", 1, DALK_COLOR_TYPE_GRAY, 8, 1, 11},
        // A caller format narrower than the file's keeps the file's size.
        {"narrower", 16, DALK_COLOR_TYPE_GRAY, 8, 1, 21},
    };
    for (const Case &c : cases) {
        RowWriter w(10, 1, c.depth, c.color, 0, DALK_FILTER_ALL);
        w.ctx->geom.caller_bit_depth = c.caller_depth;
        w.ctx->geom.caller_channels = c.caller_channels;
        ASSERT_TRUE(w.run([](dalk_struct *ctx) { dalk::prepare_write_rows(ctx); }));
        EXPECT_EQ(w.ctx->rows.row_buffer_size, c.size) << c.name;
        EXPECT_EQ(w.ctx->rows.row_buffer[0], 0);
        EXPECT_EQ(w.ctx->filter.filtered_paeth[0], 4);
        EXPECT_EQ(w.ctx->filter.filtered_average[0], 3);
    }
}

TEST(WriteRows, EveryAllocationFailureEndsAtTheRecoveryPointWithNothingLeft) {
    const double weights[] = {2.0, 1.5, 1.0};
    bool done = false;
    for (uint64_t n = 1; !done && n < 200; ++n) {
        dalk_test::Allocator alloc;
        alloc.fail_at = n;
        {
            RowWriter w(20, 4, 8, DALK_COLOR_TYPE_RGB, 1, DALK_FILTER_ALL, &alloc);
            bool ok = !w.failed && w.run([&](dalk_struct *ctx) {
                dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_WEIGHTED, 3, weights, nullptr);
            });
            while (ok && w.ctx->geom.pass <= 6) ok = w.row(Bytes(60, 7));
            // A failure inside the deflate stream's set-up surfaces at the
            // first row with zlib's message.
            if (ok) {
                done = true;
            } else if (w.ctx != nullptr && !w.rep.errors.empty()) {
                const std::string &e = w.rep.errors.back();
                EXPECT_TRUE(e == "Out of Memory!" || e == "insufficient memory" ||
                            e == "zlib error")
                    << e << " at allocation " << n;
            }
        }
        EXPECT_EQ(alloc.live, 0) << "allocation " << n;
    }
    EXPECT_TRUE(done);
}

}  // namespace
