// Filter reconstruction: the plain kernels against an independent filter
// encoder, the SIMD kernels against the plain ones, and the dispatch.
#include <random>

#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

using dalk::unfilter_fn;

int paeth_predictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The PNG filter as an encoder would apply it, written from the standard's
// definition (predictors from the raw bytes).
std::vector<uint8_t> filter_row(int type, const std::vector<uint8_t> &raw,
                                const std::vector<uint8_t> &prior, size_t bpp) {
    std::vector<uint8_t> out(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        const int a = i >= bpp ? raw[i - bpp] : 0;
        const int b = prior[i];
        const int c = i >= bpp ? prior[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case 1:
                pred = a;
                break;
            case 2:
                pred = b;
                break;
            case 3:
                pred = (a + b) / 2;
                break;
            case 4:
                pred = paeth_predictor(a, b, c);
                break;
        }
        out[i] = uint8_t(raw[i] - pred);
    }
    return out;
}

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n, bool extremes) {
    std::vector<uint8_t> v(n);
    // Runs of 0 and 255 exercise the overflow and tie cases of Average/Paeth.
    for (auto &b : v) b = extremes && (rng() & 1) ? ((rng() & 2) ? 255 : 0) : uint8_t(rng());
    return v;
}

struct KernelSet {
    const char *name;
    unfilter_fn k[4];  // Sub, Up, Average, Paeth
};

std::vector<KernelSet> fast_kernel_sets() {
    std::vector<KernelSet> sets;
#if defined(__x86_64__)
    sets.push_back({"sse2",
                    {dalk::unfilter_sub_sse2, dalk::unfilter_up_sse2, dalk::unfilter_average_sse2,
                     dalk::unfilter_paeth_sse2}});
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3"))
        sets.push_back({"ssse3",
                        {dalk::unfilter_sub_sse2, dalk::unfilter_up_sse2,
                         dalk::unfilter_average_sse2, dalk::unfilter_paeth_ssse3}});
#endif
    dalk::kernels chosen{};
    dalk::select_unfilter_kernels(&chosen);
    sets.push_back({"selected",
                    {chosen.unfilter_sub, chosen.unfilter_up, chosen.unfilter_average,
                     chosen.unfilter_paeth}});
    return sets;
}

const unfilter_fn plain[4] = {dalk::unfilter_sub_plain, dalk::unfilter_up_plain,
                              dalk::unfilter_average_plain, dalk::unfilter_paeth_plain};

TEST(Unfilter, PlainKernelsInvertTheFilters) {
    std::mt19937 rng(7);
    for (int type = 1; type <= 4; type++)
        for (size_t bpp = 1; bpp <= 8; bpp++)
            for (size_t n : {size_t{1}, bpp, bpp * 5, bpp * 37 + 3}) {
                const auto raw = random_bytes(rng, n, type >= 3);
                const auto prior = random_bytes(rng, n, type >= 3);
                auto row = filter_row(type, raw, prior, bpp);
                plain[type - 1](row.data(), prior.data(), uint32_t(n), uint32_t(bpp));
                ASSERT_EQ(row, raw) << "filter " << type << " bpp " << bpp << " n " << n;
            }
}

TEST(Unfilter, FastKernelsMatchPlainOnRandomRows) {
    std::mt19937 rng(11);
    for (const KernelSet &set : fast_kernel_sets())
        for (int type = 1; type <= 4; type++)
            for (uint32_t bpp = 1; bpp <= 8; bpp++)
                for (uint32_t n = 0; n < 90; n += (n < 40 ? 1 : 7)) {
                    for (uint32_t len : {n, n * bpp, n * bpp + 1000 * bpp}) {
                        const auto prior = random_bytes(rng, len, n & 1);
                        const auto start = random_bytes(rng, len, n & 2);
                        // Guards around the rows catch any byte written or
                        // read outside them.
                        std::vector<uint8_t> a(len + 32, 0xA5), b(len + 32, 0xA5);
                        std::copy(start.begin(), start.end(), a.begin() + 16);
                        std::copy(start.begin(), start.end(), b.begin() + 16);
                        plain[type - 1](a.data() + 16, prior.data(), len, bpp);
                        set.k[type - 1](b.data() + 16, prior.data(), len, bpp);
                        ASSERT_EQ(a, b)
                            << set.name << " filter " << type << " bpp " << bpp << " len " << len;
                    }
                }
}

TEST(Unfilter, AverageTakesTheNineBitSum) {
    // prior and left both 255: (255 + 255) / 2 = 255, not the 8-bit wrap.
    uint8_t row[2] = {255, 1};
    const uint8_t prior[2] = {0, 255};
    dalk::unfilter_average_plain(row, prior, 2, 1);
    EXPECT_EQ(row[1], uint8_t(1 + 255));
}

TEST(Unfilter, RowDispatchSkipsNoneAndRefusesUnknownTypes) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    dalk_row_info ri{};
    ri.width = 4;
    ri.rowbytes = 4;
    ri.pixel_depth = 8;
    const uint8_t prior[4] = {1, 2, 3, 4};
    uint8_t row[4] = {9, 9, 9, 9};
    ASSERT_TRUE(f.run([&] { dalk::unfilter_row(f.ctx, &ri, row, prior, 0); }));
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{9, 9, 9, 9}));
    EXPECT_TRUE(f.rep.warnings.empty());

    ASSERT_TRUE(f.run([&] { dalk::unfilter_row(f.ctx, &ri, row, prior, 5); }));
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{0, 9, 9, 9}));
    EXPECT_EQ(f.rep.warnings, (std::vector<std::string>{"Ignoring bad adaptive filter type"}));

    ASSERT_TRUE(f.run([&] { dalk::unfilter_row(f.ctx, &ri, row, prior, 2); }));
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{1, 11, 12, 13}));
}

}  // namespace
}  // namespace dalk_test
