// Push-mode edge cases on small hand-made streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "push_trace.hpp"
#include "support/harness.hpp"
#include "support/support.hpp"

using namespace dalk_test;
using namespace push_trace;

namespace {

// A 2 x 3 8-bit grey image; each row is filter None + 2 samples.
std::vector<uint8_t> gray_rows() {
    return {0, 10, 20, 0, 30, 40, 0, 50, 60};
}

std::vector<uint8_t> text_chunk(const std::string &key, const std::string &text) {
    std::vector<uint8_t> d;
    put_str(d, key, true);
    put_str(d, text);
    return d;
}

std::vector<uint8_t> ztxt_chunk(const std::string &key, const std::string &text) {
    std::vector<uint8_t> d;
    put_str(d, key, true);
    d.push_back(0);
    std::vector<uint8_t> z = zlib_compress(std::vector<uint8_t>(text.begin(), text.end()));
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

// The shared harness in push mode with the recording callbacks.
struct Session : Harness {
    std::function<void(dalk_struct *, dalk_info *)> &before_info = before_rows;

    Session() { record_pushed_rows(); }

    // Feeds the stream in pieces of `piece` bytes; false if an error ended it.
    bool feed(const std::vector<uint8_t> &bytes, size_t piece = SIZE_MAX) {
        return push(bytes, piece);
    }
    std::vector<std::vector<uint8_t>> rows() const {
        std::vector<std::vector<uint8_t>> out;
        for (const PushedRow &r : pushed) out.push_back(r.bytes);
        return out;
    }
    std::vector<int> row_numbers() const {
        std::vector<int> out;
        for (const PushedRow &r : pushed) out.push_back(int(r.row));
        return out;
    }
    std::string error() const { return last_error(); }
};

}  // namespace

TEST(PushSignature, RefusesOtherFormatsAndMangledLineEnds) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t piece;
        const char *error;
    };
    const Case cases[] = {
        {{'G', 'I', 'F', '8', '9', 'a', 1, 0}, 8, "Not a PNG file"},
        {{'G', 'I', 'F'}, 1, "Not a PNG file"},
        // The verdict must not depend on where the first piece ends.
        {{137, 80, 78, 103, 13, 10, 26, 10}, 7, "Not a PNG file"},
        {{137, 80, 78, 103, 13, 10, 26, 10}, 3, "Not a PNG file"},
        // CR LF turned into LF: the first four bytes are still right.
        {{137, 80, 78, 71, 10, 26, 10, 0, 0, 0, 13}, 11, "PNG file corrupted by ASCII conversion"},
        {{137, 80, 78, 71, 10, 26, 10, 0, 0, 0, 13}, 1, "PNG file corrupted by ASCII conversion"},
    };
    for (const Case &c : cases) {
        Session s;
        EXPECT_FALSE(s.feed(c.bytes, c.piece));
        EXPECT_EQ(s.error(), c.error);
    }
}

TEST(PushRows, PlainImageRowsInOrderAndBytesAfterIendIgnored) {
    ChunkBuilder b;
    b.signature().ihdr(2, 3, 8, 0).idat_rows(gray_rows()).iend();
    std::vector<uint8_t> bytes = b.bytes();
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (size_t piece : {size_t(1), size_t(5), SIZE_MAX}) {
        Session s;
        ASSERT_TRUE(s.feed(bytes, piece)) << s.error();
        EXPECT_EQ(s.row_numbers(), (std::vector<int>{0, 1, 2}));
        ASSERT_EQ(s.rows().size(), 3u);
        EXPECT_EQ(s.rows()[2], (std::vector<uint8_t>{50, 60}));
        EXPECT_EQ(s.ends, 1);
    }
}

TEST(PushText, ChunksSplitAcrossCallsAndAfterTheImage) {
    ChunkBuilder b;
    b.signature()
        .ihdr(2, 3, 8, 0)
        .chunk("tEXt", text_chunk("Title", "split me"))
        .chunk("zTXt", ztxt_chunk("Before", std::string(5000, 'x')))
        .idat_rows(gray_rows())
        .chunk("zTXt", ztxt_chunk("After", "decoded like the one before"))
        .chunk("tEXt", text_chunk("NoText", ""))
        .iend();
    for (size_t piece : {size_t(1), size_t(13), SIZE_MAX}) {
        Session s;
        ASSERT_TRUE(s.feed(b.bytes(), piece)) << s.error();
        dalk_text_record *t = nullptr;
        int n = 0;
        dalk_get_text(s.ctx, s.info, &t, &n);
        ASSERT_EQ(n, 4);
        EXPECT_STREQ(t[0].key, "Title");
        EXPECT_STREQ(t[0].text, "split me");
        EXPECT_EQ(t[0].compression, DALK_TEXT_NONE);
        EXPECT_STREQ(t[1].key, "Before");
        EXPECT_EQ(std::string(t[1].text), std::string(5000, 'x'));
        EXPECT_EQ(t[1].compression, DALK_TEXT_ZTXT);
        EXPECT_STREQ(t[2].text, "decoded like the one before");
        EXPECT_STREQ(t[3].key, "NoText");
        EXPECT_STREQ(t[3].text, "");
    }
}

TEST(PushText, ZtxtWithoutCompressedDataIsDropped) {
    std::vector<uint8_t> empty;
    put_str(empty, "Empty", true);
    empty.push_back(0);  // method byte, then nothing
    std::vector<uint8_t> bad = empty;
    bad.insert(bad.end(), {1, 2, 3, 4});  // not a zlib stream
    ChunkBuilder b;
    b.signature()
        .ihdr(2, 3, 8, 0)
        .chunk("zTXt", empty)
        .chunk("zTXt", bad)
        .idat_rows(gray_rows())
        .iend();
    Session s;
    ASSERT_TRUE(s.feed(b.bytes(), 3)) << s.error();
    dalk_text_record *t = nullptr;
    int n = 0;
    dalk_get_text(s.ctx, s.info, &t, &n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(s.rep.warnings.empty());
    EXPECT_EQ(s.ends, 1);
}

TEST(PushChunks, UnknownAncillaryChunksUnderEachKeepPolicy) {
    ChunkBuilder b;
    b.signature().ihdr(2, 3, 8, 0).chunk("prVt", {1, 2, 3}).idat_rows(gray_rows()).iend();
    struct Case {
        int keep;  // -1: no keep call
        bool callback_takes;
        int stored;
    };
    // A chunk the callback takes is not stored, exactly as in pull mode.
    const Case cases[] = {{-1, false, 0},
                          {DALK_KEEP_IF_SAFE, false, 1},
                          {DALK_KEEP_ALWAYS, true, 0},
                          {DALK_KEEP_ALWAYS, false, 1},
                          {DALK_KEEP_NEVER, false, 0}};
    for (const Case &c : cases) {
        Session s;
        int calls = 0;
        if (c.keep >= 0) dalk_set_keep_unknown_chunks(s.ctx, c.keep, nullptr, 0);
        if (c.callback_takes)
            dalk_set_read_user_chunk_fn(s.ctx, &calls, [](dalk_struct *ctx, dalk_unknown_chunk *) {
                ++*static_cast<int *>(dalk_get_user_chunk_ptr(ctx));
                return 1;
            });
        ASSERT_TRUE(s.feed(b.bytes(), 2)) << s.error();
        dalk_unknown_chunk *u = nullptr;
        int n = dalk_get_unknown_chunks(s.ctx, s.info, &u);
        EXPECT_EQ(n, c.stored) << "keep " << c.keep;
        if (n == 1) {
            EXPECT_STREQ(reinterpret_cast<char *>(u[0].name), "prVt");
            EXPECT_EQ(std::vector<uint8_t>(u[0].data, u[0].data + u[0].size),
                      (std::vector<uint8_t>{1, 2, 3}));
        }
        EXPECT_EQ(calls, c.callback_takes ? 1 : 0);
        EXPECT_EQ(s.ends, 1);
    }
}

TEST(PushChunks, UnknownCriticalChunkIsAnError) {
    ChunkBuilder b;
    b.signature().ihdr(2, 3, 8, 0).chunk("CRIT", {1}).idat_rows(gray_rows()).iend();
    Session s;
    EXPECT_FALSE(s.feed(b.bytes()));
    EXPECT_EQ(s.error(), "CRIT: unknown critical chunk");
}

TEST(PushImageData, EmptyIdatAfterTheImageDataIsPassedOver) {
    ChunkBuilder b;
    b.signature().ihdr(2, 3, 8, 0).idat_rows(gray_rows()).chunk("IDAT", {}).iend();
    for (size_t piece : {size_t(1), SIZE_MAX}) {
        Session s;
        ASSERT_TRUE(s.feed(b.bytes(), piece)) << s.error();
        EXPECT_EQ(s.rows().size(), 3u);
        EXPECT_EQ(s.ends, 1);
    }
}

TEST(PushImageData, ImageDataSplitOverManyChunksAndPieces) {
    ChunkBuilder b;
    b.signature().ihdr(2, 3, 8, 0).idat_rows(gray_rows(), 1).iend();
    Session s;
    ASSERT_TRUE(s.feed(b.bytes(), 3)) << s.error();
    EXPECT_EQ(s.row_numbers(), (std::vector<int>{0, 1, 2}));
}

TEST(PushImageData, OrderErrors) {
    std::vector<uint8_t> z = zlib_compress(gray_rows());
    ChunkBuilder no_plte, after;
    no_plte.signature().ihdr(2, 3, 8, 3).chunk("IDAT", z);
    after.signature()
        .ihdr(2, 3, 8, 0)
        .idat_rows(gray_rows())
        .chunk("tEXt", text_chunk("a", "b"))
        .chunk("IDAT", z);
    struct Case {
        const ChunkBuilder &stream;
        size_t piece;
        const char *error;
    } const cases[] = {
        {no_plte, SIZE_MAX, "Missing PLTE before IDAT"},
        {after, 4, "Too many IDAT's found"},
    };
    for (const Case &c : cases) {
        Session s;
        EXPECT_FALSE(s.feed(c.stream.bytes(), c.piece));
        EXPECT_EQ(s.error(), c.error);
    }
}

// The save buffer only keeps what cannot be used yet: a large text chunk fed
// one byte at a time grows it geometrically to hold the chunk.
TEST(PushInput, SaveBufferGrowsToTheLargestKeptTail) {
    ChunkBuilder b;
    b.signature()
        .ihdr(2, 3, 8, 0)
        .chunk("tEXt", text_chunk("Big", std::string(3000, 'y')))
        .idat_rows(gray_rows())
        .iend();
    Session s;
    ASSERT_TRUE(s.feed(b.bytes(), 1)) << s.error();
    EXPECT_EQ(s.ends, 1);
    // Geometric growth: at most twice the largest tail kept.
    EXPECT_LE(s.ctx->push.save_buffer_capacity, 2 * (3000u + 4 + 12 + 256 + 8));
    EXPECT_GE(s.ctx->push.save_buffer_capacity, 3000u);
}

// A text chunk whose CRC fails is discarded under the default policy in
// push mode exactly as in pull mode.
TEST(PushText, TextWithBadCrcIsDroppedAsInPullMode) {
    ChunkBuilder b;
    b.signature()
        .ihdr(2, 3, 8, 0)
        .chunk_bad_crc("tEXt", text_chunk("Damaged", "x"))
        .chunk_bad_crc("zTXt", ztxt_chunk("Damaged", "y"))
        .chunk("tEXt", text_chunk("Fine", "z"))
        .idat_rows(gray_rows())
        .iend();
    for (size_t piece : {size_t(1), SIZE_MAX}) {
        Session s;
        ASSERT_TRUE(s.feed(b.bytes(), piece)) << s.error();
        dalk_text_record *t = nullptr;
        int n = 0;
        dalk_get_text(s.ctx, s.info, &t, &n);
        ASSERT_EQ(n, 1);
        EXPECT_STREQ(t[0].key, "Fine");
        EXPECT_TRUE(s.rep.has_warning("tEXt: CRC error"));
        EXPECT_TRUE(s.rep.has_warning("zTXt: CRC error"));
    }
    // The sequential reader on the same file.
    Harness pull;
    pull.read_from(b.bytes());
    ASSERT_TRUE(pull.run([&] { dalk_read_info(pull.ctx, pull.info); })) << pull.last_error();
    EXPECT_EQ(dalk_get_text(pull.ctx, pull.info, nullptr, nullptr), 1);
}

// An interlaced image with surplus data must not be reported a row of a
// pass past the last one.
TEST(PushRows, InterlacedSurplusRowIsNotDelivered) {
    // 1 x 1 interlaced: pass 0 holds the only row (filter byte + 1 sample);
    // a second "row" follows in the stream.
    std::vector<uint8_t> rows = {0, 77, 0, 99};
    ChunkBuilder b;
    b.signature().ihdr(1, 1, 8, 0, 1).idat_rows(rows).iend();
    for (bool deinterlace : {false, true}) {
        for (size_t piece : {size_t(1), size_t(1) << 20}) {
            Outcome push = push_run(b.bytes(), piece, deinterlace);
            ASSERT_TRUE(push.ok) << push.error;
            ASSERT_FALSE(push.calls.empty());
            for (const Call &call : push.calls) {
                EXPECT_LE(call.pass, 6);
                EXPECT_EQ(call.row, 0u);
            }
            EXPECT_EQ(push.calls[0].bytes, std::vector<uint8_t>{77});
            // Without de-interlacing only pass 0 has data; with it, passes
            // 0, 2, 4 and 6 report the one row (1 pixel wide: 1, 3, 5 skipped).
            EXPECT_EQ(push.calls.size(), deinterlace ? 4u : 1u) << "piece " << piece;
        }
    }
}

// With library de-interlacing every pass that is not skipped for a narrow
// image reports rows 0 to height - 1 in order; a row carries data when the
// pass has a row at or above it within its row block (the nearest such pass
// row, widened to full width), otherwise it is reported as null.
TEST(PushRows, DeinterlacedDeliveryRowByRow) {
    static const uint32_t xs[7] = {0, 4, 0, 2, 0, 1, 0}, xi[7] = {8, 8, 4, 4, 2, 2, 1};
    static const uint32_t ys[7] = {0, 0, 4, 0, 2, 0, 1}, yi[7] = {8, 8, 8, 4, 4, 2, 2};
    struct Size {
        uint32_t w, h;
    };
    for (Size s : {Size{1, 1}, Size{1, 6}, Size{2, 3}, Size{3, 4}, Size{4, 2}, Size{5, 5},
                   Size{6, 9}, Size{9, 10}, Size{3, 17}}) {
        auto pixel = [&](uint32_t x, uint32_t y) { return uint8_t(y * 11 + x + 1); };
        // Image data: each pass's rows, filter byte 0.
        std::vector<uint8_t> data;
        for (int p = 0; p < 7; p++) {
            if (xs[p] >= s.w) continue;
            for (uint32_t y = ys[p]; y < s.h; y += yi[p]) {
                data.push_back(0);
                for (uint32_t x = xs[p]; x < s.w; x += xi[p]) data.push_back(pixel(x, y));
            }
        }
        ChunkBuilder b;
        b.signature().ihdr(s.w, s.h, 8, 0, 1).idat_rows(data).iend();
        Outcome push = push_run(b.bytes(), 5, true);
        ASSERT_TRUE(push.ok) << s.w << "x" << s.h << ": " << push.error;

        size_t i = 0;
        for (int p = 0; p < 7; p++) {
            if ((p == 1 && s.w < 5) || (p == 3 && s.w < 3) || (p == 5 && s.w < 2)) continue;
            const uint32_t pw = (s.w + xi[p] - 1 - xs[p]) / xi[p];
            for (uint32_t y = 0; y < s.h; y++, i++) {
                ASSERT_LT(i, push.calls.size()) << s.w << "x" << s.h << " pass " << p;
                const Call &c = push.calls[i];
                EXPECT_EQ(c.pass, p) << s.w << "x" << s.h << " call " << i;
                EXPECT_EQ(c.row, y) << s.w << "x" << s.h << " pass " << p;
                const bool data_row = y % yi[p] >= ys[p];
                ASSERT_EQ(!c.bytes.empty(), data_row)
                    << s.w << "x" << s.h << " pass " << p << " row " << y;
                if (!data_row) continue;
                const uint32_t src_y = y - (y - ys[p]) % yi[p];
                // Each pass pixel fills its pass cell: columns [k*inc, k*inc + inc).
                for (uint32_t x = 0; x < s.w && x / xi[p] < pw; x++)
                    EXPECT_EQ(c.bytes[x], pixel(xs[p] + x / xi[p] * xi[p], src_y))
                        << s.w << "x" << s.h << " pass " << p << " row " << y << " col " << x;
            }
        }
        EXPECT_EQ(i, push.calls.size()) << s.w << "x" << s.h;
    }
}

// An empty IDAT met at chunk level after the image data (here after a text
// chunk that follows it) is passed over, its CRC consumed and checked.
TEST(PushImageData, EmptyIdatAfterAChunkFollowingTheImage) {
    for (bool bad_crc : {false, true}) {
        ChunkBuilder b;
        b.signature().ihdr(W, H, 8, 0).chunk("IDAT", zlib_compress(filtered_rows(H)));
        b.chunk("tEXt", text_data("k", "v"));
        if (bad_crc)
            b.chunk_bad_crc("IDAT", {});
        else
            b.chunk("IDAT", {});
        b.chunk("tEXt", text_data("after", "it")).iend();
        for (size_t piece : {size_t(1), size_t(5), size_t(1) << 20}) {
            Outcome push = push_run(b.bytes(), piece);
            EXPECT_EQ(push.live, 0);
            if (bad_crc) {
                EXPECT_FALSE(push.ok);
                EXPECT_EQ(push.error, "IDAT: CRC error") << "piece " << piece;
            } else {
                EXPECT_TRUE(push.ok) << "piece " << piece << ": " << push.error;
                EXPECT_TRUE(push.ended);
                EXPECT_EQ(push.calls.size(), size_t(H));
            }
        }
    }
}

// The kept and new bytes must be countable, and the kept bytes plus the
// 256-byte margin must fit 32 bits; either overflow is refused before any
// byte is copied.
TEST(PushInput, SaveBufferSizeArithmeticIsChecked) {
    Harness h;
    dalk_struct *ctx = h.ctx;
    dalk_info *info = h.info;
    const Reporter &rep = h.rep;
    uint8_t piece[64] = {};
    // Pretend a huge tail is kept (no memory behind it: nothing may touch it).
    ctx->push.save_buffer_fill = 0xffffffe0u;
    ctx->push.save_buffer_capacity = 0xffffffe0u;
    EXPECT_TRUE(raises(ctx, [&] { dalk_process_data(ctx, info, piece, sizeof piece); }));
    EXPECT_EQ(rep.errors.back(), "Potential overflow of save_buffer");

    ctx->push.save_buffer_fill = ctx->push.save_buffer_capacity =
        0xfffffef0u;  // + 32 fits, + 256 not
    ctx->push.current_buffer = ctx->push.current_buffer_next = piece;
    ctx->push.current_buffer_fill = 32;
    h.rep.errors.clear();
    EXPECT_TRUE(raises(ctx, [&] { dalk::push_save_input(ctx); }));
    ASSERT_EQ(rep.errors.size(), 1u);
    EXPECT_EQ(rep.errors.back(), "Potential overflow of save_buffer");

    ctx->push.save_buffer_fill = ctx->push.save_buffer_capacity = 0;
    ctx->push.current_buffer = ctx->push.current_buffer_next = nullptr;
    ctx->push.current_buffer_fill = 0;
}

// A large zTXt inflates into a text that grows geometrically: a handful of
// allocations, not one per compression buffer.
TEST(PushText, LargeCompressedTextGrowsGeometrically) {
    std::string text(2 << 20, 'x');
    for (size_t i = 0; i < text.size(); i++) text[i] = char('a' + (i * 7 + i / 13) % 26);
    ChunkBuilder b;
    b.signature()
        .ihdr(W, H, 8, 0)
        .chunk("zTXt", ztxt_data("Big", text))
        .chunk("IDAT", zlib_compress(filtered_rows(H)))
        .iend();
    Harness h;
    dalk_set_progressive_read_fn(
        h.ctx, nullptr, [](dalk_struct *ctx, dalk_info *info) { dalk_read_update_info(ctx, info); },
        nullptr, nullptr);
    ASSERT_TRUE(h.push(b.bytes())) << h.last_error();
    dalk_text_record *t = nullptr;
    int n = 0;
    dalk_get_text(h.ctx, h.info, &t, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::string(t[0].text), text);
    // 256 compression buffers of output; doubling needs about log2(256).
    EXPECT_LT(h.alloc.calls, 60u);
    h.destroy();
    EXPECT_EQ(h.alloc.live, 0);
}
