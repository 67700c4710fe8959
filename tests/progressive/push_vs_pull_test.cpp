// Push mode must deliver exactly what pull mode reads: the same rows, the
// same chunk data and the same errors, however the stream is split.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "push_trace.hpp"
#include "support/harness.hpp"
#include "support/support.hpp"

using namespace dalk_test;
using namespace push_trace;

namespace {

// Transformation chains applied identically in both modes.
using chain_fn = void (*)(dalk_struct *, dalk_info *);

void chain_none(dalk_struct *, dalk_info *) {}
void chain_rgba8(dalk_struct *ctx, dalk_info *info) {
    dalk_set_expand(ctx);
    dalk_set_strip_16(ctx);
    dalk_set_gray_to_rgb(ctx);
    if (!(dalk_get_color_type(ctx, info) & DALK_COLOR_MASK_ALPHA) &&
        !dalk_get_valid(ctx, info, DALK_VALID_tRNS))
        dalk_set_filler(ctx, 0xff, DALK_FILLER_TRAILING);
}
void chain_bgr_swap(dalk_struct *ctx, dalk_info *) {
    dalk_set_bgr(ctx);
    dalk_set_swap(ctx);
    dalk_set_swap_alpha(ctx);
    dalk_set_packing(ctx);
}

struct Chain {
    const char *name;
    chain_fn apply;
};
const Chain chains[] = {{"none", chain_none}, {"rgba8", chain_rgba8}, {"bgr_swap", chain_bgr_swap}};

// What one decode produced.
struct Decoded {
    std::string error;
    uint32_t width = 0, height = 0, rowbytes = 0;
    int color_type = -1, bit_depth = -1;
    std::vector<uint8_t> pixels;  // height * rowbytes
    std::vector<std::string> texts;
    std::vector<std::pair<uint32_t, int>> row_calls;  // push: (row, pass) of rows with data
    bool operator==(const Decoded &o) const {
        return error == o.error && width == o.width && height == o.height &&
               rowbytes == o.rowbytes && color_type == o.color_type && bit_depth == o.bit_depth &&
               pixels == o.pixels && texts == o.texts;
    }
};

void collect_texts(dalk_struct *ctx, dalk_info *info, std::vector<std::string> &out) {
    dalk_text_record *text = nullptr;
    int n = 0;
    dalk_get_text(ctx, info, &text, &n);
    for (int i = 0; i < n; i++) out.push_back(std::string(text[i].key) + "=" + text[i].text);
}

Decoded pull_decode(const std::vector<uint8_t> &file, const Chain &chain, bool deinterlace) {
    Decoded d;
    Harness h;
    h.read_from(file);
    // d lives outside the recovery point's frame: what was read before an
    // error stays in it, and is compared too.
    const bool ok = h.run([&] {
        dalk_struct *ctx = h.ctx;
        dalk_info *info = h.info;
        dalk_read_info(ctx, info);
        chain.apply(ctx, info);
        int passes = 1;
        if (deinterlace) passes = dalk_set_interlace_handling(ctx);
        dalk_read_update_info(ctx, info);
        d.width = dalk_get_image_width(ctx, info);
        d.height = dalk_get_image_height(ctx, info);
        d.rowbytes = dalk_get_rowbytes(ctx, info);
        d.color_type = dalk_get_color_type(ctx, info);
        d.bit_depth = dalk_get_bit_depth(ctx, info);
        d.pixels.assign(size_t(d.height) * d.rowbytes, 0);
        if (deinterlace || !dalk_get_interlace_type(ctx, info)) {
            for (int p = 0; p < passes; p++)
                for (uint32_t y = 0; y < d.height; y++)
                    dalk_read_row(ctx, d.pixels.data() + size_t(y) * d.rowbytes, nullptr);
        }
        dalk_read_end(ctx, info);
        collect_texts(ctx, info, d.texts);
    });
    if (!ok) d.error = h.rep.errors.empty() ? "?" : h.rep.errors.back();
    return d;
}

struct PushState {
    Decoded *d;
    const Chain *chain;
    bool deinterlace;
    bool ended = false;
    bool interlaced = false;
};

void push_info(dalk_struct *ctx, dalk_info *info) {
    auto *st = static_cast<PushState *>(dalk_get_progressive_ptr(ctx));
    st->chain->apply(ctx, info);
    if (st->deinterlace) dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    st->interlaced = dalk_get_interlace_type(ctx, info) != 0;
    Decoded &d = *st->d;
    d.width = dalk_get_image_width(ctx, info);
    d.height = dalk_get_image_height(ctx, info);
    d.rowbytes = dalk_get_rowbytes(ctx, info);
    d.color_type = dalk_get_color_type(ctx, info);
    d.bit_depth = dalk_get_bit_depth(ctx, info);
    d.pixels.assign(size_t(d.height) * d.rowbytes, 0);
}

void push_row(dalk_struct *ctx, uint8_t *row, uint32_t row_number, int pass) {
    auto *st = static_cast<PushState *>(dalk_get_progressive_ptr(ctx));
    Decoded &d = *st->d;
    if (row) d.row_calls.emplace_back(row_number, pass);
    // Pass rows of an interlaced image are the caller's to reassemble.
    if (st->interlaced && !st->deinterlace) return;
    ASSERT_LT(row_number, d.height);
    dalk_progressive_combine_row(ctx, d.pixels.data() + size_t(row_number) * d.rowbytes, row);
}

void push_end(dalk_struct *ctx, dalk_info *info) {
    auto *st = static_cast<PushState *>(dalk_get_progressive_ptr(ctx));
    st->ended = true;
    collect_texts(ctx, info, st->d->texts);
}

// Feeds `file` in pieces whose sizes come from `next_size`.
template <typename NextSize>
Decoded push_decode(const std::vector<uint8_t> &file, const Chain &chain, bool deinterlace,
                    NextSize next_size, bool *ended = nullptr) {
    Decoded d;
    Harness h;
    PushState st{&d, &chain, deinterlace};
    h.input = file;  // the library may not keep pointers into it
    const bool ok = h.run([&] {
        dalk_set_progressive_read_fn(h.ctx, &st, push_info, push_row, push_end);
        size_t pos = 0;
        while (pos < h.input.size()) {
            size_t n = std::min(next_size(), h.input.size() - pos);
            dalk_process_data(h.ctx, h.info, h.input.data() + pos, uint32_t(n));
            pos += n;
        }
    });
    if (!ok)
        d.error = h.rep.errors.empty() ? "?" : h.rep.errors.back();
    else if (ended)
        *ended = st.ended;
    return d;
}

std::string describe(const Decoded &d) {
    return "error='" + d.error + "' " + std::to_string(d.width) + "x" + std::to_string(d.height) +
           " rowbytes=" + std::to_string(d.rowbytes) + " texts=" + std::to_string(d.texts.size());
}

}  // namespace

// Every image, every split pattern, with and without de-interlacing, and a
// few transformation chains: identical results.
TEST(PushVsPull, SameRowsChunksAndErrorsForEverySplit) {
    DALK_REQUIRE_SUITE();
    for (const auto &img : suite_images()) {
        std::vector<uint8_t> file = suite_file(img.name);
        ASSERT_FALSE(file.empty()) << img.name;
        for (const Chain &chain : chains) {
            for (bool deinterlace : {true, false}) {
                // Without de-interlacing the caller gets pass rows; only
                // compare whole images for non-interlaced files then.
                Decoded pull = pull_decode(file, chain, deinterlace);
                std::mt19937 rng(1234);
                struct Split {
                    const char *name;
                    std::function<size_t()> next;
                };
                const Split splits[] = {
                    {"1", [] { return size_t(1); }},
                    {"2", [] { return size_t(2); }},
                    {"7", [] { return size_t(7); }},
                    {"4096", [] { return size_t(4096); }},
                    {"random", [&rng] { return size_t(rng() % 300 + 1); }},
                    {"whole", [] { return size_t(1) << 30; }},
                };
                for (const Split &split : splits) {
                    Decoded push = push_decode(file, chain, deinterlace, split.next);
                    if (!deinterlace && img.interlace && pull.error.empty()) {
                        EXPECT_EQ(push.error, pull.error) << img.name;
                        continue;
                    }
                    EXPECT_TRUE(push == pull)
                        << img.name << " chain=" << chain.name << " deinterlace=" << deinterlace
                        << " split=" << split.name << "\n pull: " << describe(pull)
                        << "\n push: " << describe(push);
                }
            }
        }
    }
}

// Without de-interlacing push mode reports each pass's rows with their pass
// row numbers, skipping empty passes, exactly as the pull reader reads them.
TEST(PushVsPull, PassRowsAndNumbersWithoutDeinterlacing) {
    DALK_REQUIRE_SUITE();
    for (const char *name : {"basi0g08", "s01i3p01", "s03i3p01", "s05i3p02", "s09i3p02"}) {
        std::vector<uint8_t> file = suite_file(name);
        Decoded push = push_decode(file, chains[0], false, [] { return size_t(3); });
        ASSERT_EQ(push.error, "") << name;
        uint32_t w = push.width, h = push.height;
        std::vector<std::pair<uint32_t, int>> expected;
        for (int p = 0; p < 7; p++) {
            uint32_t pw = (w + dalk_pass_inc[p] - 1 - dalk_pass_start[p]) / dalk_pass_inc[p];
            uint32_t ph = (h + dalk_pass_yinc[p] - 1 - dalk_pass_ystart[p]) / dalk_pass_yinc[p];
            // Passes 1, 3 and 5 are skipped for images narrower than 5, 3, 2.
            if ((p == 1 && w < 5) || (p == 3 && w < 3) || (p == 5 && w < 2)) continue;
            if (pw == 0 || ph == 0) continue;
            for (uint32_t y = 0; y < ph; y++) expected.emplace_back(y, p);
        }
        EXPECT_EQ(push.row_calls, expected) << name;
    }
}

// With de-interlacing every pass reports `height` rows for images at least
// 5 x 5, and a 3-row plain image reports rows 0, 1, 2 of pass 0.
TEST(PushVsPull, DeinterlacedDeliveryCounts) {
    DALK_REQUIRE_SUITE();
    for (const char *name : {"basi0g08", "s05i3p02", "s03n3p01"}) {
        Harness s;
        s.record_pushed_rows();
        s.before_rows = [](dalk_struct *ctx, dalk_info *) { dalk_set_interlace_handling(ctx); };
        ASSERT_TRUE(s.push(suite_file(name))) << s.last_error();
        const uint32_t h = dalk_get_image_height(s.ctx, s.info);
        const bool interlaced = dalk_get_interlace_type(s.ctx, s.info) != 0;
        std::vector<int> per_pass(7, 0);
        for (const PushedRow &r : s.pushed) per_pass.at(r.pass)++;
        if (interlaced) {
            for (int p = 0; p < 7; p++) EXPECT_EQ(per_pass[p], int(h)) << name << " pass " << p;
        } else {
            EXPECT_EQ(per_pass[0], int(h)) << name;
        }
    }
}

// Feeds a truncated stream; returns the blocks still live after destruction
// and whether the end callback ran.
int64_t push_truncated(const std::vector<uint8_t> &cut, bool *ended) {
    Decoded d;
    PushState st{&d, &chains[1], true};
    Harness h;
    dalk_set_progressive_read_fn(h.ctx, &st, push_info, push_row, push_end);
    h.push(cut);
    *ended = st.ended;
    h.destroy();
    return h.alloc.live;
}

// Stopping anywhere leaves a context that is either waiting or failed, and
// destroying it there releases everything.
TEST(PushVsPull, EveryTruncationEndsCleanly) {
    DALK_REQUIRE_SUITE();
    for (const auto &img : suite_images()) {
        std::vector<uint8_t> file = suite_file(img.name);
        for (size_t len = 0; len < file.size(); len++) {
            bool ended = false;
            int64_t live = push_truncated({file.begin(), file.begin() + len}, &ended);
            ASSERT_EQ(live, 0) << img.name << " cut at " << len;
            ASSERT_FALSE(ended) << img.name << " cut at " << len;
        }
    }
}

// However the stream is split, push mode keeps or refuses an image exactly
// as pull mode does, never reports a row past the image, and warns about
// bytes that follow the end of the zlib stream in its IDAT chunk.
TEST(PushVsPull, ImageDataEndsAndSurplus) {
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

// Every kind of chunk has its CRC checked in push mode, under the same
// policy and with the same messages as in pull mode.
TEST(PushVsPull, EveryChunkKindHasItsCrcChecked) {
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

// Filter method 64 (intrapixel differencing, MNG only): without a PNG
// signature both modes deliver the same, restored pixels; after a PNG
// signature both refuse it.
TEST(PushVsPull, IntrapixelFilterMethod) {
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
TEST(PushVsPull, PaletteTakenByTheKeepListReadsAsBlack) {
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
