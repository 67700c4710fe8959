// The library's adler32 kernels give zlib's value for any start, length and
// alignment, including the sums that need the most reductions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "core/kernels.hpp"
#include "kernel_levels.hpp"

namespace {

TEST(Adler32, KernelsMatchZlib) {
    std::mt19937 rng(8);
    std::vector<uint8_t> data(70000);
    for (auto &b : data) b = uint8_t(rng());
    const std::vector<uint8_t> ones(70000, 0xff);  // the largest sums
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 255, 5551, 5552, 5553, 11104, 65536, 69990};
    const uint32_t starts[] = {1, 0xfff0fff0u, 0x12345678u % 65521};
    const auto levels = dalk_test::kernel_levels();
    for (const std::vector<uint8_t> *buf :
         {static_cast<const std::vector<uint8_t> *>(&data), &ones})
        for (size_t n : lengths)
            for (size_t offset : {size_t{0}, size_t{3}})
                for (uint32_t start : starts) {
                    const uint8_t *p = buf->data() + offset;
                    // zlib takes any 32-bit start; only reduced ones occur.
                    const uint32_t a = (((start >> 16) % 65521) << 16) | ((start & 0xffff) % 65521);
                    const uint32_t want = uint32_t(adler32(a, p, uInt(n)));
                    for (const auto &level : levels)
                        EXPECT_EQ(level.k.adler32(a, p, n), want)
                            << level.name << " " << n << " " << offset;
                }
}

}  // namespace
