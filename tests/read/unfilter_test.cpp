// Filter reconstruction: the Paeth predictor against its definition, the
// plain kernels against a filter encoder, the kernels of every
// instruction-set level against the plain ones (random rows and the
// conformance images), and the dispatch.
#include <random>

#include "kernel_levels.hpp"
#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

using dalk::unfilter_fn;

TEST(Unfilter, PaethPredictorIsTheNearestOfThree) {
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++)
            for (int c = 0; c < 256; c++) {
                // Nearest to the linear estimate, ties in the order a, b, c.
                const int p = a + b - c;
                const int da = std::abs(p - a), db = std::abs(p - b), dc = std::abs(p - c);
                const int want = da <= db && da <= dc ? a : db <= dc ? b : c;
                ASSERT_EQ(dalk::paeth_predictor(uint8_t(a), uint8_t(b), uint8_t(c)), want)
                    << a << " " << b << " " << c;
            }
}

// The PNG filter as an encoder would apply it (predictors from the raw
// bytes).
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
                pred = dalk::paeth_predictor(uint8_t(a), uint8_t(b), uint8_t(c));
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

// Rows of nearby values, as in photos: Paeth's three candidates are close
// and every branch of the predictor is taken.
std::vector<uint8_t> smooth_bytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> v(n);
    int x = int(rng() & 255);
    for (auto &b : v) b = uint8_t(x += int(rng() % 7) - 3);
    return v;
}

const unfilter_fn *plain_kernels() {
    static dalk::kernels k{};
    dalk::fill_kernels(&k, dalk::isa::plain);
    return k.unfilter;
}

TEST(Unfilter, PlainKernelsInvertTheFilters) {
    std::mt19937 rng(7);
    const unfilter_fn *plain = plain_kernels();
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

TEST(Unfilter, EveryLevelMatchesPlainOnRandomRows) {
    std::mt19937 rng(11);
    const unfilter_fn *plain = plain_kernels();
    for (const KernelLevel &level : kernel_levels())
        for (int type = 1; type <= 4; type++)
            for (uint32_t bpp = 1; bpp <= 8; bpp++)
                for (uint32_t n = 0; n < 90; n += (n < 40 ? 1 : 7)) {
                    // Any length: whole pixels, a partial last pixel, long rows.
                    for (uint32_t len : {n, n * bpp, n * bpp + 1000 * bpp, n * bpp + 997}) {
                        const bool smooth = n % 3 == 0;
                        const auto prior =
                            smooth ? smooth_bytes(rng, len) : random_bytes(rng, len, n & 1);
                        const auto start =
                            smooth ? smooth_bytes(rng, len) : random_bytes(rng, len, n & 2);
                        // Guards around the rows catch any byte written or
                        // read outside them.
                        std::vector<uint8_t> a(len + 32, 0xA5), b(len + 32, 0xA5);
                        std::copy(start.begin(), start.end(), a.begin() + 16);
                        std::copy(start.begin(), start.end(), b.begin() + 16);
                        plain[type - 1](a.data() + 16, prior.data(), len, bpp);
                        level.k.unfilter[type - 1](b.data() + 16, prior.data(), len, bpp);
                        ASSERT_EQ(a, b)
                            << level.name << " filter " << type << " bpp " << bpp << " len " << len;
                    }
                }
}

TEST(Unfilter, EveryLevelReconstructsPaethForEveryTriple) {
    // Upper bytes alternate c, b along the row and the left bytes step
    // through 0..255, so the rows meet every (a, b, c) and (a, c, b); the
    // bytes of a pixel take different (b, c) pairs. A wrong step of a
    // kernel's predictor shows as a byte that differs from the raw row.
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (int b = 0; b < 256; b++)
        for (int c = b; c < 256; c++) pairs.push_back({uint8_t(b), uint8_t(c)});
    const uint32_t pixels = 2 * 256 + 4;
    for (const KernelLevel &level : kernel_levels())
        for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
            const uint32_t n = pixels * bpp;
            std::vector<uint8_t> raw(n), prior(n), row(n);
            for (size_t first = 0; first < pairs.size(); first += bpp) {
                for (uint32_t j = 0; j < pixels; j++)
                    for (uint32_t k = 0; k < bpp; k++) {
                        const auto [b, c] = pairs[(first + k) % pairs.size()];
                        prior[j * bpp + k] = j % 2 ? b : c;
                        raw[j * bpp + k] = uint8_t(j / 2);
                    }
                dalk::candidate_paeth_plain(raw.data(), prior.data(), row.data(), 0, n, bpp);
                level.k.unfilter[3](row.data(), prior.data(), n, bpp);
                ASSERT_EQ(row, raw) << level.name << " bpp " << bpp << " pairs from " << first;
            }
        }
}

// Every row of a file-format image, as pull mode delivers it.
std::vector<uint8_t> decode_rows(const std::string &name, const dalk::kernels &k, bool *ok) {
    ReadFixture f(suite_file(name));
    std::vector<uint8_t> image;
    if (f.ctx == nullptr) return image;
    f.ctx->kernels = k;
    std::vector<uint8_t *> ptrs;
    *ok = f.run([&] {
        dalk_read_info(f.ctx, f.info);
        const size_t rowbytes = dalk_get_rowbytes(f.ctx, f.info);
        const uint32_t height = dalk_get_image_height(f.ctx, f.info);
        image.assign(rowbytes * height, 0);
        for (uint32_t y = 0; y < height; y++) ptrs.push_back(image.data() + y * rowbytes);
        dalk_read_image(f.ctx, ptrs.data());
        dalk_read_end(f.ctx, f.end_info);
    });
    return image;
}

TEST(Unfilter, EveryLevelDecodesTheConformanceImagesAlike) {
    DALK_REQUIRE_SUITE();
    const auto levels = kernel_levels();
    for (const SuiteImage &img : suite_valid_images()) {
        bool ok = false;
        const auto want = decode_rows(img.name, levels[0].k, &ok);
        ASSERT_TRUE(ok) << img.name;
        for (size_t l = 1; l < levels.size(); l++) {
            ok = false;
            EXPECT_EQ(decode_rows(img.name, levels[l].k, &ok), want)
                << img.name << " " << levels[l].name;
            EXPECT_TRUE(ok) << img.name << " " << levels[l].name;
        }
    }
}

TEST(Unfilter, AverageTakesTheNineBitSum) {
    // prior and left both 255: (255 + 255) / 2 = 255, not the 8-bit wrap.
    for (const KernelLevel &level : kernel_levels()) {
        uint8_t row[2] = {255, 1};
        const uint8_t prior[2] = {0, 255};
        level.k.unfilter[2](row, prior, 2, 1);
        EXPECT_EQ(row[1], uint8_t(1 + 255)) << level.name;
    }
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
