// dalk_write_dalk over rows read by dalk_read_dalk: a mask that would make
// the writer read past the rows the record owns is refused before anything
// is written, and the rows are left as they were.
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
