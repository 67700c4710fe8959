// Context settings changed while a stream is under way.
#include <vector>

#include "info_fixture.hpp"

using namespace info_test;
using dalk_test::MemSink;
using dalk_test::MemSource;

namespace {

constexpr uint32_t kSide = 128;

// Rows of an RGB image that deflate poorly, so that compressed data is
// pending in the compression buffer between rows.
std::vector<std::vector<uint8_t>> noisy_rows() {
    std::vector<std::vector<uint8_t>> rows(kSide, std::vector<uint8_t>(kSide * 3));
    uint32_t x = 12345;
    for (auto &r : rows)
        for (auto &b : r) {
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
    dalk_set_write_fn(s.ctx, &sink, MemSink::write, MemSink::flush);
    const bool ok = !raises(s.ctx, [&] {
        const auto height = static_cast<uint32_t>(rows.size());
        dalk_set_IHDR(s.ctx, s.info, kSide, height, 8, DALK_COLOR_TYPE_RGB, 0, 0, 0);
        dalk_set_filter(s.ctx, 0, DALK_FILTER_NONE);
        dalk_write_info(s.ctx, s.info);
        for (uint32_t y = 0; y < height; ++y) {
            if (resize != 0 && y == at) dalk_set_compression_buffer_size(s.ctx, resize);
            dalk_write_row(s.ctx, rows[y].data());
        }
        dalk_write_end(s.ctx, s.info);
    });
    EXPECT_TRUE(ok) << s.last_error();
    return sink.bytes;
}

// Reads the image back, resizing the buffer after row `at` when resize is
// non-zero.
std::vector<std::vector<uint8_t>> read_image(const std::vector<uint8_t> &png, uint32_t at,
                                             uint32_t resize) {
    Session s(true);
    MemSource src(png);
    dalk_set_read_fn(s.ctx, &src, MemSource::read);
    std::vector<std::vector<uint8_t>> rows(kSide, std::vector<uint8_t>(kSide * 3));
    const bool ok = !raises(s.ctx, [&] {
        dalk_read_info(s.ctx, s.info);
        dalk_read_update_info(s.ctx, s.info);
        for (uint32_t y = 0; y < kSide; ++y) {
            if (resize != 0 && y == at) dalk_set_compression_buffer_size(s.ctx, resize);
            dalk_read_row(s.ctx, rows[y].data(), nullptr);
        }
        dalk_read_end(s.ctx, nullptr);
    });
    EXPECT_TRUE(ok) << s.last_error();
    return rows;
}

// The compression buffer holds the writer's pending output and the reader's
// pending input between rows; a new size must carry those bytes over (the
// old buffer is freed), or the written stream is corrupt and the reader
// inflates freed memory. A size too small for them is refused.
TEST(CompressionBufferAudit, ResizingBetweenRowsKeepsPendingData) {
    const auto rows = noisy_rows();
    const auto plain = write_image(rows, 0, 0);
    ASSERT_TRUE(read_image(plain, 0, 0) == rows);
    struct Case {
        uint32_t at, resize;
    } const cases[] = {{1, 8192}, {5, 4096}, {60, 100000}, {100, 16}, {127, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "after row " << c.at << ", size " << c.resize);
        EXPECT_TRUE(read_image(write_image(rows, c.at, c.resize), 0, 0) == rows);
        EXPECT_TRUE(read_image(plain, c.at, c.resize) == rows);
    }
}

TEST(CompressionBufferAudit, SizeTooSmallForPendingInputIsRefused) {
    // The reader inflates many rows ahead per call and takes all the input
    // it has unless its room for rows fills first: rows that deflate very
    // well, many of them, leave compressed bytes pending after the first.
    std::vector<std::vector<uint8_t>> flat(kSide * 4, std::vector<uint8_t>(kSide * 3));
    for (auto &r : flat)
        for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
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
    ASSERT_GT(s.ctx->zs.zstream.avail_in, 1u);
    uint8_t *const buffer = s.ctx->zs.compression_buffer;
    dalk_set_compression_buffer_size(s.ctx, 1);
    EXPECT_EQ(s.last_warning(), "Compression buffer size too small for its pending data, ignored");
    EXPECT_EQ(s.ctx->zs.compression_buffer, buffer);
    EXPECT_EQ(dalk_get_compression_buffer_size(s.ctx), 8192u);
}

}  // namespace
