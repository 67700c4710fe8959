// Push mode against the pull reader on the image data's ends and surplus,
// and row delivery with library de-interlacing checked row by row.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "progressive/push.hpp"
#include "support/support.hpp"

using namespace dalk_test;

namespace {

struct Call {
    uint32_t row;
    int pass;
    std::vector<uint8_t> bytes;  // empty: reported without new data
    bool operator==(const Call &o) const {
        return row == o.row && pass == o.pass && bytes == o.bytes;
    }
};

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<Call> calls;
    bool ended = false;
    int64_t live = 0;  // blocks left after destruction
};

struct PushCtx {
    Outcome *out;
    bool deinterlace;
    uint32_t rowbytes = 0;
    uint8_t *piece = nullptr;  // the piece being fed; released even after an error
};

// True when p points into [b, b + n].
bool inside(const void *p, const uint8_t *b, size_t n) {
    auto *q = static_cast<const uint8_t *>(p);
    return q != nullptr && q >= b && q <= b + n;
}

using setup_fn = void (*)(dalk_struct *);

// Feeds `file` in pieces of `piece` bytes and records every row callback.
// Each piece lives in its own heap block, released right after the call, so
// that a pointer kept into it is caught (and is also checked directly).
Outcome push_run(const std::vector<uint8_t> &file, size_t piece, bool deinterlace = false,
                 setup_fn setup = nullptr) {
    Outcome out;
    Reporter rep;
    Allocator alloc;
    PushCtx pc{&out, deinterlace};
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning,
                                  &alloc, Allocator::malloc_fn, Allocator::free_fn);
    dalk_info *info = dalk_create_info_struct(ctx);
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_progressive_read_fn(
            ctx, &pc,
            [](dalk_struct *ctx, dalk_info *info) {
                auto *pc = static_cast<PushCtx *>(dalk_get_progressive_ptr(ctx));
                if (pc->deinterlace) dalk_set_interlace_handling(ctx);
                dalk_read_update_info(ctx, info);
                pc->rowbytes = dalk_get_rowbytes(ctx, info);
            },
            [](dalk_struct *ctx, uint8_t *row, uint32_t n, int pass) {
                auto *pc = static_cast<PushCtx *>(dalk_get_progressive_ptr(ctx));
                Call c{n, pass, {}};
                if (row) c.bytes.assign(row, row + pc->rowbytes);
                pc->out->calls.push_back(c);
            },
            [](dalk_struct *ctx, dalk_info *) {
                static_cast<PushCtx *>(dalk_get_progressive_ptr(ctx))->out->ended = true;
            });
        if (setup) setup(ctx);
        for (size_t pos = 0; pos < file.size(); pos += piece) {
            size_t n = std::min(piece, file.size() - pos);
            pc.piece = new uint8_t[n];
            std::memcpy(pc.piece, file.data() + pos, n);
            dalk_process_data(ctx, info, pc.piece, uint32_t(n));
            EXPECT_FALSE(inside(ctx->zs.zstream.next_in, pc.piece, n));
            EXPECT_FALSE(inside(ctx->push.current_buffer_next, pc.piece, n));
            EXPECT_FALSE(inside(ctx->push.save_buffer_next, pc.piece, n));
            delete[] pc.piece;
            pc.piece = nullptr;
        }
        out.ok = true;
    }
    delete[] pc.piece;
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    out.error = rep.errors.empty() ? "" : rep.errors.back();
    out.warnings = rep.warnings;
    out.live = alloc.live;
    return out;
}

// The pull reader on the same file: whole image, then the end.
Outcome pull_run(const std::vector<uint8_t> &file, setup_fn setup = nullptr) {
    Outcome out;
    Reporter rep;
    MemSource src(file);
    dalk_struct *ctx =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    std::vector<uint8_t> pixels;
    std::vector<uint8_t *> rows;
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_read_fn(ctx, &src, MemSource::read);
        if (setup) setup(ctx);
        dalk_read_info(ctx, info);
        dalk_set_interlace_handling(ctx);
        dalk_read_update_info(ctx, info);
        uint32_t h = dalk_get_image_height(ctx, info), rb = dalk_get_rowbytes(ctx, info);
        pixels.assign(size_t(h) * rb, 0);
        for (uint32_t y = 0; y < h; y++) rows.push_back(pixels.data() + size_t(y) * rb);
        dalk_read_image(ctx, rows.data());
        dalk_read_end(ctx, nullptr);
        out.ok = true;
        for (uint32_t y = 0; y < h; y++)
            out.calls.push_back({y, 0, std::vector<uint8_t>(rows[y], rows[y] + rb)});
    }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    out.error = rep.errors.empty() ? "" : rep.errors.back();
    out.warnings = rep.warnings;
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &s) {
    for (const auto &x : v)
        if (x == s) return true;
    return false;
}

constexpr uint32_t W = 4, H = 3;

std::vector<uint8_t> filtered_rows(uint32_t h) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; y++) {
        out.push_back(0);
        for (uint32_t x = 0; x < W; x++) out.push_back(uint8_t(y * 40 + x * 3 + 1));
    }
    return out;
}

// An 8-bit grey W x H image whose IDAT data is `z` followed by `tail`, in
// one chunk, or cut at `cut` into two.
std::vector<uint8_t> file_with(const std::vector<uint8_t> &z, const std::vector<uint8_t> &tail,
                               size_t cut = 0, const std::vector<uint8_t> &after = {}) {
    std::vector<uint8_t> all = z;
    all.insert(all.end(), tail.begin(), tail.end());
    ChunkBuilder b;
    b.signature().ihdr(W, H, 8, 0);
    if (cut == 0 || cut >= all.size()) {
        b.chunk("IDAT", all);
    } else {
        b.chunk("IDAT", std::vector<uint8_t>(all.begin(), all.begin() + cut));
        b.chunk("IDAT", std::vector<uint8_t>(all.begin() + cut, all.end()));
    }
    if (!after.empty()) b.chunk("IDAT", after);
    return b.iend().bytes();
}

}  // namespace

// However the stream is split, push mode keeps or refuses an image exactly
// as pull mode does, never reports a row past the image, and warns about
// bytes that follow the end of the zlib stream in its IDAT chunk.
TEST(PushAudit, ImageDataEndsAndSurplusAsInPullMode) {
    const auto z = zlib_compress(filtered_rows(H));
    auto cut_short = z;
    cut_short.resize(z.size() - 6);
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        bool ok;
        const char *pull_message;  // the error, or a warning when ok
        const char *push_message;
    };
    const Case cases[] = {
        {"one row short", file_with(zlib_compress(filtered_rows(H - 1)), {}), false,
         "Not enough image data", "Not enough image data"},
        // Exactly one row too many: the full row at the stream's end is not
        // a row of the image.
        {"one row more", file_with(zlib_compress(filtered_rows(H + 1)), {}), true,
         "Extra compressed data.", nullptr},
        {"bytes after the stream", file_with(z, std::vector<uint8_t>(10, 0xee)), true,
         "Extra compression data", "Extra compression data"},
        {"bytes after the stream, next chunk",
         file_with(z, std::vector<uint8_t>(10, 0xee), z.size() - 2), true, "Extra compression data",
         "Extra compression data"},
        {"image data in an IDAT after the stream", file_with(z, {}, 0, {1, 2, 3}), false,
         "Too many IDAT's found", "Too many IDAT's found"},
        {"stream cut short", file_with(cut_short, {}), false, "Not enough image data",
         "Not enough image data"},
    };
    for (const Case &c : cases) {
        Outcome pull = pull_run(c.file);
        EXPECT_EQ(pull.ok, c.ok) << c.what << ": " << pull.error;
        if (c.ok) {
            EXPECT_TRUE(has(pull.warnings, c.pull_message)) << c.what;
        } else {
            EXPECT_EQ(pull.error, c.pull_message) << c.what;
        }
        for (size_t piece : {size_t(1), size_t(3), size_t(7), size_t(1) << 20}) {
            Outcome push = push_run(c.file, piece);
            EXPECT_EQ(push.live, 0) << c.what;
            EXPECT_EQ(push.ok, c.ok) << c.what << " piece " << piece << ": " << push.error;
            for (const Call &call : push.calls) EXPECT_LT(call.row, H) << c.what;
            if (c.ok) {
                EXPECT_TRUE(push.ended) << c.what;
                EXPECT_EQ(push.calls, pull.calls) << c.what << " piece " << piece;
                if (c.push_message) {
                    EXPECT_TRUE(has(push.warnings, c.push_message)) << c.what << " piece " << piece;
                }
            } else {
                EXPECT_EQ(push.error, c.push_message) << c.what << " piece " << piece;
            }
        }
    }
}

// An interlaced image with surplus data must not be reported a row of a
// pass past the last one.
TEST(PushAudit, InterlacedSurplusRowIsNotDelivered) {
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
TEST(PushAudit, DeinterlacedDeliveryRowByRow) {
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

namespace {

std::vector<uint8_t> text_data(const std::string &key, const std::string &text) {
    std::vector<uint8_t> d;
    put_str(d, key, true);
    put_str(d, text);
    return d;
}

std::vector<uint8_t> ztxt_data(const std::string &key, const std::string &text) {
    std::vector<uint8_t> d;
    put_str(d, key, true);
    d.push_back(0);
    const auto z = zlib_compress(std::vector<uint8_t>(text.begin(), text.end()));
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

void keep_unknown(dalk_struct *ctx) {
    dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_IF_SAFE, nullptr, 0);
}

}  // namespace

// Every kind of chunk has its CRC checked in push mode, under the same
// policy and with the same messages as in pull mode.
TEST(PushAudit, EveryChunkKindHasItsCrcChecked) {
    const auto z = zlib_compress(filtered_rows(H));
    const std::vector<uint8_t> gama = {0, 0, 0xb1, 0x8f};
    enum Where { kBefore, kData, kAfter, kEnd };
    struct Case {
        const char *type;
        std::vector<uint8_t> data;
        Where where;
        const char *message;  // warning "<type>: CRC error", or the error
        bool fatal;
    };
    const Case cases[] = {
        {"gAMA", gama, kBefore, "gAMA: CRC error", false},
        {"tEXt", text_data("k", "v"), kBefore, "tEXt: CRC error", false},
        {"zTXt", ztxt_data("k", "after"), kAfter, "zTXt: CRC error", false},
        {"prVt", {1, 2, 3}, kBefore, "prVt: CRC error", false},
        {"prVt", {1, 2, 3}, kAfter, "prVt: CRC error", false},
        {"IDAT", z, kData, "IDAT: CRC error", true},
        {"IEND", {}, kEnd, "IEND: CRC error", true},
    };
    for (const Case &c : cases) {
        ChunkBuilder b;
        b.signature().ihdr(W, H, 8, 0);
        auto put = [&](Where w) {
            if (c.where == w)
                b.chunk_bad_crc(c.type, c.data);
            else if (w == kData)
                b.chunk("IDAT", z);
        };
        put(kBefore);
        put(kData);
        put(kAfter);
        if (c.where == kEnd)
            b.chunk_bad_crc("IEND", {});
        else
            b.iend();
        Outcome pull = pull_run(b.bytes(), keep_unknown);
        for (size_t piece : {size_t(1), size_t(1) << 20}) {
            Outcome push = push_run(b.bytes(), piece, false, keep_unknown);
            EXPECT_EQ(push.live, 0);
            EXPECT_EQ(push.ok, !c.fatal) << c.type << " piece " << piece << ": " << push.error;
            EXPECT_EQ(push.ok, pull.ok) << c.type;
            if (c.fatal) {
                EXPECT_EQ(push.error, c.message) << c.type << " piece " << piece;
                EXPECT_EQ(pull.error, c.message) << c.type;
            } else {
                EXPECT_TRUE(has(push.warnings, c.message)) << c.type << " piece " << piece;
                EXPECT_TRUE(has(pull.warnings, c.message)) << c.type;
                EXPECT_EQ(push.calls, pull.calls) << c.type;
            }
        }
    }
}

// An empty IDAT met at chunk level after the image data (here after a text
// chunk that follows it) is passed over, its CRC consumed and checked.
TEST(PushAudit, EmptyIdatAfterAChunkFollowingTheImage) {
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

// Filter method 64 (intrapixel differencing, MNG only): without a PNG
// signature both modes deliver the same, restored pixels; after a PNG
// signature both refuse it.
TEST(PushAudit, IntrapixelFilterMethodSameInBothModes) {
    // 3 x 2 RGB; stored red and blue are differences from green.
    const uint8_t pixels[2][9] = {{200, 100, 50, 10, 20, 30, 0, 255, 128},
                                  {1, 2, 3, 250, 5, 9, 77, 77, 77}};
    std::vector<uint8_t> rows;
    for (const auto &r : pixels) {
        rows.push_back(0);
        for (int x = 0; x < 3; x++) {
            rows.push_back(uint8_t(r[3 * x] - r[3 * x + 1]));
            rows.push_back(r[3 * x + 1]);
            rows.push_back(uint8_t(r[3 * x + 2] - r[3 * x + 1]));
        }
    }
    ChunkBuilder mng, png;
    mng.ihdr(3, 2, 8, 2, 0, 0, 64).idat_rows(rows).iend();
    png.signature().ihdr(3, 2, 8, 2, 0, 0, 64).idat_rows(rows).iend();
    auto permit = [](dalk_struct *ctx) { dalk_permit_mng_features(ctx, DALK_MNG_ALLOW_FILTER_64); };
    auto permit_no_sig = [](dalk_struct *ctx) {
        dalk_permit_mng_features(ctx, DALK_MNG_ALLOW_FILTER_64);
        dalk_set_sig_bytes(ctx, 8);
    };

    Outcome pull = pull_run(mng.bytes(), permit_no_sig);
    ASSERT_TRUE(pull.ok) << pull.error;
    ASSERT_EQ(pull.calls.size(), 2u);
    for (int y = 0; y < 2; y++)
        EXPECT_EQ(pull.calls[y].bytes, std::vector<uint8_t>(pixels[y], pixels[y] + 9));
    Outcome pull_png = pull_run(png.bytes(), permit);
    EXPECT_EQ(pull_png.error, "Unknown filter method in IHDR");

    for (size_t piece : {size_t(1), size_t(1) << 20}) {
        Outcome push = push_run(mng.bytes(), piece, false, permit_no_sig);
        ASSERT_TRUE(push.ok) << push.error;
        EXPECT_EQ(push.calls, pull.calls);
        Outcome push_png = push_run(png.bytes(), piece, false, permit);
        EXPECT_FALSE(push_png.ok);
        EXPECT_EQ(push_png.error, pull_png.error) << "piece " << piece;
    }
}

// A palette image whose PLTE the keep list sent down the unknown path has no
// palette: expanded in push mode it reads as black, as in pull mode.
TEST(PushAudit, PaletteTakenByTheKeepListReadsAsBlack) {
    ChunkBuilder b;
    b.signature().ihdr(2, 1, 8, 3).chunk("PLTE", {9, 9, 9, 8, 8, 8}).idat_rows({0, 1, 200}).iend();
    auto setup = [](dalk_struct *ctx) {
        static const uint8_t plte[5] = {'P', 'L', 'T', 'E', 0};
        dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, plte, 1);
        dalk_set_expand(ctx);
    };
    Outcome pull = pull_run(b.bytes(), setup);
    ASSERT_TRUE(pull.ok) << pull.error;
    ASSERT_EQ(pull.calls.size(), 1u);
    EXPECT_EQ(pull.calls[0].bytes, std::vector<uint8_t>(6, 0));
    for (size_t piece : {size_t(1), size_t(1) << 20}) {
        Outcome push = push_run(b.bytes(), piece, false, setup);
        ASSERT_TRUE(push.ok) << push.error;
        EXPECT_EQ(push.calls, pull.calls);
        EXPECT_EQ(push.live, 0);
    }
}

// The kept and new bytes must be countable, and the kept bytes plus the
// 256-byte margin must fit 32 bits; either overflow is refused before any
// byte is copied.
TEST(PushAudit, SaveBufferSizeArithmeticIsChecked) {
    Reporter rep;
    dalk_struct *ctx =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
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
    rep.errors.clear();
    EXPECT_TRUE(raises(ctx, [&] { dalk::push_save_input(ctx); }));
    ASSERT_EQ(rep.errors.size(), 1u);
    EXPECT_EQ(rep.errors.back(), "Potential overflow of save_buffer");

    ctx->push.save_buffer_fill = ctx->push.save_buffer_capacity = 0;
    ctx->push.current_buffer = ctx->push.current_buffer_next = nullptr;
    ctx->push.current_buffer_fill = 0;
    dalk_destroy_read_struct(&ctx, &info, nullptr);
}

// A large zTXt inflates into a text that grows geometrically: a handful of
// allocations, not one per compression buffer.
TEST(PushAudit, LargeCompressedTextGrowsGeometrically) {
    std::string text(2 << 20, 'x');
    for (size_t i = 0; i < text.size(); i++) text[i] = char('a' + (i * 7 + i / 13) % 26);
    ChunkBuilder b;
    b.signature()
        .ihdr(W, H, 8, 0)
        .chunk("zTXt", ztxt_data("Big", text))
        .chunk("IDAT", zlib_compress(filtered_rows(H)))
        .iend();
    Reporter rep;
    Allocator alloc;
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning,
                                  &alloc, Allocator::malloc_fn, Allocator::free_fn);
    dalk_info *info = dalk_create_info_struct(ctx);
    std::vector<uint8_t> file = b.bytes();
    ASSERT_FALSE(raises(ctx, [&] {
        dalk_set_progressive_read_fn(
            ctx, nullptr,
            [](dalk_struct *ctx, dalk_info *info) { dalk_read_update_info(ctx, info); }, nullptr,
            nullptr);
        dalk_process_data(ctx, info, file.data(), uint32_t(file.size()));
    })) << rep.errors.back();
    dalk_text_record *t = nullptr;
    int n = 0;
    dalk_get_text(ctx, info, &t, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::string(t[0].text), text);
    // 256 compression buffers of output; doubling needs about log2(256).
    EXPECT_LT(alloc.calls, 60u);
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    EXPECT_EQ(alloc.live, 0);
}
