// The sequential reader's tests' fixture: the shared harness over an
// in-memory stream, and image data for hand-made files.
#pragma once

#include <utility>
#include <vector>

#include "core/context.hpp"
#include "harness.hpp"

namespace dalk_test {

// The shared harness reading `bytes` in pull mode, with a record for the
// chunks after the image data. `data` names the bytes being read.
struct ReadFixture : Harness {
    std::vector<uint8_t> &data = input;

    explicit ReadFixture(std::vector<uint8_t> bytes = {}) : Harness(Options{.end_info = true}) {
        if (ctx != nullptr) read_from(std::move(bytes));
    }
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
