// The one-call reader's rows: allocated as the image data fills them, so
// that what a file declares costs nothing until its data arrives, and the
// same pixels as rows the caller allocates.
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

// A header declaring a huge image, followed by image data for `rows`
// filtered rows of `row_bytes` zeros (none: an empty zlib stream).
std::vector<uint8_t> huge_file(uint32_t width, uint32_t height, uint8_t depth, uint8_t color,
                               uint8_t interlace, size_t rows, size_t row_bytes) {
    ChunkBuilder b;
    b.signature().ihdr(width, height, depth, color, interlace);
    b.chunk("IDAT", zlib_compress(std::vector<uint8_t>(rows * (row_bytes + 1), 0), 9));
    b.iend();
    return b.bytes();
}

TEST(ReadWhole, DeclaredSizeCostsNothingUntilTheDataArrives) {
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        uint64_t peak_limit;
    };
    const Case cases[] = {
        // 10^6 x 10^6 RGBA, 16 bits: 8 MB per row, 8 TB for the image.
        {"no image data", huge_file(1000000, 1000000, 16, 6, 0, 0, 0), 64 * MiB},
        {"no image data, interlaced", huge_file(1000000, 1000000, 16, 6, 1, 0, 0), 64 * MiB},
        // 1000-byte rows: ten of them are in the file, 10^6 declared.
        {"ten rows of a million", huge_file(1000, 1000000, 8, 0, 0, 10, 1000), 16 * MiB},
        {"a pass row of a million, interlaced", huge_file(1000, 1000000, 8, 0, 1, 1, 125),
         16 * MiB},
    };
    for (const Case &c : cases) {
        ReadFixture f(c.file);
        ASSERT_NE(f.ctx, nullptr);
        EXPECT_FALSE(f.run([&] { dalk_read_dalk(f.ctx, f.info, 0, nullptr); })) << c.what;
        EXPECT_EQ(f.last_error(), "Not enough image data") << c.what;
        EXPECT_LT(f.alloc.peak_bytes, c.peak_limit) << c.what;
        f.destroy();
        EXPECT_EQ(f.alloc.live, 0) << c.what;
    }
    EXPECT_LT(cases[0].file.size(), 100u);
}

// An error ends the whole-image call: the rows it had allocated are the
// caller's to release again at once, not only through the destroyer.
TEST(ReadWhole, RowsCanBeReleasedAfterAFailedCall) {
    ReadFixture f(huge_file(1000, 1000000, 8, 0, 0, 10, 1000));
    ASSERT_NE(f.ctx, nullptr);
    EXPECT_FALSE(f.run([&] { dalk_read_dalk(f.ctx, f.info, 0, nullptr); }));
    ASSERT_NE(f.info->row_pointers, nullptr);
    const size_t warnings = f.rep.warnings.size();
    dalk_free_data(f.ctx, f.info, DALK_OWN_ROWS, -1);
    EXPECT_EQ(f.rep.warnings.size(), warnings);
    EXPECT_EQ(f.info->row_pointers, nullptr);
}

// Rows of every conformance image read through caller rows: the reference
// for the record's rows, which are allocated pass by pass.
std::vector<std::vector<uint8_t>> rows_through_read_image(const std::vector<uint8_t> &file) {
    ReadFixture f(file);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t *> pointers;
    bool ok = f.run([&] {
        dalk_read_info(f.ctx, f.info);
        dalk_read_update_info(f.ctx, f.info);
    });
    EXPECT_TRUE(ok) << f.last_error();
    if (!ok) return rows;
    rows.assign(f.info->height, std::vector<uint8_t>(dalk_get_rowbytes(f.ctx, f.info) + 16, 0));
    for (auto &r : rows) pointers.push_back(r.data());
    EXPECT_TRUE(f.run([&] { dalk_read_image(f.ctx, pointers.data()); })) << f.last_error();
    for (auto &r : rows) r.resize(dalk_get_rowbytes(f.ctx, f.info));
    return rows;
}

TEST(ReadWhole, RecordRowsMatchCallerRowsForEveryImage) {
    DALK_REQUIRE_SUITE();
    for (const SuiteImage &img : suite_valid_images()) {
        const auto file = suite_file(img.name);
        const auto expect = rows_through_read_image(file);
        ReadFixture f(file);
        ASSERT_TRUE(f.run([&] { dalk_read_dalk(f.ctx, f.info, 0, nullptr); }))
            << img.name << ": " << f.last_error();
        ASSERT_EQ(f.info->height, expect.size()) << img.name;
        EXPECT_EQ(f.info->owned_row_count, f.info->height) << img.name;
        EXPECT_EQ(f.info->owned_row_bytes, f.info->rowbytes) << img.name;
        for (uint32_t y = 0; y < f.info->height; y++) {
            ASSERT_NE(f.info->row_pointers[y], nullptr) << img.name << " row " << y;
            EXPECT_EQ(std::vector<uint8_t>(f.info->row_pointers[y],
                                           f.info->row_pointers[y] + f.info->rowbytes),
                      expect[y])
                << img.name << " row " << y;
        }
    }
}

// Mask bits the reader does not act on are named in one warning; the rows
// come out as without them.
TEST(ReadWhole, IgnoredMaskBitsAreReported) {
    ChunkBuilder b;
    b.signature().ihdr(8, 2, 1, 0).idat_rows({0, 0xa5, 0, 0x3c}).iend();
    struct Case {
        int mask;
        const char *warning;  // nullptr: none about the mask
    } const cases[] = {
        {0, nullptr},
        {DALK_XFORM_INVERT_MONO | DALK_XFORM_PACKSWAP, nullptr},
        {DALK_XFORM_PACKING, "dalk_read_dalk ignores transformation bits 0x4"},
        {DALK_XFORM_STRIP_FILLER | DALK_XFORM_PACKING,
         "dalk_read_dalk ignores transformation bits 0x804"},
        {0x40000 | DALK_XFORM_BGR, "dalk_read_dalk ignores transformation bits 0x40000"},
    };
    for (const Case &c : cases) {
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        ASSERT_TRUE(f.run([&] { dalk_read_dalk(f.ctx, f.info, c.mask, nullptr); }))
            << f.last_error();
        int about_mask = 0;
        for (const auto &w : f.rep.warnings)
            if (w.rfind("dalk_read_dalk ignores", 0) == 0) about_mask++;
        EXPECT_EQ(about_mask, c.warning ? 1 : 0) << c.mask;
        if (c.warning) {
            EXPECT_TRUE(f.rep.has_warning(c.warning)) << c.mask;
        }
        // Packing is not done: the 1-bit rows stay one byte for 8 pixels.
        EXPECT_EQ(f.info->rowbytes, 1u);
        if ((c.mask & (DALK_XFORM_INVERT_MONO | DALK_XFORM_PACKSWAP)) == 0) {
            EXPECT_EQ(f.info->row_pointers[0][0], 0xa5);
            EXPECT_EQ(f.info->row_pointers[1][0], 0x3c);
        }
    }
}

}  // namespace
}  // namespace dalk_test
