// A reading context over an in-memory stream, with captured messages and a
// counting allocator, for the sequential reader's tests.
#pragma once

#include <csetjmp>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "support.hpp"

namespace dalk_test {

struct ReadFixture {
    Reporter rep;
    Allocator alloc;
    MemSource src;
    std::vector<uint8_t> data;
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr;
    dalk_info *end_info = nullptr;

    explicit ReadFixture(std::vector<uint8_t> bytes = {}) : data(std::move(bytes)) {
        ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                        Reporter::warning, &alloc, Allocator::malloc_fn,
                                        Allocator::free_fn);
        if (ctx == nullptr) return;
        src = MemSource(data);
        dalk_set_read_fn(ctx, &src, MemSource::read);
        info = dalk_create_info_struct(ctx);
        end_info = dalk_create_info_struct(ctx);
    }
    ReadFixture(const ReadFixture &) = delete;
    ReadFixture &operator=(const ReadFixture &) = delete;
    ~ReadFixture() { destroy(); }

    void destroy() {
        if (ctx != nullptr) dalk_destroy_read_struct(&ctx, &info, &end_info);
    }

    // Runs f with the recovery point armed; false when it raised an error.
    // f must not own objects with destructors (an error jumps over them).
    template <class F>
    bool run(F &&f) {
        if (setjmp(dalk_jmpbuf(ctx))) return false;
        f();
        return true;
    }

    std::string last_error() const { return rep.errors.empty() ? "" : rep.errors.back(); }
};

// Rows of `rowbytes` bytes each, with a filter-type byte of 0 in front, as
// the image data of a hand-made fixture.
inline std::vector<uint8_t> unfiltered_rows(const std::vector<std::vector<uint8_t>> &rows) {
    std::vector<uint8_t> out;
    for (const auto &r : rows) {
        out.push_back(0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

}  // namespace dalk_test

namespace dalk_test {

// The image data of an 8-bit single-channel image stored with Adam7: each
// non-empty pass's rows, each with a filter byte of 0.
inline std::vector<uint8_t> adam7_data(const std::vector<uint8_t> &pixels, uint32_t w, uint32_t h) {
    static const uint32_t xs[7] = {0, 4, 0, 2, 0, 1, 0}, xi[7] = {8, 8, 4, 4, 2, 2, 1};
    static const uint32_t ys[7] = {0, 0, 4, 0, 2, 0, 1}, yi[7] = {8, 8, 8, 4, 4, 2, 2};
    std::vector<uint8_t> out;
    for (int p = 0; p < 7; p++) {
        if (xs[p] >= w) continue;
        for (uint32_t y = ys[p]; y < h; y += yi[p]) {
            out.push_back(0);
            for (uint32_t x = xs[p]; x < w; x += xi[p]) out.push_back(pixels[y * w + x]);
        }
    }
    return out;
}

}  // namespace dalk_test
