// Calls in the wrong order, on the wrong kind of context or with missing
// pieces: each ends in an error through the recovery point or a warned
// no-op, and the caller's buffers hold exactly what was announced.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hardening_fixture.hpp"

namespace dalk_test::hardening {
namespace {

constexpr const char *late_request = "Transformation request after the rows were prepared, ignored";

// A reading context on a byte stream, with the reporters recorded.
struct Reader {
    Reporter rep;
    Bytes file;
    MemSource src;
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr;
    explicit Reader(const Bytes &bytes) : file(bytes), src(file) {
        ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                      Reporter::warning);
        info = dalk_create_info_struct(ctx);
        dalk_set_read_fn(ctx, &src, MemSource::read);
    }
    ~Reader() { dalk_destroy_read_struct(&ctx, &info, nullptr); }
    std::string last_error() const { return rep.errors.empty() ? "" : rep.errors.back(); }
};

// A row of `size` bytes followed by guard bytes that must stay untouched.
struct GuardedRow {
    static constexpr size_t guard = 64;
    std::vector<uint8_t> bytes;
    size_t size;
    explicit GuardedRow(size_t n) : bytes(n + guard, 0xa5), size(n) {}
    uint8_t *data() { return bytes.data(); }
    bool intact() const {
        for (size_t i = size; i < bytes.size(); i++)
            if (bytes[i] != 0xa5) return false;
        return true;
    }
};

// 16 x 16 grey, 4 bits, the image of the reported overflow.
Bytes gray4() {
    Bytes rows;
    for (int y = 0; y < 16; y++) {
        rows.push_back(0);
        for (int x = 0; x < 8; x++) rows.push_back(uint8_t(y * 16 + x * 2 + 1));
    }
    ChunkBuilder b;
    b.signature().ihdr(16, 16, 4, 0).idat_rows(rows).iend();
    return b.bytes();
}

Bytes interlaced_rgb() {
    Bytes rows;
    // Adam7 passes of a 9 x 9 RGB image, every pass row unfiltered.
    const uint32_t w = 9, h = 9;
    const int xs[7] = {0, 4, 0, 2, 0, 1, 0}, xi[7] = {8, 8, 4, 4, 2, 2, 1};
    const int ys[7] = {0, 0, 4, 0, 2, 0, 1}, yi[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; p++) {
        const uint32_t cols = (w - xs[p] + xi[p] - 1) / xi[p];
        for (uint32_t y = ys[p]; y < h; y += yi[p]) {
            rows.push_back(0);
            for (uint32_t i = 0; i < cols * 3; i++) rows.push_back(uint8_t(p * 40 + y + i));
        }
    }
    ChunkBuilder b;
    b.signature().ihdr(w, h, 8, 2, 1).idat_rows(rows).iend();
    return b.bytes();
}

// The reported fault: grey 4-bit, rows prepared, then expansion to 8-bit
// RGB requested and a row read into a buffer of the announced size. The
// request is ignored with a warning; the row is the announced 8 bytes of
// packed grey, nothing past it is written.
TEST(CallOrder, RequestAfterRowsPreparedIsIgnored) {
    DALK_REQUIRE_SUITE();
    Reader r(suite_file("basn0g04"));
    uint32_t announced = 0;
    GuardedRow row(0);
    std::vector<uint8_t> first, expected;
    ASSERT_FALSE(raises(r.ctx, [&] {
        dalk_read_info(r.ctx, r.info);
        dalk_read_update_info(r.ctx, r.info);
        announced = dalk_get_rowbytes(r.ctx, r.info);
        dalk_set_expand(r.ctx);
        dalk_set_gray_to_rgb(r.ctx);
        row = GuardedRow(announced);
        dalk_read_row(r.ctx, row.data(), nullptr);
    })) << r.last_error();
    EXPECT_EQ(announced, 16u);
    EXPECT_TRUE(row.intact());
    EXPECT_TRUE(r.rep.has_warning(late_request));
    EXPECT_EQ(dalk_get_rowbytes(r.ctx, r.info), announced);
    EXPECT_EQ(dalk_get_channels(r.ctx, r.info), 1);
    // The same row as read without the late requests.
    Reader plain(suite_file("basn0g04"));
    GuardedRow ref(announced);
    ASSERT_FALSE(raises(plain.ctx, [&] {
        dalk_read_info(plain.ctx, plain.info);
        dalk_read_update_info(plain.ctx, plain.info);
        dalk_read_row(plain.ctx, ref.data(), nullptr);
    }));
    EXPECT_TRUE(std::equal(ref.bytes.begin(), ref.bytes.begin() + announced, row.bytes.begin()));
}

// Every request, made after the rows were prepared (by each of the three
// ways of preparing them), is ignored with one warning: the rows read are
// those of a read without it, and no byte past them is written.
TEST(CallOrder, EveryLateRequestIsIgnoredAndRowsStayAsAnnounced) {
    dalk_color16 bg = {0, 100, 200, 300, 400};
    dalk_sig_bits sb = {3, 3, 3, 3, 3};
    dalk_palette_entry pal[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    const std::vector<std::pair<const char *, std::function<void(dalk_struct *)>>> requests = {
        {"expand", [](dalk_struct *c) { dalk_set_expand(c); }},
        {"palette to RGB", [](dalk_struct *c) { dalk_set_palette_to_rgb(c); }},
        {"grey to RGB", [](dalk_struct *c) { dalk_set_gray_to_rgb(c); }},
        {"strip 16", [](dalk_struct *c) { dalk_set_strip_16(c); }},
        {"strip alpha", [](dalk_struct *c) { dalk_set_strip_alpha(c); }},
        {"packing", [](dalk_struct *c) { dalk_set_packing(c); }},
        {"packswap", [](dalk_struct *c) { dalk_set_packswap(c); }},
        {"swap", [](dalk_struct *c) { dalk_set_swap(c); }},
        {"BGR", [](dalk_struct *c) { dalk_set_bgr(c); }},
        {"swap alpha", [](dalk_struct *c) { dalk_set_swap_alpha(c); }},
        {"invert alpha", [](dalk_struct *c) { dalk_set_invert_alpha(c); }},
        {"invert mono", [](dalk_struct *c) { dalk_set_invert_mono(c); }},
        {"filler", [](dalk_struct *c) { dalk_set_filler(c, 0xff, DALK_FILLER_TRAILING); }},
        {"add alpha", [](dalk_struct *c) { dalk_set_add_alpha(c, 0xff, DALK_FILLER_LEADING); }},
        {"shift", [&](dalk_struct *c) { dalk_set_shift(c, &sb); }},
        {"gamma", [](dalk_struct *c) { dalk_set_gamma(c, 2.2, 0.3); }},
        {"background", [&](dalk_struct *c) { dalk_set_background(c, &bg, 1, 0, 1.0); }},
        {"RGB to grey", [](dalk_struct *c) { dalk_set_rgb_to_gray(c, 1, -1, -1); }},
        {"dither", [&](dalk_struct *c) { dalk_set_dither(c, pal, 4, 2, nullptr, 1); }},
        {"user transform depth",
         [](dalk_struct *c) { dalk_set_user_transform_info(c, nullptr, 16, 4); }},
        {"user transform", [](dalk_struct *c) {
             dalk_set_read_user_transform_fn(c, [](dalk_struct *, dalk_row_info *ri, uint8_t *row) {
                 std::memset(row, 0x5a, ri->rowbytes);
             });
         }}};
    const struct {
        const char *what;
        void (*prepare)(dalk_struct *, dalk_info *, uint8_t *);
    } ways[] = {
        {"after dalk_read_update_info",
         [](dalk_struct *c, dalk_info *i, uint8_t *) { dalk_read_update_info(c, i); }},
        {"after dalk_start_read_image",
         [](dalk_struct *c, dalk_info *, uint8_t *) { dalk_start_read_image(c); }},
        {"after the first row",
         [](dalk_struct *c, dalk_info *i, uint8_t *row) {
             dalk_read_update_info(c, i);
             dalk_read_row(c, row, nullptr);
         }},
    };
    const Bytes file = gray4();
    for (const auto &way : ways) {
        // Reference: the same calls without the request.
        std::vector<uint8_t> ref;
        {
            Reader r(file);
            GuardedRow row(64);
            ASSERT_FALSE(raises(r.ctx, [&] {
                dalk_read_info(r.ctx, r.info);
                way.prepare(r.ctx, r.info, row.data());
                dalk_read_row(r.ctx, row.data(), nullptr);
            })) << r.last_error();
            ref.assign(row.bytes.begin(), row.bytes.begin() + 8);
        }
        for (const auto &[name, req] : requests) {
            const std::string what = std::string(name) + " " + way.what;
            Reader r(file);
            GuardedRow row(8);  // the announced size of a 16-pixel 4-bit row
            ASSERT_FALSE(raises(r.ctx,
                                [&] {
                                    dalk_read_info(r.ctx, r.info);
                                    way.prepare(r.ctx, r.info, row.data());
                                    req(r.ctx);
                                    dalk_read_row(r.ctx, row.data(), nullptr);
                                }))
                << what << ": " << r.last_error();
            EXPECT_TRUE(row.intact()) << what;
            EXPECT_TRUE(std::equal(ref.begin(), ref.end(), row.bytes.begin())) << what;
            EXPECT_EQ(std::count(r.rep.warnings.begin(), r.rep.warnings.end(), late_request), 1)
                << what;
        }
    }
}

// Library de-interlacing asked for late: refused with the warning, the
// count of passes still true (7); without it the rows come pass by pass.
// dalk_read_image, which de-interlaces itself, still reads such an image
// whole as long as no row was read.
TEST(CallOrder, LateInterlaceHandling) {
    const Bytes file = interlaced_rgb();
    {
        Reader r(file);
        int passes = 0;
        ASSERT_FALSE(raises(r.ctx, [&] {
            dalk_read_info(r.ctx, r.info);
            dalk_read_update_info(r.ctx, r.info);
            passes = dalk_set_interlace_handling(r.ctx);
        }));
        EXPECT_EQ(passes, 7);
        EXPECT_TRUE(r.rep.has_warning(late_request));
    }
    std::vector<std::vector<uint8_t>> whole(9, std::vector<uint8_t>(27)), late = whole;
    for (bool early : {true, false}) {
        Reader r(file);
        auto &rows = early ? whole : late;
        uint8_t *ptrs[9];
        for (int i = 0; i < 9; i++) ptrs[i] = rows[i].data();
        ASSERT_FALSE(raises(r.ctx, [&] {
            dalk_read_info(r.ctx, r.info);
            if (early) dalk_set_interlace_handling(r.ctx);
            dalk_read_update_info(r.ctx, r.info);
            dalk_read_image(r.ctx, ptrs);
            dalk_read_end(r.ctx, nullptr);
        })) << r.last_error();
    }
    EXPECT_EQ(whole, late);
    // Once pass rows were read, the image cannot be read whole any more.
    Reader r(file);
    std::vector<uint8_t> row(27);
    uint8_t *ptrs[9];
    for (auto &p : ptrs) p = row.data();
    EXPECT_TRUE(raises(r.ctx, [&] {
        dalk_read_info(r.ctx, r.info);
        dalk_read_update_info(r.ctx, r.info);
        dalk_read_row(r.ctx, row.data(), nullptr);
        dalk_read_image(r.ctx, ptrs);
    }));
    EXPECT_EQ(r.last_error(), "dalk_read_image called after rows were read pass by pass");
}

// Calls out of their time end in an error that names what happened (or, for
// a second dalk_read_update_info, the warned no-op it always was).
TEST(CallOrder, CallsOutOfTheirTimeSayWhatHappened) {
    const Bytes file = gray4();
    uint8_t row[8];
    uint8_t *rows[16];
    for (auto &p : rows) p = row;
    const struct {
        const char *what;
        std::function<void(dalk_struct *, dalk_info *)> calls;
        const char *error;  // null: no error
        const char *warning;
    } cases[] = {
        {"row before dalk_read_info",
         [&](dalk_struct *c, dalk_info *) { dalk_read_row(c, row, nullptr); },
         "Invalid attempt to read row data", nullptr},
        {"image before dalk_read_info",
         [&](dalk_struct *c, dalk_info *) { dalk_read_image(c, rows); },
         "dalk_read_image called before dalk_read_info", nullptr},
        {"update before dalk_read_info",
         [](dalk_struct *c, dalk_info *i) { dalk_read_update_info(c, i); },
         "dalk_read_update_info called before dalk_read_info", nullptr},
        {"start before dalk_read_info",
         [](dalk_struct *c, dalk_info *) { dalk_start_read_image(c); },
         "dalk_start_read_image called before dalk_read_info", nullptr},
        {"end before dalk_read_info", [](dalk_struct *c, dalk_info *i) { dalk_read_end(c, i); },
         "dalk_read_end called before dalk_read_info", nullptr},
        {"second dalk_read_info",
         [](dalk_struct *c, dalk_info *i) {
             dalk_read_info(c, i);
             dalk_read_info(c, i);
         },
         "dalk_read_info called again after the header was read", nullptr},
        {"second dalk_read_end",
         [&](dalk_struct *c, dalk_info *i) {
             dalk_read_info(c, i);
             dalk_read_image(c, rows);
             dalk_read_end(c, i);
             dalk_read_end(c, i);
         },
         "dalk_read_end called after the end of the file was read", nullptr},
        {"row after the last",
         [&](dalk_struct *c, dalk_info *i) {
             dalk_read_info(c, i);
             dalk_read_image(c, rows);
             dalk_read_row(c, row, nullptr);
         },
         "Not enough image data", nullptr},
        {"second dalk_read_update_info",
         [](dalk_struct *c, dalk_info *i) {
             dalk_read_info(c, i);
             dalk_read_update_info(c, i);
             dalk_read_update_info(c, i);
         },
         nullptr, "Ignoring extra dalk_read_update_info() call; row buffer not reallocated"},
        {"writing calls on a reading context",
         [&](dalk_struct *c, dalk_info *) { dalk_write_row(c, row); },
         "dalk_write_row called on a reading context", nullptr},
        {"flush on a reading context", [&](dalk_struct *c, dalk_info *) { dalk_write_flush(c); },
         "dalk_write_flush called on a reading context", nullptr},
        {"pull call on a push context",
         [](dalk_struct *c, dalk_info *i) {
             dalk_set_progressive_read_fn(c, nullptr, nullptr, nullptr, nullptr);
             dalk_read_info(c, i);
         },
         "Read beyond the data given to dalk_process_data", nullptr},
        // A source that returns without filling anything: zeros, never the
        // buffer's old contents, so a clear and repeatable error.
        {"read callback that fills nothing",
         [](dalk_struct *c, dalk_info *i) {
             dalk_set_read_fn(c, nullptr, [](dalk_struct *, uint8_t *, size_t) {});
             dalk_read_info(c, i);
         },
         "Not a PNG file", nullptr},
    };
    for (const auto &c : cases) {
        Reader r(file);
        std::memset(row, 0xa5, sizeof row);
        const bool failed = raises(r.ctx, [&] { c.calls(r.ctx, r.info); });
        EXPECT_EQ(failed, c.error != nullptr) << c.what << ": " << r.last_error();
        if (c.error != nullptr) {
            EXPECT_EQ(r.last_error(), c.error) << c.what;
        }
        if (c.warning != nullptr) {
            EXPECT_TRUE(r.rep.has_warning(c.warning)) << c.what;
        }
    }
}

// A palette image whose palette the caller released, then dithered with a
// palette of the caller's that is gone before the rows: the library kept no
// pointer to it, and the indices read as black from its own stand-in.
TEST(CallOrder, CallersDitherPaletteIsNotKept) {
    ChunkBuilder b;
    b.signature().ihdr(2, 1, 8, 3).chunk("PLTE", {10, 20, 30, 40, 50, 60});
    b.idat_rows({0, 0, 1}).iend();
    Reader r(b.bytes());
    uint8_t row[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_FALSE(raises(r.ctx, [&] {
        dalk_read_info(r.ctx, r.info);
        dalk_free_data(r.ctx, r.info, DALK_OWN_PLTE, 0);
        auto *pal = new dalk_palette_entry[2]{{200, 200, 200}, {100, 100, 100}};
        dalk_set_dither(r.ctx, pal, 2, 2, nullptr, 0);
        dalk_set_expand(r.ctx);
        delete[] pal;
        dalk_read_update_info(r.ctx, r.info);
        dalk_read_row(r.ctx, row, nullptr);
    })) << r.last_error();
    for (uint8_t v : row) EXPECT_EQ(v, 0);
}

// A progress callback that drops the record's rows while dalk_read_dalk or
// dalk_write_dalk works through them: refused with a warning, the rows stay.
TEST(CallOrder, RowsInUseByTheWholeImageCallStay) {
    static dalk_info *record;
    record = nullptr;
    const dalk_status_fn drop[] = {
        [](dalk_struct *c, uint32_t, int) { dalk_set_rows(c, record, nullptr); },
        [](dalk_struct *c, uint32_t, int) { dalk_free_data(c, record, DALK_OWN_ROWS, 0); }};
    for (dalk_status_fn fn : drop) {
        Reader r(gray4());
        record = r.info;
        dalk_set_read_status_fn(r.ctx, fn);
        ASSERT_FALSE(raises(r.ctx, [&] { dalk_read_dalk(r.ctx, r.info, 0, nullptr); }))
            << r.last_error();
        ASSERT_NE(dalk_get_rows(r.ctx, r.info), nullptr);
        EXPECT_EQ(dalk_get_rows(r.ctx, r.info)[15][0], 0xf1);
        EXPECT_FALSE(r.rep.warnings.empty());

        // Writing the rows just read, with the same callback.
        Reporter wrep;
        MemSink sink;
        dalk_struct *w = dalk_create_write_struct(DALK_LIBDALK_VER_STRING, &wrep, Reporter::error,
                                                  Reporter::warning);
        dalk_info *wi = dalk_create_info_struct(w);
        record = wi;
        dalk_set_write_fn(w, &sink, MemSink::write, MemSink::flush);
        dalk_set_write_status_fn(w, fn);
        uint8_t **rows = dalk_get_rows(r.ctx, r.info);
        EXPECT_FALSE(raises(w, [&] {
            dalk_set_IHDR(w, wi, 16, 16, 4, 0, 0, 0, 0);
            dalk_set_rows(w, wi, rows);
            dalk_write_dalk(w, wi, 0, nullptr);
        })) << (wrep.errors.empty() ? "" : wrep.errors.back());
        EXPECT_EQ(dalk_get_rows(w, wi), rows);
        dalk_destroy_write_struct(&w, &wi);
    }
}

// Reading calls on a writing context, and writing before the header.
TEST(CallOrder, WritingContextRefusesReadingCalls) {
    const struct {
        const char *what;
        void (*call)(dalk_struct *, dalk_info *);
        const char *error;
    } cases[] = {
        {"read_info", [](dalk_struct *c, dalk_info *i) { dalk_read_info(c, i); },
         "dalk_read_info called on a writing context"},
        {"read_update_info", [](dalk_struct *c, dalk_info *i) { dalk_read_update_info(c, i); },
         "dalk_read_update_info called on a writing context"},
        {"read_row", [](dalk_struct *c, dalk_info *) { dalk_read_row(c, nullptr, nullptr); },
         "dalk_read_row called on a writing context"},
        {"read_end", [](dalk_struct *c, dalk_info *i) { dalk_read_end(c, i); },
         "dalk_read_end called on a writing context"},
        {"process_data",
         [](dalk_struct *c, dalk_info *i) {
             uint8_t byte = 137;
             dalk_process_data(c, i, &byte, 1);
         },
         "dalk_process_data called on a writing context"},
        {"row before write_info",
         [](dalk_struct *c, dalk_info *i) {
             uint8_t row[4] = {};
             dalk_set_IHDR(c, i, 4, 1, 8, 0, 0, 0, 0);
             dalk_write_row(c, row);
         },
         "dalk_write_info was never called before dalk_write_row."},
    };
    for (const auto &c : cases) {
        Reporter rep;
        MemSink sink;
        dalk_struct *ctx = dalk_create_write_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                                    Reporter::warning);
        dalk_info *info = dalk_create_info_struct(ctx);
        dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush);
        EXPECT_TRUE(raises(ctx, [&] { c.call(ctx, info); })) << c.what;
        EXPECT_EQ(rep.errors.empty() ? "" : rep.errors.back(), c.error) << c.what;
        dalk_destroy_write_struct(&ctx, &info);
    }
}

}  // namespace
}  // namespace dalk_test::hardening
