// The bytes the writer produces for fixed images and settings are pinned by
// CRC-32, so that speed work on filtering, interlacing and compression can
// never change a written file unnoticed. Two checksums per case: the
// inflated image data (filter choice and filtered bytes, independent of the
// zlib build) and the whole file (also pins how deflate is driven; checked
// only with the zlib version the values were taken with).
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "writer_fixture.hpp"

using namespace dalk_test;

namespace {

constexpr const char *pinned_zlib = "1.2.13";

// Deterministic pixels: smooth gradients with a little noise ("photo") or
// flat rectangles with hard edges and a few text-like strokes ("screen").
struct Lcg {
    uint32_t s;
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

std::vector<std::vector<uint8_t>> make_rows(uint32_t w, uint32_t h, int depth, int channels,
                                            bool photo, uint32_t seed) {
    Lcg rng{seed};
    const uint32_t max = (1u << depth) - 1;
    const uint32_t bits = uint32_t(depth) * uint32_t(channels);
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>((w * bits + 7) / 8));
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            for (int c = 0; c < channels; c++) {
                uint32_t v;
                if (photo) {
                    const uint32_t base = (x * (3 + c) + y * (5 - c)) * max / (w * 3 + h * 5);
                    v = (base + rng.next() % 5) % (max + 1);
                } else {
                    const bool box = ((x / 23 + y / 11 + uint32_t(c)) % 3) == 0;
                    const bool stroke = (x % 17 < 2 && y % 7 < 5);
                    v = stroke ? max / 3 : (box ? max : (max / 5) * uint32_t(c + 1) % (max + 1));
                }
                const uint32_t bit = (x * uint32_t(channels) + uint32_t(c)) * uint32_t(depth);
                uint8_t *row = rows[y].data();
                if (depth == 16) {
                    row[bit / 8] = uint8_t(v >> 8);
                    row[bit / 8 + 1] = uint8_t(v);
                } else if (depth == 8) {
                    row[bit / 8] = uint8_t(v);
                } else {
                    row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
                }
            }
        }
    }
    return rows;
}

struct Case {
    const char *name;
    uint32_t width, height;
    int depth, color_type, interlace;
    bool photo;
    int filters;  // -1: default
    void (*settings)(dalk_struct *);
    uint32_t idat_crc, file_crc;
};

void no_settings(dalk_struct *) {}
void weighted(dalk_struct *ctx) {
    const double weights[3] = {1.5, 1.2, 1.1};
    const double costs[5] = {1.0, 1.3, 1.1, 2.0, 1.7};
    dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_WEIGHTED, 3, weights, costs);
}
void level9_small_chunks(dalk_struct *ctx) {
    dalk_set_compression_level(ctx, 9);
    dalk_set_compression_buffer_size(ctx, 1000);
}
void level1_default_strategy(dalk_struct *ctx) {
    dalk_set_compression_level(ctx, 1);
    dalk_set_compression_strategy(ctx, Z_DEFAULT_STRATEGY);
}

int channels_of(int color_type) {
    switch (color_type) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// Rows long enough for the block-wise early exit and the SIMD kernels, few
// enough to stay quick.
const Case cases[] = {
    {"rgb8_photo", 211, 19, 8, 2, 0, true, -1, no_settings, 0x9d0d2b4du, 0xd7c1ec6du},
    {"rgb8_screen", 211, 19, 8, 2, 0, false, -1, no_settings, 0xd37de58du, 0x4c0c0e48u},
    {"rgba8_photo", 173, 17, 8, 6, 0, true, -1, no_settings, 0x5f0a4183u, 0x0b3c1d1cu},
    {"rgba8_screen", 173, 17, 8, 6, 0, false, -1, no_settings, 0x0fdd4f82u, 0xb9a9d1c3u},
    {"rgba16_photo", 131, 13, 16, 6, 0, true, -1, no_settings, 0x0a0e2f2eu, 0x6e3cba7au},
    {"rgb16_photo", 131, 13, 16, 2, 0, true, -1, no_settings, 0xb64c4e15u, 0xc5fb27d5u},
    {"gray8_photo", 700, 11, 8, 0, 0, true, -1, no_settings, 0x0f1b5a80u, 0xd3a0d37du},
    {"gray16_photo", 401, 11, 16, 0, 0, true, -1, no_settings, 0x4d3d0b7bu, 0x5ba8b5bdu},
    {"gray_alpha8_screen", 301, 11, 8, 4, 0, false, -1, no_settings, 0x2c9e2bbfu, 0x7b27fb4du},
    {"palette8_screen", 301, 11, 8, 3, 0, false, -1, no_settings, 0x2bb5f6f5u, 0x9f4ba0c6u},
    {"palette4_photo", 301, 11, 4, 3, 0, true, -1, no_settings, 0x07b3d4d6u, 0x1d2e3a4bu},
    {"gray1_screen", 1001, 13, 1, 0, 0, false, -1, no_settings, 0x6e2c2e0fu, 0x6b8f3a33u},
    {"rgb8_none", 211, 19, 8, 2, 0, true, DALK_FILTER_NONE, no_settings, 0u, 0u},
    {"rgb8_sub", 211, 19, 8, 2, 0, true, DALK_FILTER_SUB, no_settings, 0u, 0u},
    {"rgb8_up", 211, 19, 8, 2, 0, true, DALK_FILTER_UP, no_settings, 0u, 0u},
    {"rgb8_average", 211, 19, 8, 2, 0, true, DALK_FILTER_AVERAGE, no_settings, 0u, 0u},
    {"rgb8_paeth", 211, 19, 8, 2, 0, true, DALK_FILTER_PAETH, no_settings, 0u, 0u},
    {"rgba8_sub_paeth", 173, 17, 8, 6, 0, false, DALK_FILTER_SUB | DALK_FILTER_PAETH, no_settings,
     0u, 0u},
    {"gray1_all_filters", 1001, 13, 1, 0, 0, true, DALK_FILTER_ALL, no_settings, 0u, 0u},
    {"rgb8_weighted", 211, 19, 8, 2, 0, true, -1, weighted, 0u, 0u},
    {"rgba8_level9_small_chunks", 173, 17, 8, 6, 0, true, -1, level9_small_chunks, 0u, 0u},
    {"rgb16_level1_default_strategy", 131, 13, 16, 2, 0, false, -1, level1_default_strategy, 0u,
     0u},
    {"rgba8_interlaced", 173, 17, 8, 6, 1, true, -1, no_settings, 0u, 0u},
    {"rgb16_interlaced_all", 131, 13, 16, 2, 1, true, DALK_FILTER_ALL, no_settings, 0u, 0u},
    {"gray2_interlaced", 301, 13, 2, 0, 1, false, -1, no_settings, 0u, 0u},
    {"palette8_interlaced_all", 301, 13, 8, 3, 1, true, DALK_FILTER_ALL, no_settings, 0u, 0u},
};

std::vector<uint8_t> write_case(const Case &c) {
    Writer w;
    const int channels = channels_of(c.color_type);
    auto rows = make_rows(c.width, c.height, c.depth, channels, c.photo, c.width * 31 + c.height);
    std::vector<uint8_t *> pointers;
    for (auto &r : rows) pointers.push_back(r.data());
    dalk_palette_entry pal[256];
    for (int i = 0; i < 256; i++)
        pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
    const bool ok = w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, c.width, c.height, c.depth, c.color_type, c.interlace, 0, 0);
        if (c.color_type == 3) dalk_set_PLTE(w.ctx, w.info, pal, 1 << c.depth);
        c.settings(w.ctx);
        if (c.filters >= 0) dalk_set_filter(w.ctx, 0, c.filters);
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, pointers.data());
        dalk_write_end(w.ctx, w.info);
    });
    EXPECT_TRUE(ok) << c.name << ": " << w.last_error();
    return w.sink.bytes;
}

uint32_t crc_of(const std::vector<uint8_t> &bytes) {
    return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08xu", v);
    return buf;
}

TEST(PinnedOutput, WrittenFilesStayByteForByteTheSame) {
    const bool same_zlib = std::strcmp(zlibVersion(), pinned_zlib) == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = write_case(c);
        const uint32_t idat = crc_of(inflate_idat(png));
        const uint32_t file = crc_of(png);
        EXPECT_EQ(idat, c.idat_crc) << "{" << hex(idat) << ", " << hex(file) << "}";
        if (same_zlib)
            EXPECT_EQ(file, c.file_crc) << "{" << hex(idat) << ", " << hex(file) << "}";
    }
}

}  // namespace
