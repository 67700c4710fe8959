// Flushing with a compression buffer smaller than zlib's flush marker.
#include "writer_fixture.hpp"

using namespace dalk_test;

namespace {

// A sink that refuses to grow past a bound, so that a writer producing
// output without end fails instead of filling memory.
struct CappedSink {
    MemSink sink;
    static void write(dalk_struct *ctx, uint8_t *data, size_t count) {
        auto *s = static_cast<CappedSink *>(dalk_get_io_ptr(ctx));
        if (s->sink.bytes.size() + count > 100000) dalk_error(ctx, "Output without end");
        s->sink.bytes.insert(s->sink.bytes.end(), data, data + count);
    }
    static void flush(dalk_struct *) {}
};

}  // namespace

// zlib repeats its flush marker (up to 6 bytes) while a flushing call ends
// with no output space left, so a flush through a buffer of fewer than 7
// bytes never ended. And an explicit flush right after an automatic one (no
// row between them) got Z_BUF_ERROR from zlib and was fatal. Every flushed
// image must still be the image.
TEST(FlushAudit, TinyCompressionBufferFlushesAndEnds) {
    constexpr uint32_t width = 5, height = 6;
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(width * 3));
    std::vector<uint8_t> filtered;
    for (uint32_t y = 0; y < height; ++y) {
        filtered.push_back(0);
        for (uint32_t i = 0; i < width * 3; ++i) {
            rows[y][i] = uint8_t(i * 37 + y * 11);
            filtered.push_back(rows[y][i]);
        }
    }
    std::vector<uint8_t *> pointers;
    for (auto &r : rows) pointers.push_back(r.data());

    for (uint32_t size : {1u, 2u, 5u, 6u, 7u, 8192u}) {
        for (int interval : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "buffer " << size << ", flush every " << interval);
            Writer w;
            CappedSink out;
            dalk_set_write_fn(w.ctx, &out, CappedSink::write, CappedSink::flush);
            ASSERT_TRUE(w.run([&] {
                dalk_set_compression_buffer_size(w.ctx, size);
                dalk_set_IHDR(w.ctx, w.info, width, height, 8, DALK_COLOR_TYPE_RGB, 0, 0, 0);
                dalk_set_filter(w.ctx, 0, DALK_FILTER_NONE);
                dalk_set_flush(w.ctx, interval);
                dalk_write_info(w.ctx, w.info);
                dalk_write_rows(w.ctx, pointers.data(), 3);
                dalk_write_flush(w.ctx);
                dalk_write_rows(w.ctx, pointers.data() + 3, height - 3);
                dalk_write_end(w.ctx, w.info);
            })) << w.last_error();
            strict_chunks(out.sink.bytes);
            EXPECT_EQ(inflate_idat(out.sink.bytes), filtered);
        }
    }
}
