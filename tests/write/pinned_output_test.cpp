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
    const double costs[5] = {1.0, 1.2, 1.0, 1.4, 1.1};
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

// Rows long enough for the block-wise early exit and the SIMD kernels, few
// enough to stay quick.
const Case cases[] = {
    {"rgb8_photo", 211, 19, 8, 2, 0, true, -1, no_settings, 0x7a0f14c4u, 0x7ac21369u},
    {"rgb8_screen", 211, 19, 8, 2, 0, false, -1, no_settings, 0x478bf191u, 0x72199ce3u},
    {"rgba8_photo", 173, 17, 8, 6, 0, true, -1, no_settings, 0x801b4138u, 0xb1348b44u},
    {"rgba8_screen", 173, 17, 8, 6, 0, false, -1, no_settings, 0xa435c061u, 0x24deefbbu},
    {"rgba16_photo", 131, 13, 16, 6, 0, true, -1, no_settings, 0x42c85566u, 0xc54e6d48u},
    {"rgb16_photo", 131, 13, 16, 2, 0, true, -1, no_settings, 0xc9649412u, 0x6a394357u},
    {"gray8_photo", 700, 11, 8, 0, 0, true, -1, no_settings, 0x9e50419au, 0xea27225au},
    {"gray16_photo", 401, 11, 16, 0, 0, true, -1, no_settings, 0x0ca7ed76u, 0xcd502619u},
    {"gray_alpha8_screen", 301, 11, 8, 4, 0, false, -1, no_settings, 0xb3983e99u, 0x90bd77d6u},
    {"palette8_screen", 301, 11, 8, 3, 0, false, -1, no_settings, 0xb6e4ab8au, 0x188d0531u},
    {"palette4_photo", 301, 11, 4, 3, 0, true, -1, no_settings, 0x64e9a2b8u, 0x3eab7587u},
    {"gray1_screen", 1001, 13, 1, 0, 0, false, -1, no_settings, 0xe49144e2u, 0x3faad06bu},
    {"rgb8_none", 211, 19, 8, 2, 0, true, DALK_FILTER_NONE, no_settings, 0x29430eaau, 0x6db3aa72u},
    {"rgb8_sub", 211, 19, 8, 2, 0, true, DALK_FILTER_SUB, no_settings, 0x1fc24507u, 0x2245e2c0u},
    {"rgb8_up", 211, 19, 8, 2, 0, true, DALK_FILTER_UP, no_settings, 0x0aff73a0u, 0x4cc82c7cu},
    {"rgb8_average", 211, 19, 8, 2, 0, true, DALK_FILTER_AVERAGE, no_settings, 0x8552edf8u,
     0x274e0cfau},
    {"rgb8_paeth", 211, 19, 8, 2, 0, true, DALK_FILTER_PAETH, no_settings, 0xbf87573eu,
     0xf4747c7cu},
    {"rgba8_sub_paeth", 173, 17, 8, 6, 0, false, DALK_FILTER_SUB | DALK_FILTER_PAETH, no_settings,
     0x77fddd7au, 0x26d2eeebu},
    {"gray1_all_filters", 1001, 13, 1, 0, 0, true, DALK_FILTER_ALL, no_settings, 0xb75bacddu,
     0xcf43415cu},
    {"rgb8_weighted", 211, 19, 8, 2, 0, false, -1, weighted, 0xcb8ffa77u, 0x27b7b44cu},
    {"rgba8_level9_small_chunks", 173, 17, 8, 6, 0, true, -1, level9_small_chunks, 0x801b4138u,
     0x9b18a406u},
    {"rgb16_level1_default_strategy", 131, 13, 16, 2, 0, false, -1, level1_default_strategy,
     0x31638b3du, 0x95f52b10u},
    {"rgba8_interlaced", 173, 17, 8, 6, 1, true, -1, no_settings, 0x7c2fe573u, 0xa3de8637u},
    {"rgb16_interlaced_all", 131, 13, 16, 2, 1, true, DALK_FILTER_ALL, no_settings, 0xaa58b87bu,
     0xe923d799u},
    {"gray2_interlaced", 301, 13, 2, 0, 1, false, -1, no_settings, 0x67ef4ea3u, 0xd14f243fu},
    {"palette8_interlaced_all", 301, 13, 8, 3, 1, true, DALK_FILTER_ALL, no_settings, 0x7550d209u,
     0xa0a1766du},
};

std::vector<uint8_t> write_case(const Case &c) {
    Writer w;
    const int channels = channels_of(c.color_type);
    auto rows = make_rows(c.width, c.height, c.depth, channels, c.photo, c.width * 31 + c.height);
    std::vector<uint8_t *> pointers;
    for (auto &r : rows) pointers.push_back(r.data());
    dalk_palette_entry pal[256];
    for (int i = 0; i < 256; i++) pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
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
        if (same_zlib) {
            EXPECT_EQ(file, c.file_crc) << "{" << hex(idat) << ", " << hex(file) << "}";
        }
    }
}

}  // namespace
