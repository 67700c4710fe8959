// A writing context taken through IHDR whose rows go in the way the write
// driver hands them over (row_buffer, row_info, then the row functions), so
// that row filtering, interlacing and the end of the stream can be tested on
// their own. Also independent reference computations of the PNG filters.
#pragma once

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "write/write.hpp"

namespace write2_test {

using Bytes = std::vector<uint8_t>;

class RowWriter {
  public:
    // filters < 0 keeps the default choice made by write_IHDR.
    // With an allocator, every allocation goes through it.
    RowWriter(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace = 0,
              int filters = -1, dalk_test::Allocator *alloc = nullptr) {
        ctx =
            alloc == nullptr
                ? dalk_create_write_struct(DALK_LIBDALK_VER_STRING, &rep,
                                           dalk_test::Reporter::error, dalk_test::Reporter::warning)
                : dalk_create_write_struct_2(
                      DALK_LIBDALK_VER_STRING, &rep, dalk_test::Reporter::error,
                      dalk_test::Reporter::warning, alloc, dalk_test::Allocator::malloc_fn,
                      dalk_test::Allocator::free_fn);
        if (ctx == nullptr) {
            failed = true;
            return;
        }
        dalk_set_write_fn(ctx, &sink, dalk_test::MemSink::write, dalk_test::MemSink::flush);
        if (setjmp(dalk_jmpbuf(ctx))) {
            failed = true;
            return;
        }
        if (filters >= 0) dalk_set_filter(ctx, 0, filters);
        dalk::write_IHDR(ctx, width, height, bit_depth, color_type, 0, 0, interlace);
    }
    ~RowWriter() { dalk_destroy_write_struct(&ctx, nullptr); }
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;

    // One row in the file's format for the current pass (caller_width
    // pixels), through choose_row_filter. False when the library failed.
    bool row(const Bytes &data) {
        if (ctx == nullptr) return false;
        if (setjmp(dalk_jmpbuf(ctx))) return failed = true, false;
        start();
        dalk_row_info &ri = ctx->geom.row_info;
        ri.color_type = ctx->geom.color_type;
        ri.width = ctx->geom.caller_width;
        ri.channels = ctx->geom.channels;
        ri.bit_depth = ctx->geom.bit_depth;
        ri.pixel_depth = ctx->geom.pixel_depth;
        ri.rowbytes = dalk::rowbytes_for(ri.width, ri.pixel_depth);
        if (data.size() < ri.rowbytes) {
            ADD_FAILURE() << "row of " << data.size() << " bytes, " << ri.rowbytes << " needed";
            return false;
        }
        std::memcpy(ctx->rows.row_buffer + 1, data.data(), ri.rowbytes);
        dalk::choose_row_filter(ctx, &ri);
        return true;
    }
    // A row the driver skips (library interlacing).
    bool skip() {
        if (ctx == nullptr) return false;
        if (setjmp(dalk_jmpbuf(ctx))) return failed = true, false;
        start();
        dalk::advance_write_row(ctx);
        return true;
    }
    // prepare_write_rows, as the first row does it.
    bool begin() {
        if (ctx == nullptr) return false;
        if (setjmp(dalk_jmpbuf(ctx))) return failed = true, false;
        start();
        return true;
    }
    // Runs f (which may raise an error) under a recovery point.
    template <class F>
    bool run(F f) {
        if (ctx == nullptr) return false;
        if (setjmp(dalk_jmpbuf(ctx))) return failed = true, false;
        f(ctx);
        return true;
    }
    // The filtered rows of the whole image (filter byte + bytes each).
    Bytes filtered() const { return dalk_test::inflate_idat(sink.bytes); }

    dalk_struct *ctx = nullptr;
    dalk_test::Reporter rep;
    dalk_test::MemSink sink;
    bool failed = false;

  private:
    void start() {
        if (!started) dalk::prepare_write_rows(ctx);
        started = true;
    }
    bool started = false;
};

// ---- filters from their definitions -----------------------------------------

// Filter type t (0..4) applied to row x above row p (zeros for the first
// row), bpp bytes per pixel.
inline Bytes filter_row(int t, const Bytes &x, const Bytes &p, uint32_t bpp) {
    Bytes out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        int a = i >= bpp ? x[i - bpp] : 0, b = p[i], c = i >= bpp ? p[i - bpp] : 0;
        int pred = t == 0   ? 0
                   : t == 1 ? a
                   : t == 2 ? b
                   : t == 3 ? (a + b) / 2
                            : dalk::paeth_predictor(uint8_t(a), uint8_t(b), uint8_t(c));
        out[i] = uint8_t(x[i] - pred);
    }
    return out;
}

inline uint32_t magnitude_sum(const Bytes &v) {
    uint32_t s = 0;
    for (uint8_t b : v) s += b < 128 ? b : 256 - b;
    return s;
}

inline Bytes random_bytes(std::mt19937 &rng, size_t n, int max = 255) {
    std::uniform_int_distribution<int> d(0, max);
    Bytes b(n);
    for (auto &v : b) v = uint8_t(d(rng));
    return b;
}

// Splits the filtered stream into rows of rowbytes + 1 bytes.
inline std::vector<Bytes> split_rows(const Bytes &stream, size_t rowbytes) {
    std::vector<Bytes> rows;
    for (size_t i = 0; i + rowbytes + 1 <= stream.size(); i += rowbytes + 1)
        rows.emplace_back(stream.begin() + i, stream.begin() + i + rowbytes + 1);
    return rows;
}

}  // namespace write2_test
