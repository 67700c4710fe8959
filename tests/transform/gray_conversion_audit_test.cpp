// Colour-to-grey conversion together with gamma correction, compositing and
// a tRNS colour, end to end: every pixel is corrected exactly once, grey and
// coloured pixels alike, and a tRNS colour never matches the grey samples of
// a converted row.
#include <cmath>
#include <vector>

#include "xform_fixture.hpp"

using dalk_test::ChunkBuilder;
using dalk_test::put_be16;
using dalk_test::put_be32;

namespace {

uint32_t scaled(uint32_t x, uint32_t m, double e) {
    return static_cast<uint32_t>(std::pow(double(x) / m, e) * m + 0.5);
}
uint32_t weighted(uint32_t r, uint32_t g, uint32_t b) {
    return (6968 * r + 23434 * g + 2366 * b) >> 15;
}
uint32_t rounded_blend(uint32_t x, uint32_t b, uint32_t a, uint32_t max) {
    return static_cast<uint32_t>((uint64_t{a} * x + uint64_t{max - a} * b + max / 2) / max);
}

// A linear-light file (gAMA 1.0) of one row; `kind` 2 (RGB, 8 or 16 bits),
// 3 (palette, 8 bits, with tRNS if `trns`) or 6 (RGBA, 8 bits). Pixels: grey
// 100, a colour of nearly the same luminance, a strong colour, black; with
// alpha 255, 0, 128, 255.
std::vector<uint8_t> linear_file(uint8_t kind, uint8_t depth, bool trns) {
    const uint32_t px[4][3] = {{100, 100, 100}, {100, 101, 100}, {200, 100, 50}, {0, 0, 0}};
    const uint8_t alpha[4] = {255, 0, 128, 255};
    ChunkBuilder b;
    b.signature().ihdr(4, 1, depth, kind);
    std::vector<uint8_t> gama;
    put_be32(gama, 100000);
    b.chunk("gAMA", gama);
    std::vector<uint8_t> row = {0};
    if (kind == 3) {
        std::vector<uint8_t> plte;
        for (const auto &p : px)
            plte.insert(plte.end(), {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])});
        b.chunk("PLTE", plte);
        if (trns) b.chunk("tRNS", {alpha[0], alpha[1], alpha[2], alpha[3]});
        row.insert(row.end(), {0, 1, 2, 3});
    } else {
        for (int i = 0; i < 4; ++i) {
            for (uint32_t v : px[i]) {
                if (depth == 16)
                    put_be16(row, uint16_t(v * 257));
                else
                    row.push_back(uint8_t(v));
            }
            if (kind == 6) row.push_back(alpha[i]);
        }
    }
    return b.idat_rows(row).iend().bytes();
}

// With gamma (screen 2.2 over a linear file) the grey pixel takes the gamma
// table and the coloured ones the weighted linear value brought to the
// screen, each once; without the request (tables from gAMA alone) both stay
// in the file's encoding. Composited alpha pixels are blended in the same
// encoding as the opaque ones; a palette is composited in linear light during
// preparation and converted like any other row afterwards.
TEST(GrayConversionAudit, EveryPixelIsCorrectedOnce) {
    const struct {
        const char *name;
        uint8_t kind, depth;
        bool background;
    } cases[] = {{"rgb 8", 2, 8, false},
                 {"rgb 16", 2, 16, false},
                 {"palette", 3, 8, false},
                 {"rgba 8 over grey", 6, 8, true},
                 {"palette with tRNS over grey", 3, 8, true}};
    const uint32_t px[4][3] = {{100, 100, 100}, {100, 101, 100}, {200, 100, 50}, {0, 0, 0}};
    for (const auto &c : cases) {
        for (bool gamma : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (gamma ? " with gamma" : " without gamma"));
            const xform_test::Decoded d = xform_test::decode(
                linear_file(c.kind, c.depth, c.background), [&](dalk_struct *ctx, auto &) {
                    if (gamma) dalk_set_gamma(ctx, 2.2, 1.0);
                    dalk_set_rgb_to_gray_fixed(ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
                    if (c.background) {
                        dalk_color16 bg{};
                        bg.red = bg.green = bg.blue = bg.gray = 128;
                        dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
                    }
                });
            ASSERT_TRUE(d.ok) << (d.errors.empty() ? "" : d.errors.back());
            ASSERT_EQ(d.color_type, 0u);
            ASSERT_EQ(d.channels, 1u);
            ASSERT_EQ(d.bit_depth, c.depth);
            // The file is linear: to linear light is the identity, and the
            // screen encoding is the power 1 / 2.2 (no request: identity).
            const uint32_t m = c.depth == 16 ? 65535 : 255;
            const double e = gamma ? 1.0 / double(2.2f) : 1.0;
            const auto sample = [&](int i) {
                return c.depth == 16 ? uint32_t{d.rows[2 * i]} << 8 | d.rows[2 * i + 1]
                                     : uint32_t{d.rows[i]};
            };
            const auto at = [&](uint32_t v) { return c.depth == 16 ? v * 257 : v; };
            std::vector<uint32_t> want;
            for (const auto &p : px) {
                const bool grey = p[0] == p[1] && p[1] == p[2];
                const uint32_t w = grey ? at(p[2]) : weighted(at(p[0]), at(p[1]), at(p[2]));
                want.push_back(scaled(w, m, e));
            }
            if (c.background && c.kind == 6) {
                want[1] = 128;                                    // alpha 0
                want[2] = rounded_blend(want[2], 128, 128, 255);  // alpha 128
            } else if (c.background) {
                // The background (screen kind) in linear light, the blend
                // there, and the entries left linear (the file is linear).
                const uint32_t lin = scaled(128, 255, gamma ? double(2.2f) : 1.0);
                want[1] = scaled(lin, 255, e);
                uint32_t b[3];
                for (int k = 0; k < 3; ++k) b[k] = rounded_blend(px[2][k], lin, 128, 255);
                want[2] = scaled(weighted(b[0], b[1], b[2]), 255, e);
            }
            for (int i = 0; i < 4; ++i) EXPECT_EQ(sample(i), want[i]) << "pixel " << i;
        }
    }
}

// An RGB image with a tRNS colour, converted to grey and composited: the
// colour does not describe the grey rows (as a grey level it would be 0 and
// turn black pixels into background). Expanded, the tRNS becomes alpha
// before the conversion and its pixels are composited.
TEST(GrayConversionAudit, TrnsColourDoesNotMatchConvertedRows) {
    for (uint8_t depth : {8, 16}) {
        for (bool expand : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << int(depth) << " expand " << expand);
            ChunkBuilder b;
            b.signature().ihdr(3, 1, depth, 2);
            std::vector<uint8_t> trns, row = {0};
            for (uint16_t v : {10, 20, 30}) put_be16(trns, v);
            b.chunk("tRNS", trns);
            for (uint16_t v : {0, 0, 0, 10, 20, 30, 200, 100, 50}) {
                if (depth == 16)
                    put_be16(row, v);
                else
                    row.push_back(uint8_t(v));
            }
            const xform_test::Decoded d =
                xform_test::decode(b.idat_rows(row).iend().bytes(), [&](dalk_struct *ctx, auto &) {
                    dalk_set_rgb_to_gray_fixed(ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
                    if (expand) dalk_set_expand(ctx);
                    dalk_color16 bg{};
                    bg.red = bg.green = bg.blue = bg.gray = 128;
                    dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
                });
            ASSERT_TRUE(d.ok);
            ASSERT_EQ(d.color_type, 0u);
            ASSERT_EQ(d.rowbytes, 3u * depth / 8);
            std::vector<uint32_t> got;
            for (int i = 0; i < 3; ++i)
                got.push_back(depth == 16 ? uint32_t{d.rows[2 * i]} << 8 | d.rows[2 * i + 1]
                                          : d.rows[i]);
            EXPECT_EQ(got[0], 0u);  // black stays black
            EXPECT_EQ(got[1], expand ? 128u : weighted(10, 20, 30));
            EXPECT_EQ(got[2], weighted(200, 100, 50));
        }
    }
}

}  // namespace
