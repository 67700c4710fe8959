// Speed of each unfilter kernel at every instruction-set level this
// processor runs, per pixel size, on photo-like rows (neighbouring bytes
// close, as Paeth and Average meet them in real images):
//
//   unfilter/<filter>/bpp<N>/<level>   MB/s of rows reconstructed
//
// Each iteration unfilters a fresh copy of 256 rows of 2048 pixels (the
// copy is not timed). Built beside dalk_bench; run ./build/bin/dalk_kernel_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/kernels.hpp"

namespace {

constexpr uint32_t rows = 256, pixels = 2048;

struct Level {
    const char *name;
    dalk::kernels k;
};

std::vector<Level> levels() {
    static const char *const names[] = {"plain", "sse2", "sse41", "avx2"};
    std::vector<Level> out;
    for (int l = 0; l <= static_cast<int>(dalk::detect_isa()); l++) {
        Level level{names[l], {}};
        dalk::fill_kernels(&level.k, static_cast<dalk::isa>(l));
        out.push_back(level);
    }
    return out;
}

// A random walk per channel: smooth, with small noise.
std::vector<uint8_t> photo_rows(uint32_t bpp) {
    std::mt19937 rng(bpp);
    const size_t stride = size_t{pixels} * bpp;
    std::vector<uint8_t> v(stride * rows);
    for (uint32_t y = 0; y < rows; y++)
        for (size_t i = 0; i < stride; i++) {
            const int above = y > 0 ? v[(y - 1) * stride + i] : 128;
            const int left = i >= bpp ? v[y * stride + i - bpp] : above;
            v[y * stride + i] = uint8_t((above + left) / 2 + int(rng() % 9) - 4);
        }
    return v;
}

void bm_unfilter(benchmark::State &state, uint32_t bpp, dalk::unfilter_fn fn) {
    const size_t stride = size_t{pixels} * bpp;
    const std::vector<uint8_t> source = photo_rows(bpp);
    std::vector<uint8_t> work(source.size());
    const std::vector<uint8_t> zero(stride, 0);
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t y = 0; y < rows; y++) {
            const uint8_t *prev = y > 0 ? work.data() + (y - 1) * stride : zero.data();
            fn(work.data() + y * stride, prev, uint32_t(stride), bpp);
        }
        benchmark::ClobberMemory();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    static const char *const filters[] = {"sub", "up", "average", "paeth"};
    for (const Level &level : levels())
        for (int f = 0; f < 4; f++)
            for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
                const std::string name = std::string("unfilter/") + filters[f] + "/bpp" +
                                         std::to_string(bpp) + "/" + level.name;
                benchmark::RegisterBenchmark(name.c_str(), bm_unfilter, bpp, level.k.unfilter[f])
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
