// Pass rows placed straight into the caller's row (no display row asked
// for) against widening then combining, and the widening put off until a
// later display row needs the held row.
#include <random>

#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

// Two copies of one random destination row take the two paths. combine_pass_row writes the narrow
// pass row into a, and the plain widening followed by the masked combine writes into b. Random
// start bytes make a pixel of another pass that gets overwritten show up as a difference.
TEST(PassRows, PlacingMatchesWideningThenCombining) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    std::mt19937 rng(11);
    for (uint32_t depth : {8u, 16u, 24u, 32u, 40u, 48u, 64u, 1u, 4u, 12u})
        for (int pass = 0; pass < 7; pass++)
            for (uint32_t width : {1u, 2u, 5u, 8u, 9u, 17u, 31u, 64u, 67u}) {
                const uint32_t s = uint32_t(dalk_pass_start[pass]);
                const uint32_t k = uint32_t(dalk_pass_inc[pass]);
                // Rounded-up count of the columns this pass has. Width 17 in a pass with start 0
                // and step 8 gives (17 + 7) / 8 = 3, for columns 0, 8 and 16. The test against s
                // comes first because width - s is unsigned and would wrap.
                const uint32_t w = width > s ? (width - s + k - 1) / k : 0;
                if (w == 0) continue;
                // Room for the widened row, as the reader's row buffer has.
                std::vector<uint8_t> row(1 + (size_t{width} + 8) * 8 + 64);
                for (auto &b : row) b = uint8_t(rng());
                // The 16 extra bytes hold random data too and are part of the final comparison, so
                // a write past the row by one path alone fails the test.
                const size_t dst_size = dalk::rowbytes_for(width, depth) + 16;
                std::vector<uint8_t> a(dst_size), b(dst_size);
                for (auto &x : a) x = uint8_t(rng());
                b = a;
                // Widening works in place and overwrites the narrow pixels, so the second path
                // needs its own copy, taken before either path runs.
                std::vector<uint8_t> row2 = row;
                auto setup = [&](std::vector<uint8_t> &r) {
                    f.ctx->rows.row_buffer = r.data();
                    f.ctx->geom.width = width;
                    f.ctx->geom.pass = uint8_t(pass);
                    f.ctx->transformations = 0;
                    f.ctx->geom.row_info.width = w;
                    f.ctx->geom.row_info.pixel_depth = uint8_t(depth);
                    f.ctx->geom.row_info.rowbytes = dalk::rowbytes_for(w, depth);
                };
                setup(row);
                const bool placed = dalk::combine_pass_row(f.ctx, a.data());
                // Placement is expected just for pixels of whole bytes in passes 0 to 5. Depths 1,
                // 4 and 12, and pass 6, must return false, and there is then nothing to compare.
                const bool whole = depth % 8 == 0 && pass <= 5;
                EXPECT_EQ(placed, whole) << depth << " " << pass;
                if (!placed) continue;
                setup(row2);
                dalk::expand_interlaced_row_plain(f.ctx);
                dalk::combine_row_plain(f.ctx, b.data(), dalk_pass_mask[pass]);
                EXPECT_EQ(a, b) << "depth " << depth << " pass " << pass << " width " << width;
            }
    f.ctx->rows.row_buffer = nullptr;  // the test's memory, not the context's
}

std::vector<uint8_t> interlaced_png(uint32_t w, uint32_t h, int color_type, int depth) {
    const int channels = color_type == 6 ? 4 : color_type == 2 ? 3 : 1;
    // Holds for depths of 8 and 16 only. One channel at depth 4 would give 4 / 8 = 0 bytes.
    const uint32_t rowbytes = w * uint32_t(channels * depth / 8);
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(rowbytes));
    std::mt19937 rng(5);
    // Values lie between 100 and 139, so a stored byte is never mistaken for the zeros the read
    // buffers start with.
    for (auto &r : rows)
        for (auto &b : r) b = uint8_t(rng() % 40 + 100);
    std::vector<uint8_t *> p;
    for (auto &r : rows) p.push_back(r.data());
    MemSink sink;
    dalk_struct *ctx = dalk_create_write_struct(DALK_LIBDALK_VER_STRING, nullptr, nullptr, nullptr);
    dalk_info *info = dalk_create_info_struct(ctx);
    // An error raised while writing jumps back here with a nonzero value. The block is then left
    // and the structs are still destroyed below.
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush);
        dalk_set_IHDR(ctx, info, w, h, depth, color_type, 1, 0, 0);
        dalk_write_info(ctx, info);
        dalk_write_image(ctx, p.data());
        dalk_write_end(ctx, info);
    }
    dalk_destroy_write_struct(&ctx, &info);
    return sink.bytes;
}

// Every row read with the library de-interlacing, display rows given only
// on some calls: rows and display rows as when a display row is given on
// every call (the row then always widened at once).
TEST(PassRows, DisplayRowsOnSomeCallsSeeTheSameRows) {
    struct Format {
        int color_type, depth;
    };
    for (const Format fmt : {Format{6, 8}, Format{0, 8}, Format{2, 16}})
        for (uint32_t w : {1u, 3u, 13u, 40u}) {
            const uint32_t h = 11;
            const auto png = interlaced_png(w, h, fmt.color_type, fmt.depth);
            // Eight bytes a pixel is more than the widest format here needs (RGB at 16 bits takes
            // 6). The unused tail stays zero in both reads.
            const size_t rb = size_t{w} * 8;
            using Image = std::vector<std::vector<uint8_t>>;
            auto read = [&](bool every_call, Image &rows, Image &shown) {
                ReadFixture f(png);
                rows.assign(h, std::vector<uint8_t>(rb, 0));
                shown.assign(h, std::vector<uint8_t>(rb, 0));
                std::vector<uint8_t> scratch(rb);
                int call = 0;
                return f.run([&] {
                    dalk_read_info(f.ctx, f.info);
                    const int passes = dalk_set_interlace_handling(f.ctx);
                    dalk_read_update_info(f.ctx, f.info);
                    for (int pass = 0; pass < passes; pass++)
                        for (uint32_t y = 0; y < h; y++, call++) {
                            // The counter runs on across passes. With 11 rows the choice shifts
                            // each time: pass 0 shows rows 1, 4, 7 and 10, pass 1 rows 2, 5 and 8,
                            // pass 2 rows 0, 3, 6 and 9.
                            uint8_t *display = call % 3 == 1 ? shown[y].data() : nullptr;
                            // The comparison read gets a display row on the other calls too, but
                            // that output is thrown away, so both reads fill shown on the same
                            // calls.
                            if (every_call && display == nullptr) display = scratch.data();
                            dalk_read_row(f.ctx, rows[y].data(), display);
                        }
                    dalk_read_end(f.ctx, nullptr);
                });
            };
            Image rows_a, shown_a, rows_b, shown_b;
            ASSERT_TRUE(read(false, rows_a, shown_a));
            ASSERT_TRUE(read(true, rows_b, shown_b));
            EXPECT_TRUE(rows_a == rows_b) << fmt.color_type << " " << w;
            EXPECT_TRUE(shown_a == shown_b) << fmt.color_type << " " << w;
        }
}

}  // namespace
}  // namespace dalk_test
