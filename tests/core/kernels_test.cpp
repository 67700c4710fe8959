// The kernel tables: every level this processor runs fills every slot (the
// run-time twin of the construction in kernels.cpp, for builds that cannot
// check it at compile time).
#include "core/kernels.hpp"

#include <gtest/gtest.h>

#include "kernel_levels.hpp"

namespace {

TEST(Kernels, EveryLevelFillsEverySlot) {
    for (const auto &level : dalk_test::kernel_levels()) {
        const dalk::kernels &k = level.k;
        for (int i = 0; i < 4; i++) {
            EXPECT_NE(k.unfilter[i], nullptr) << level.name << " unfilter " << i;
            EXPECT_NE(k.candidate[i], nullptr) << level.name << " candidate " << i;
        }
        EXPECT_NE(k.sum_abs, nullptr) << level.name;
        EXPECT_NE(k.crc32, nullptr) << level.name;
        EXPECT_NE(k.adler32, nullptr) << level.name;
        EXPECT_NE(k.widen, nullptr) << level.name;
        EXPECT_NE(k.reduce_16_row, nullptr) << level.name;
        EXPECT_NE(k.settle_vectors, nullptr) << level.name;
    }
}

}  // namespace
