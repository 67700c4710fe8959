// The library's crc32 kernels give zlib's value for any start, length and
// alignment, and for spans fed in pieces as chunks are read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "core/kernels.hpp"
#include "kernel_levels.hpp"

namespace {

// Computes each checksum with zlib first and takes that as the expected value, so no constants are
// stored here. One test puts every kernel level through a grid of buffers, lengths, offsets and
// start values; the other takes the level chosen for this processor and feeds it random pieces,
// passing each result on as the next start. Fixed seeds make a failure repeatable.
TEST(Crc32, KernelsMatchZlib) {
    std::mt19937 rng(32);
    std::vector<uint8_t> data(70000);
    for (auto &b : data) b = uint8_t(rng());
    const std::vector<uint8_t> ones(70000, 0xff);
    // The longest span at the largest offset ends at 69990 + 7 = 69997, inside the 70000 bytes.
    const size_t lengths[] = {0,   1,   15,  16,  17,  63,  64,   65,    79,   80,
                              127, 128, 129, 191, 255, 256, 8192, 65536, 69990};
    const uint32_t starts[] = {0, 0xffffffffu, 0x12345678u};
    const auto levels = dalk_test::kernel_levels();
    // The cast gives both list elements the same pointer-to-const type; without it the list's type
    // could not be deduced.
    for (const std::vector<uint8_t> *buf :
         {static_cast<const std::vector<uint8_t> *>(&data), &ones})
        for (size_t n : lengths)
            for (size_t offset : {size_t{0}, size_t{1}, size_t{7}})
                for (uint32_t start : starts) {
                    const uint8_t *p = buf->data() + offset;
                    const uint32_t want = uint32_t(crc32(start, p, uInt(n)));
                    for (const auto &level : levels)
                        EXPECT_EQ(level.k.crc32(start, p, n), want)
                            << level.name << " " << n << " " << offset;
                }
}

TEST(Crc32, PiecesChainLikeOneSpan) {
    std::mt19937 rng(33);
    std::vector<uint8_t> data(20000);
    for (auto &b : data) b = uint8_t(rng());
    dalk::kernels chosen{};
    dalk::fill_kernels(&chosen, dalk::detect_isa());
    const uint32_t want = uint32_t(crc32(0, data.data(), uInt(data.size())));
    for (int trial = 0; trial < 50; trial++) {
        uint32_t crc = 0;
        for (size_t pos = 0; pos < data.size();) {
            // A piece has 0 to 299 bytes, capped by what is left. An empty piece must return crc
            // unchanged; pos then stays put and the loop draws again.
            const size_t n = std::min<size_t>(rng() % 300, data.size() - pos);
            crc = chosen.crc32(crc, data.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(crc, want);
    }
}

}  // namespace
