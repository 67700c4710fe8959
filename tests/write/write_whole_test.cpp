// dalk_write_dalk over rows read by dalk_read_dalk: a mask that would make
// the writer read past the rows the record owns is refused before anything
// is written, and the rows are left as they were.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "read/read_fixture.hpp"
#include "writer_fixture.hpp"

namespace dalk_test {
namespace {

std::vector<uint8_t> image_file(uint32_t width, uint32_t height, uint8_t depth, uint8_t color) {
    const uint32_t row = (width * channels_of(color) * depth + 7) / 8;
    std::vector<uint8_t> filtered;
    for (uint32_t y = 0; y < height; y++) {
        filtered.push_back(0);
        for (uint32_t x = 0; x < row; x++) filtered.push_back(uint8_t(y * 31 + x * 7 + 1));
    }
    ChunkBuilder b;
    b.signature().ihdr(width, height, depth, color);
    if (color == 3) b.chunk("PLTE", std::vector<uint8_t>(3u << depth, 0x80));
    b.idat_rows(filtered).iend();
    return b.bytes();
}

std::vector<std::vector<uint8_t>> copy_rows(const dalk_info *info, uint32_t bytes) {
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < info->height; y++)
        rows.emplace_back(info->row_pointers[y], info->row_pointers[y] + bytes);
    return rows;
}

constexpr const char *too_short =
    "dalk_write_dalk: the record's rows are shorter than the transformations read";

TEST(WriteWhole, MaskReadingPastTheRecordRowsIsRefused) {
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        int read_mask, write_mask;
        const char *error;  // nullptr: written
    };
    const Case cases[] = {
        {"1-bit rows, packing", image_file(16, 2, 1, 0), 0, DALK_XFORM_PACKING, too_short},
        {"1-bit rows read with packing (ignored), packing", image_file(16, 2, 1, 0),
         DALK_XFORM_PACKING, DALK_XFORM_PACKING, too_short},
        {"4-bit palette rows, packing", image_file(5, 3, 4, 3), 0, DALK_XFORM_PACKING, too_short},
        {"RGB rows, filler", image_file(4, 2, 8, 2), 0, DALK_XFORM_STRIP_FILLER, too_short},
        {"16-bit grey rows, filler", image_file(3, 2, 16, 0), 0, DALK_XFORM_STRIP_FILLER,
         too_short},
        {"RGB rows, swaps", image_file(4, 2, 8, 2), 0,
         DALK_XFORM_BGR | DALK_XFORM_SWAP_ENDIAN | DALK_XFORM_INVERT_MONO, nullptr},
        {"8-bit grey rows, packing (nothing to unpack)", image_file(4, 2, 8, 0), 0,
         DALK_XFORM_PACKING, nullptr},
        {"4-bit grey rows, filler (none below 8 bits)", image_file(6, 2, 4, 0), 0,
         DALK_XFORM_STRIP_FILLER, nullptr},
        {"RGBA rows, filler (already four samples)", image_file(2, 2, 8, 6), 0,
         DALK_XFORM_STRIP_FILLER, nullptr},
    };
    for (const Case &c : cases) {
        ReadFixture r(c.file);
        ASSERT_NE(r.ctx, nullptr);
        ASSERT_TRUE(r.run([&] { dalk_read_dalk(r.ctx, r.info, c.read_mask, nullptr); }))
            << c.what << ": " << r.last_error();
        const auto before = copy_rows(r.info, r.info->owned_row_bytes);
        Writer w;
        ASSERT_NE(w.ctx, nullptr);
        const bool ok = w.run([&] { dalk_write_dalk(w.ctx, r.info, c.write_mask, nullptr); });
        EXPECT_EQ(ok, c.error == nullptr) << c.what << ": " << w.last_error();
        if (c.error != nullptr) {
            EXPECT_EQ(w.last_error(), c.error) << c.what;
            EXPECT_TRUE(w.sink.bytes.empty()) << c.what << ": refused before any byte";
        } else {
            EXPECT_FALSE(w.chunks().empty()) << c.what;
        }
        EXPECT_EQ(copy_rows(r.info, r.info->owned_row_bytes), before) << c.what;
    }
}

// A record whose height grew after its rows were read has fewer rows than
// the image it describes.
TEST(WriteWhole, RecordTallerThanItsRowsIsRefused) {
    ReadFixture r(image_file(4, 3, 8, 0));
    ASSERT_TRUE(r.run([&] { dalk_read_dalk(r.ctx, r.info, 0, nullptr); })) << r.last_error();
    dalk_set_IHDR(r.ctx, r.info, 4, 4, 8, 0, 0, 0, 0);
    Writer w;
    EXPECT_FALSE(w.run([&] { dalk_write_dalk(w.ctx, r.info, 0, nullptr); }));
    EXPECT_EQ(w.last_error(), "dalk_write_dalk: the record holds fewer rows than the image");
    EXPECT_TRUE(w.sink.bytes.empty());
    // The record still releases the three rows it owns.
    r.destroy();
    EXPECT_EQ(r.alloc.live, 0);
}

// Rows the caller installed are the caller's to size: with a filler in
// them, the mask strips it.
TEST(WriteWhole, CallerRowsWithFillerAreWritten) {
    ReadFixture r(image_file(2, 2, 8, 2));
    ASSERT_TRUE(r.run([&] { dalk_read_info(r.ctx, r.info); }));
    std::vector<uint8_t> row0 = {0, 1, 2, 3, 0, 4, 5, 6}, row1 = {0, 7, 8, 9, 0, 10, 11, 12};
    uint8_t *rows[2] = {row0.data(), row1.data()};
    dalk_set_rows(r.ctx, r.info, rows);
    Writer w;
    ASSERT_TRUE(w.run([&] { dalk_write_dalk(w.ctx, r.info, DALK_XFORM_STRIP_FILLER, nullptr); }))
        << w.last_error();
    ReadFixture back(w.sink.bytes);
    ASSERT_TRUE(back.run([&] { dalk_read_dalk(back.ctx, back.info, 0, nullptr); }))
        << back.last_error();
    EXPECT_EQ(copy_rows(back.info, 6),
              (std::vector<std::vector<uint8_t>>{{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}));
}

}  // namespace
}  // namespace dalk_test

namespace dalk_test {
namespace {

// The default stdio writer on a stream that cannot take the bytes: the
// failure surfaces when stdio lets go of them, at a flush or at the end.
TEST(WriteWhole, FullDiskIsAWriteError) {
    enum { whole_file, flush_after_a_row } const ways[] = {whole_file, flush_after_a_row};
    for (auto way : ways) {
        for (const bool full : {true, false}) {
            // Only the device itself: "wb" on a missing /dev/full would make
            // a file there.
            struct stat st;
            if (full && (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)))
                GTEST_SKIP() << "no /dev/full device on this system";
            FILE *fp = full ? std::fopen("/dev/full", "r+b") : std::tmpfile();
            ASSERT_NE(fp, nullptr);
            Reporter rep;
            dalk_struct *ctx = dalk_create_write_struct(DALK_LIBDALK_VER_STRING, &rep,
                                                        Reporter::error, Reporter::warning);
            dalk_info *info = dalk_create_info_struct(ctx);
            dalk_init_io(ctx, fp);
            uint8_t row0[4] = {1, 2, 3, 4}, row1[4] = {5, 6, 7, 8};
            uint8_t *rows[2] = {row0, row1};
            const bool ok = raises(ctx, [&] {
                                dalk_set_IHDR(ctx, info, 4, 2, 8, 0, 0, 0, 0);
                                if (way == whole_file) {
                                    dalk_set_rows(ctx, info, rows);
                                    dalk_write_dalk(ctx, info, 0, nullptr);
                                } else {
                                    dalk_write_info(ctx, info);
                                    dalk_write_row(ctx, row0);
                                    dalk_write_flush(ctx);
                                    dalk_write_row(ctx, row1);
                                    dalk_write_end(ctx, info);
                                }
                            }) == false;
            EXPECT_EQ(ok, !full) << way;
            if (full) {
                EXPECT_EQ(rep.errors, std::vector<std::string>{"Write Error"}) << way;
            } else {
                EXPECT_GT(std::ftell(fp), 8L) << way;
            }
            dalk_destroy_write_struct(&ctx, &info);
            std::fclose(fp);
        }
    }
}

// Values the format forbids, set through the record, leave their chunk out
// of the file (a palette too long for the index depth is fatal, like any
// other palette a palette image cannot have).
TEST(WriteWhole, RecordValuesTheFormatForbidsAreNotWritten) {
    struct Case {
        const char *what;
        uint8_t depth, color;
        std::function<void(dalk_struct *, dalk_info *)> set;
        const char *chunk;    // the chunk left out
        const char *message;  // the warning, or the error when fatal
        bool fatal;
    };
    static dalk_splt_entry entry{1, 2, 3, 4, 5};
    static char name[] = "p";
    static dalk_splt_palette splt7{name, 7, &entry, 1};
    const Case cases[] = {
        {"20 colours on 2 bits", 2, 3,
         [](dalk_struct *c, dalk_info *i) {
             dalk_palette_entry pal[20] = {};
             dalk_set_PLTE(c, i, pal, 20);
         },
         "PLTE", "Invalid number of colors in palette", true},
        {"sCAL NaN", 8, 0,
         [](dalk_struct *c, dalk_info *i) { dalk_set_sCAL(c, i, 1, std::nan(""), 1); }, "sCAL",
         "Invalid sCAL width or height specified", false},
        {"sCAL unit 7", 8, 0, [](dalk_struct *c, dalk_info *i) { dalk_set_sCAL(c, i, 7, 1, 1); },
         "sCAL", "Unrecognized unit type for sCAL chunk", false},
        {"sPLT depth 7", 8, 0, [](dalk_struct *c, dalk_info *i) { dalk_set_sPLT(c, i, &splt7, 1); },
         "sPLT", "Invalid sPLT sample depth specified", false},
        {"pHYs unit 2", 8, 0, [](dalk_struct *c, dalk_info *i) { dalk_set_pHYs(c, i, 1, 1, 2); },
         "pHYs", "Unrecognized unit type for pHYs chunk", false},
    };
    for (const Case &c : cases) {
        Writer w;
        std::vector<uint8_t> row(4, 0);
        uint8_t *rows[1] = {row.data()};
        const bool ok = w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 4, 1, c.depth, c.color, 0, 0, 0);
            c.set(w.ctx, w.info);
            dalk_set_rows(w.ctx, w.info, rows);
            dalk_write_dalk(w.ctx, w.info, 0, nullptr);
        });
        EXPECT_EQ(ok, !c.fatal) << c.what;
        if (c.fatal) {
            EXPECT_EQ(w.last_error(), c.message) << c.what;
            continue;
        }
        EXPECT_TRUE(w.rep.has_warning(c.message)) << c.what;
        bool found = false;
        for (const auto &chunk : w.chunks()) found = found || chunk.type == c.chunk;
        EXPECT_FALSE(found) << c.what;
    }
}

}  // namespace
}  // namespace dalk_test
