// Interlace widening at every kernel level: each pixel repeated to fill
// its cell, for every pixel size and repeat count of the passes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel_levels.hpp"

namespace dalk_test {
namespace {

TEST(Widen, EveryLevelRepeatsEachPixel) {
    std::mt19937 rng(5);
    for (const KernelLevel &level : kernel_levels())
        for (uint32_t bytes : {1u, 2u, 3u, 4u, 6u, 8u})
            for (uint32_t repeat : {2u, 4u, 8u})
                for (uint32_t width : {0u, 1u, 2u, 7u, 33u}) {
                    std::vector<uint8_t> pixels(size_t{width} * bytes);
                    for (auto &b : pixels) b = uint8_t(rng());
                    std::vector<uint8_t> want, row(pixels.size() * repeat + 16, 0xA5);
                    for (uint32_t x = 0; x < width; x++)
                        for (uint32_t j = 0; j < repeat; j++)
                            want.insert(want.end(), pixels.begin() + x * bytes,
                                        pixels.begin() + (x + 1) * bytes);
                    want.resize(row.size(), 0xA5);  // nothing written past the row
                    std::copy(pixels.begin(), pixels.end(), row.begin());
                    level.k.widen(row.data(), width, repeat, bytes);
                    ASSERT_EQ(row, want) << level.name << " bytes " << bytes << " repeat " << repeat
                                         << " width " << width;
                }
}

}  // namespace
}  // namespace dalk_test
