// The fast compression engine: files it writes read back to the rows given,
// for every format, with flushes and small compression buffers; the
// caller's filters are kept; it is refused once the stream has started; a
// build without ISA-L stands in zlib at level 1.
#include <cstring>

#include "read/inflate_engine.hpp"
#include "support/support.hpp"

namespace {

using namespace dalk_test;

// Asked once at start-up. Expectations that differ between builds branch on this, while the round
// trips must hold with or without ISA-L.
const bool have_isal = dalk::inflate_engine_available(dalk::inflate_engine_isal);
// Compared whole against the recorded warning, so a change of wording in the library has to be
// repeated here.
const char *const stand_in = "Fast compression engine not built in; using zlib at level 1";

// color_type takes the PNG codes: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
struct Format {
    int bit_depth, color_type;
};

// Rows of a photo-like image: a gradient with noise and flat runs.
std::vector<std::vector<uint8_t>> make_rows(uint32_t width, uint32_t height, Format f) {
    // Rows are packed and rounded up to whole bytes: 61 one-bit grey pixels are 61 bits, so 8
    // bytes with 3 spare bits, and the mask further down becomes 0xf8. The widening to 64 bits
    // comes first so the product cannot wrap.
    const uint64_t bits = uint64_t{width} * channels_of(f.color_type) * f.bit_depth;
    const size_t rowbytes = static_cast<size_t>((bits + 7) / 8);
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(rowbytes));
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    uint32_t s = 99;
    for (uint32_t y = 0; y < height; y++) {
        for (size_t x = 0; x < rowbytes; x++) {
            s = s * 1664525u + 1013904223u;
            // The noise adds 0 to 15 from the generator's high bits; the sum wraps at 256 in the
            // cast.
            rows[y][x] = static_cast<uint8_t>(x * 3 + y * 5 + ((s >> 24) & 15));
            // Blocks 40 bytes wide and 9 rows high, one in four along each direction, are
            // overwritten with a constant. The generator has already stepped, so the noise
            // elsewhere does not depend on them.
            if ((x / 40 + y / 9) % 4 == 0) rows[y][x] = 0x55;
        }
        // Bits past the last pixel are not image data.
        if (const uint32_t spare = static_cast<uint32_t>(rowbytes * 8 - bits))
            rows[y].back() &= static_cast<uint8_t>(0xff << spare);
        // Palette indices must name an entry.
        if (f.color_type == DALK_COLOR_TYPE_PALETTE && f.bit_depth == 8)
            for (auto &b : rows[y]) b &= 0x0f;
    }
    return rows;
}

struct Written {
    std::vector<uint8_t> png;
    std::vector<std::string> warnings;
    // Set after dalk_write_end returns, so it stays false when an error jumps out of the write.
    bool ok = false;
};

// Defaults outside the useful range mean "do not make the call": -1 for filters, 0 for flush_rows
// and buffer_size, -2 for level. Level needs -2 because -1 is itself passed on to the library.
struct Settings {
    int engine = DALK_ENGINE_FAST;
    bool interlace = false;
    int filters = -1;
    int flush_rows = 0;
    uint32_t buffer_size = 0;
    int level = -2;
    // Moves the engine call from before the header to after dalk_write_info; the early call is
    // then not made at all.
    bool engine_after_info = false;
};

Written write_png(uint32_t width, uint32_t height, Format f,
                  const std::vector<std::vector<uint8_t>> &rows, const Settings &s) {
    Written w;
    Reporter rep;
    MemSink sink;
    dalk_struct *ctx =
        dalk_create_write_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    std::vector<uint8_t *> pointers;
    // The write call takes non-const row pointers, hence the cast. Callers compare these same rows
    // with the result afterwards.
    for (const auto &r : rows) pointers.push_back(const_cast<uint8_t *>(r.data()));
    // An error that jumps back arrives here with a nonzero value and falls through to the destroy
    // call. The objects with destructors are declared above this point, so a jump does not skip
    // their clean-up.
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush);
        if (!s.engine_after_info) dalk_set_compression_engine(ctx, s.engine);
        if (s.filters >= 0) dalk_set_filter(ctx, DALK_FILTER_TYPE_BASE, s.filters);
        if (s.flush_rows > 0) dalk_set_flush(ctx, s.flush_rows);
        if (s.buffer_size > 0) dalk_set_compression_buffer_size(ctx, s.buffer_size);
        if (s.level >= -1) dalk_set_compression_level(ctx, s.level);
        dalk_set_IHDR(ctx, info, width, height, f.bit_depth, f.color_type,
                      s.interlace ? DALK_INTERLACE_ADAM7 : DALK_INTERLACE_NONE,
                      DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
        if (f.color_type == DALK_COLOR_TYPE_PALETTE) {
            dalk_palette_entry pal[16];
            // Sixteen entries cover the 4-bit indices and the masked 8-bit ones. Entry 3 is {48,
            // 207, 15}, and the last, {240, 15, 75}, still fits in bytes.
            for (int i = 0; i < 16; i++)
                pal[i] = {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)};
            dalk_set_PLTE(ctx, info, pal, 16);
        }
        dalk_write_info(ctx, info);
        if (s.engine_after_info) dalk_set_compression_engine(ctx, s.engine);
        if (s.interlace) dalk_set_interlace_handling(ctx);
        dalk_write_image(ctx, pointers.data());
        dalk_write_end(ctx, nullptr);
        w.ok = true;
    }
    dalk_destroy_write_struct(&ctx, &info);
    w.png = sink.bytes;
    w.warnings = rep.warnings;
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(rep.errors.empty()) << rep.errors.front();
    return w;
}

// Returns no rows if reading fails, because they are copied only after the whole image is in; a
// comparison with the expected rows then fails too.
std::vector<std::vector<uint8_t>> read_rows(const std::vector<uint8_t> &png) {
    std::vector<std::vector<uint8_t>> rows;
    Reporter rep;
    MemSource src(png);
    dalk_struct *ctx =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_read_fn(ctx, &src, MemSource::read);
        // No transforms are requested, so the rows come back in the packed layout that make_rows
        // builds.
        dalk_read_dalk(ctx, info, DALK_XFORM_IDENTITY, nullptr);
        uint8_t **r = dalk_get_rows(ctx, info);
        const uint32_t n = dalk_get_rowbytes(ctx, info);
        // The rows are copied out while the reader's structs still exist, since they are destroyed
        // before the return.
        for (uint32_t y = 0; y < dalk_get_image_height(ctx, info); y++)
            rows.emplace_back(r[y], r[y] + n);
    }
    EXPECT_TRUE(rep.errors.empty()) << rep.errors.front();
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    return rows;
}

// The filter-type byte of every stored row (non-interlaced images).
std::vector<uint8_t> filter_bytes(const std::vector<uint8_t> &png, size_t rowbytes,
                                  uint32_t height) {
    const auto data = inflate_idat(png);
    std::vector<uint8_t> types;
    // A stored row is one type byte followed by rowbytes of data, so with 150-byte rows the type
    // of row 2 is at offset 302. The bound stops at the last complete row: short data gives a
    // shorter list, not a read past the end.
    for (uint32_t y = 0; y < height && (y + 1) * (rowbytes + 1) <= data.size(); y++)
        types.push_back(data[y * (rowbytes + 1)]);
    return types;
}

TEST(FastEngine, EveryFormatReadsBackToTheSameRows) {
    const Format formats[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0},  {16, 0}, {8, 2}, {16, 2},
                              {4, 3}, {8, 3}, {8, 4}, {16, 4}, {8, 6},  {16, 6}};
    for (const Format &f : formats) {
        for (bool interlace : {false, true}) {
            SCOPED_TRACE("depth " + std::to_string(f.bit_depth) + ", colour type " +
                         std::to_string(f.color_type) + (interlace ? ", interlaced" : ""));
            // A width of 61 leaves a partly used last byte at depths 1, 2 and 4 with one channel:
            // 3, 6 and 4 spare bits.
            const auto rows = make_rows(61, 37, f);
            Settings s;
            s.interlace = interlace;
            const Written w = write_png(61, 37, f, rows, s);
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.warnings.empty(), have_isal);
            // The reader leaves the bits past the last pixel as they were.
            auto back = read_rows(w.png);
            ASSERT_EQ(back.size(), rows.size());
            // For one-bit grey, 61 % 8 is 5 and 8 - 5 leaves 3. The outer % 8 turns 8 into 0 when
            // a row ends on a byte boundary, so the mask then keeps the whole byte.
            const uint32_t spare = (8 - 61 * channels_of(f.color_type) * f.bit_depth % 8) % 8;
            for (auto &r : back) r.back() &= static_cast<uint8_t>(0xff << spare);
            EXPECT_TRUE(back == rows);
        }
    }
}

TEST(FastEngine, FlushesSmallBuffersAndLevelsReadBack) {
    const Format rgb{8, 2};
    const auto rows = make_rows(300, 120, rgb);
    struct Case {
        const char *name;
        int flush_rows;
        uint32_t buffer_size;
        int level;
    } cases[] = {
        {"flush every row", 1, 0, -2}, {"flush every 7 rows", 7, 0, -2},
        {"1-byte buffer", 0, 1, -2},   {"7-byte buffer, flushes", 3, 7, -2},
        {"level 1", 0, 0, 1},          {"level 8", 0, 0, 8},
        {"level 9", 0, 0, 9},          {"level 0", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.flush_rows = c.flush_rows;
        s.buffer_size = c.buffer_size;
        s.level = c.level;
        const Written w = write_png(300, 120, rgb, rows, s);
        ASSERT_TRUE(w.ok);
        EXPECT_TRUE(read_rows(w.png) == rows);
    }
}

TEST(FastEngine, FilterChoice) {
    const auto rgb = make_rows(50, 20, {8, 2});
    // Its own choice, among all five filters: where every row repeats the
    // one above, Up (the only filter leaving zeros) for every row after the
    // first, in colour and grey, whether the row was sampled or took the
    // filter chosen most often.
    for (const Format f : {Format{8, 2}, Format{8, 0}, Format{16, 6}}) {
        SCOPED_TRACE(testing::Message() << "colour type " << f.color_type);
        auto rows = make_rows(50, 20, f);
        // With identical rows, subtracting the byte above gives zeros from the second row on,
        // whatever the first row holds.
        for (auto &row : rows) row = rows[0];
        const size_t rowbytes = rows[0].size();
        Settings own;
        const Written w = write_png(50, 20, f, rows, own);
        ASSERT_TRUE(w.ok);
        EXPECT_TRUE(read_rows(w.png) == rows);
        const std::vector<uint8_t> types = filter_bytes(w.png, rowbytes, 20);
        // The first row has no row above it, so its filter is left open; the other 19 must have
        // type 2, Up.
        EXPECT_EQ(std::vector<uint8_t>(types.begin() + 1, types.end()),
                  std::vector<uint8_t>(19, 2));
    }
    // Palette images keep None.
    const auto indices = make_rows(50, 20, {8, 3});
    EXPECT_EQ(filter_bytes(write_png(50, 20, {8, 3}, indices, Settings{}).png, 50, 20),
              std::vector<uint8_t>(20, 0));
    // The caller's filters are kept.
    Settings sub;
    sub.filters = DALK_FILTER_SUB;
    // The setting is the library's filter constant, while the check reads the type byte in the
    // stream, which is 1 for Sub. Rows are 50 pixels of 3 bytes, so 150.
    EXPECT_EQ(filter_bytes(write_png(50, 20, {8, 2}, rgb, sub).png, 150, 20),
              std::vector<uint8_t>(20, 1));
}

TEST(FastEngine, RefusedOnceTheStreamHasStarted) {
    const Format rgb{8, 2};
    const auto rows = make_rows(40, 30, rgb);
    Settings zlib;
    zlib.engine = DALK_ENGINE_ZLIB;
    // Both refused calls below must give exactly these bytes, which shows that they left the
    // writer on its zlib output.
    const Written reference = write_png(40, 30, rgb, rows, zlib);
    Settings late;
    late.engine_after_info = true;
    const Written w = write_png(40, 30, rgb, rows, late);
    // The whole list is compared, so the refusal must be the only warning.
    EXPECT_EQ(w.warnings,
              std::vector<std::string>{"Compression engine must be set before dalk_write_info"});
    EXPECT_TRUE(w.png == reference.png);

    Settings unknown;
    unknown.engine = 5;
    const Written u = write_png(40, 30, rgb, rows, unknown);
    EXPECT_EQ(u.warnings, std::vector<std::string>{"Unknown compression engine"});
    EXPECT_TRUE(u.png == reference.png);
}

TEST(FastEngine, WithoutIsalZlibLevelOneStandsIn) {
    if (have_isal) GTEST_SKIP() << "built with ISA-L: the fast engine itself is there";
    const Format rgb{8, 2};
    const auto rows = make_rows(40, 30, rgb);
    const Written w = write_png(40, 30, rgb, rows, Settings{});
    EXPECT_EQ(w.warnings, std::vector<std::string>{stand_in});
    EXPECT_TRUE(read_rows(w.png) == rows);
    // zlib's header names its fastest level.
    const auto chunks = parse_chunks(w.png);
    for (const auto &c : chunks)
        if (c.type == "IDAT") {
            // The top two bits of the second zlib header byte hold the level class, 0 being the
            // fastest: 0x01 gives 0, 0x9c gives 2. Only the first IDAT chunk begins with this
            // header, hence the break.
            EXPECT_EQ(c.data[1] >> 6, 0);
            break;
        }
}

TEST(FastEngine, OutOfMemoryAnywhereLeavesNothingBehind) {
    const Format rgb{8, 2};
    const auto rows = make_rows(64, 16, rgb);
    std::vector<uint8_t *> pointers;
    for (const auto &r : rows) pointers.push_back(const_cast<uint8_t *>(r.data()));
    // Each round repeats the whole write with a new allocator and moves the failure one allocation
    // later, until a round finishes without reaching it.
    for (uint64_t fail_at = 1;; fail_at++) {
        Allocator alloc;
        alloc.fail_at = fail_at;
        Reporter rep;
        MemSink sink;
        dalk_struct *ctx = dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, &rep,
                                                      Reporter::error, Reporter::warning, &alloc,
                                                      Allocator::malloc_fn, Allocator::free_fn);
        if (ctx == nullptr) continue;
        dalk_info *info = dalk_create_info_struct(ctx);
        // Changed after setjmp and read after a possible jump back; without volatile its value
        // would then be indeterminate.
        volatile bool done = false;
        // With no info struct the write is skipped, but the destroy call and the leak check still
        // run.
        if (info != nullptr && setjmp(dalk_jmpbuf(ctx)) == 0) {
            dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush);
            dalk_set_compression_engine(ctx, DALK_ENGINE_FAST);
            dalk_set_IHDR(ctx, info, 64, 16, 8, DALK_COLOR_TYPE_RGB, DALK_INTERLACE_NONE,
                          DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
            dalk_write_info(ctx, info);
            dalk_write_image(ctx, pointers.data());
            dalk_write_end(ctx, nullptr);
            done = true;
        }
        dalk_destroy_write_struct(&ctx, &info);
        EXPECT_EQ(alloc.live, 0) << "allocation " << fail_at;
        // Finishing is not enough, since a write may complete despite a failed allocation. If a
        // full write makes 12 allocations, rounds 1 to 12 reach the failure and round 13 ends the
        // loop.
        if (done && alloc.calls < fail_at) {
            EXPECT_TRUE(read_rows(sink.bytes) == rows);
            break;
        }
        // Caps the search, so a write that never completes fails the test instead of looping
        // forever.
        ASSERT_LT(fail_at, 1000u);
    }
}

}  // namespace
