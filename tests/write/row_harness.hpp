// A writing context taken through IHDR whose rows go in the way the write
// driver hands them over (row_buffer, row_info, then the row functions), so
// that row filtering, interlacing and the end of the stream can be tested on
// their own. Also independent reference computations of the PNG filters.
#pragma once

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "write/write.hpp"

namespace write2_test {

using Bytes = std::vector<uint8_t>;

// The shared harness writing to memory, taken through IHDR.
class RowWriter : public dalk_test::Harness {
  public:
    // filters < 0 keeps the default choice made by write_IHDR.
    // With an allocator, every allocation is counted in it.
    RowWriter(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace = 0,
              int filters = -1, dalk_test::Allocator *allocator = nullptr)
        : Harness(Options{.direction = kWrite, .record = false, .allocator = allocator}) {
        if (ctx == nullptr) {
            failed = true;
            return;
        }
        failed = !Harness::run([&] {
            if (filters >= 0) dalk_set_filter(ctx, 0, filters);
            dalk::write_IHDR(ctx, width, height, bit_depth, color_type, 0, 0, interlace);
        });
    }

    // One row in the file's format for the current pass (caller_width
    // pixels), through choose_row_filter. False when the library failed.
    bool row(const Bytes &data) {
        if (ctx == nullptr) return false;
        size_t needed = 0;
        if (!Harness::run([&] {
                start();
                dalk_row_info &ri = ctx->geom.row_info;
                ri.color_type = ctx->geom.color_type;
                ri.width = ctx->geom.caller_width;
                ri.channels = ctx->geom.channels;
                ri.bit_depth = ctx->geom.bit_depth;
                ri.pixel_depth = ctx->geom.pixel_depth;
                ri.rowbytes = dalk::rowbytes_for(ri.width, ri.pixel_depth);
                if (data.size() < ri.rowbytes) {
                    needed = ri.rowbytes;
                    return;
                }
                std::memcpy(ctx->rows.row_buffer + 1, data.data(), ri.rowbytes);
                dalk::choose_row_filter(ctx, &ri);
            }))
            return failed = true, false;
        if (needed != 0) {
            ADD_FAILURE() << "row of " << data.size() << " bytes, " << needed << " needed";
            return false;
        }
        return true;
    }
    // A row the driver skips (library interlacing).
    bool skip() {
        return run([this](dalk_struct *) {
            start();
            dalk::advance_write_row(ctx);
        });
    }
    // prepare_write_rows, as the first row does it.
    bool begin() {
        return run([this](dalk_struct *) { start(); });
    }
    // Runs f(ctx) (which may raise an error) under the recovery point.
    template <class F>
    bool run(F f) {
        if (ctx == nullptr) return false;
        if (!Harness::run([&] { f(ctx); })) return failed = true, false;
        return true;
    }
    // The filtered rows of the whole image (filter byte + bytes each).
    Bytes filtered() const { return dalk_test::inflate_idat(sink.bytes); }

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
