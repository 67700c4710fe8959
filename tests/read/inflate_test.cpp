// Compressed data on read: the image stream across IDAT chunks, its end and
// surplus, and compressed chunk text.
#include <zlib.h>

#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

// With one filter byte before each row, the inflated image is H * (W + 1) = 18 bytes.
constexpr uint32_t W = 5, H = 3;

// `h` may differ from H: the stream then carries fewer or more rows than the header built by
// grey_file declares.
std::vector<std::vector<uint8_t>> grey_rows(uint32_t h = H) {
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < h; y++) {
        std::vector<uint8_t> r;
        // Rows start 40 apart and span 12, so no value occurs in two rows and a misplaced row
        // shows. Row 1 is 40, 43, 46, 49, 52. With h = 4 the largest value is 132, which still
        // fits a byte.
        for (uint32_t x = 0; x < W; x++) r.push_back(uint8_t(y * 40 + x * 3));
        rows.push_back(r);
    }
    return rows;
}

// An 8-bit grey image whose zlib stream is cut into IDAT chunks of `piece`
// bytes, with an empty IDAT after each when `empties`; `tail` bytes follow
// the stream in the last IDAT.
std::vector<uint8_t> grey_file(const std::vector<uint8_t> &z, size_t piece, bool empties,
                               const std::vector<uint8_t> &tail = {}) {
    ChunkBuilder b;
    b.signature().ihdr(W, H, 8, 0);
    std::vector<uint8_t> all = z;
    all.insert(all.end(), tail.begin(), tail.end());
    // The first IDAT is empty too, so the zlib header is first met in a later chunk.
    if (empties) b.chunk("IDAT", {});
    // `piece` must not be 0, or the loop would never advance. A piece larger than the data, such
    // as 1 << 20, puts the stream and its tail into one chunk.
    for (size_t pos = 0; pos < all.size(); pos += piece) {
        const size_t n = std::min(piece, all.size() - pos);
        b.chunk("IDAT", std::vector<uint8_t>(all.begin() + pos, all.begin() + pos + n));
        // Not after the last: an IDAT after the image data is refused.
        if (empties && pos + n < all.size()) b.chunk("IDAT", {});
    }
    return b.iend().bytes();
}

// Reads the image row by row and then the end; false on an error.
bool read_all(ReadFixture &f, std::vector<std::vector<uint8_t>> *rows) {
    // The rows get their full size before their addresses are taken; resizing them later would
    // leave `p` dangling during the read.
    rows->assign(H, std::vector<uint8_t>(W));
    uint8_t *p[H];
    for (uint32_t y = 0; y < H; y++) p[y] = (*rows)[y].data();
    return f.run([&] {
        dalk_read_info(f.ctx, f.info);
        dalk_read_image(f.ctx, p);
        dalk_read_end(f.ctx, f.end_info);
    });
}

TEST(ImageData, SplitOverManyIdatChunksDecodesTheSame) {
    const auto z = zlib_compress(unfiltered_rows(grey_rows()));
    // The three sizes give one chunk, 7-byte chunks and one-byte chunks. The last spreads even the
    // 2-byte zlib header and the 4-byte Adler-32 over several IDATs.
    for (size_t piece : {z.size(), size_t{7}, size_t{1}})
        for (bool empties : {false, true}) {
            ReadFixture f(grey_file(z, piece, empties));
            ASSERT_NE(f.ctx, nullptr);
            std::vector<std::vector<uint8_t>> rows;
            ASSERT_TRUE(read_all(f, &rows)) << f.last_error();
            EXPECT_EQ(rows, grey_rows()) << "piece " << piece << " empties " << empties;
            EXPECT_TRUE(f.rep.warnings.empty());
            // The source must be read to its last byte, so IEND was consumed and no trailing empty
            // IDAT was left behind.
            EXPECT_EQ(f.src.pos, f.data.size());
        }
}

TEST(ImageData, EndsAndSurplusAreReportedAsTheirKind) {
    const auto rows = unfiltered_rows(grey_rows());
    struct Case {
        const char *what;
        std::vector<uint8_t> z, tail;
        bool ok;
        std::string message;  // error, or the warning expected
    };
    const auto short_rows = unfiltered_rows(grey_rows(H - 1));
    const auto long_rows = unfiltered_rows(grey_rows(H + 1));
    auto truncated = zlib_compress(rows);
    // Six bytes take away the 4-byte Adler-32 and also the last two bytes of deflate data; losing
    // the checksum alone would leave the compressed rows complete.
    truncated.resize(truncated.size() - 6);
    // Missing data is an error, surplus data a warning. In the last case the first two bytes form
    // 0x1234 = 4660, which leaves 10 when divided by 31; a zlib header must leave 0.
    std::vector<Case> cases = {
        {"one row short", zlib_compress(short_rows), {}, false, "Not enough image data"},
        {"one row more", zlib_compress(long_rows), {}, true, "Extra compressed data."},
        {"10 bytes after the stream", zlib_compress(rows), std::vector<uint8_t>(10, 0xee), true,
         "Extra compression data"},
        {"stream cut short", truncated, {}, false, "Not enough image data"},
        {"not zlib", {0x12, 0x34, 0x56}, {}, false, "incorrect header check"},
    };
    for (const Case &c : cases) {
        ReadFixture f(grey_file(c.z, 1 << 20, false, c.tail));
        ASSERT_NE(f.ctx, nullptr);
        std::vector<std::vector<uint8_t>> got;
        const bool ok = read_all(f, &got);
        EXPECT_EQ(ok, c.ok) << c.what << ": " << f.last_error();
        // Surplus must cost nothing but the warning: the rows are still exact and reading goes on
        // to IEND.
        if (c.ok) {
            EXPECT_EQ(got, grey_rows()) << c.what;
            EXPECT_TRUE(f.rep.has_warning(c.message)) << c.what;
            EXPECT_TRUE(f.ctx->mode & DALK_MODE_HAVE_IEND) << c.what;
        } else {
            EXPECT_EQ(f.last_error(), c.message) << c.what;
        }
    }
}

TEST(ImageData, RowsBeforeImageDataAndAfterTheImageAreRefused) {
    {
        ReadFixture f;
        ASSERT_NE(f.ctx, nullptr);
        // The size of the buffer plays no part, as the call must fail before a row is delivered:
        // dalk_read_info has not run.
        uint8_t row[8];
        EXPECT_FALSE(f.run([&] { dalk_read_row(f.ctx, row, nullptr); }));
        EXPECT_EQ(f.last_error(), "Invalid attempt to read row data");
    }
    {
        ReadFixture f(grey_file(zlib_compress(unfiltered_rows(grey_rows())), 1 << 20, false));
        ASSERT_NE(f.ctx, nullptr);
        uint8_t row[W];
        EXPECT_FALSE(f.run([&] {
            dalk_read_info(f.ctx, f.info);
            // `<=` asks for H + 1 = 4 rows of a 3-row image, so the last call goes one past the
            // end. The error is the one a short stream gives.
            for (uint32_t y = 0; y <= H; y++) dalk_read_row(f.ctx, row, nullptr);
        }));
        EXPECT_EQ(f.last_error(), "Not enough image data");
    }
}

TEST(ImageData, IdatCrcFollowsThePolicy) {
    const auto z = zlib_compress(unfiltered_rows(grey_rows()));
    ChunkBuilder b;
    b.signature().ihdr(W, H, 8, 0);
    // The damaged chunk holds the zlib header and the first two deflate bytes. The bytes
    // themselves are intact and just the CRC is wrong, so using them still gives the right image.
    b.chunk_bad_crc("IDAT", std::vector<uint8_t>(z.begin(), z.begin() + 4));
    b.chunk("IDAT", std::vector<uint8_t>(z.begin() + 4, z.end())).iend();
    for (int action : {DALK_CRC_ACTION_DEFAULT, DALK_CRC_ACTION_WARN_USE}) {
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        // The first action is the one that decides for IDAT; the second stays at its default in
        // both rounds.
        dalk_set_crc_action(f.ctx, action, DALK_CRC_ACTION_DEFAULT);
        std::vector<std::vector<uint8_t>> rows;
        const bool ok = read_all(f, &rows);
        if (action == DALK_CRC_ACTION_DEFAULT) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(f.last_error(), "IDAT: CRC error");
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(rows, grey_rows());
            // Comparing the whole list also shows that the second IDAT, whose CRC is right, adds
            // no warning.
            EXPECT_EQ(f.rep.warnings, std::vector<std::string>{"IDAT: CRC error"});
        }
    }
}

// ---- compressed chunk text ----------------------------------------------

struct TextFixture : ReadFixture {
    // No chunk is read in these tests, so the name that the warnings quote is set by hand. The
    // five bytes include the terminating NUL.
    TextFixture() { std::memcpy(ctx->stream.chunk_name, "zTXt", 5); }
    // A library-owned chunk buffer: prefix then the compressed bytes.
    uint8_t *chunk(const std::string &prefix, const std::vector<uint8_t> &z, uint32_t *length) {
        *length = uint32_t(prefix.size() + z.size());
        // The buffer comes from the context's allocator because inflate_chunk_text takes it over
        // and may release it. The one extra byte is not counted in `*length`.
        auto *p = static_cast<uint8_t *>(dalk_malloc(ctx, *length + 1));
        std::memcpy(p, prefix.data(), prefix.size());
        std::memcpy(p + prefix.size(), z.data(), z.size());
        return p;
    }
};

std::vector<uint8_t> text_of(size_t n) {
    std::vector<uint8_t> t(n);
    // i / 13 shifts the pattern every 13 letters, so it does not simply repeat after 26. Index 13
    // gives (91 + 1) % 26 = 14, an 'o'. No byte is ever 0, so a terminator cannot be mistaken for
    // text.
    for (size_t i = 0; i < n; i++) t[i] = uint8_t('a' + (i * 7 + i / 13) % 26);
    return t;
}

TEST(ChunkText, InflatesAfterThePrefixWithATerminator) {
    // Sizes around and at exact multiples of the 8192-byte compression buffer.
    for (size_t n :
         {size_t{0}, size_t{1}, size_t{8191}, size_t{8192}, size_t{16384}, size_t{3 * 8192 + 5}}) {
        TextFixture f;
        // The explicit length keeps both NULs; built from the literal alone, the string would end
        // after "key".
        const std::string prefix("key\0\0", 5);
        const auto text = text_of(n);
        uint32_t length = 0, new_length = 0;
        uint8_t *out = nullptr;
        int64_t live = 0;
        ASSERT_TRUE(f.run([&] {
            // A first text longer than the compression buffer makes zlib
            // allocate its window.
            uint8_t *warm = f.chunk(prefix, zlib_compress(text_of(30000)), &length);
            dalk_free(f.ctx, dalk::inflate_chunk_text(f.ctx, 0, warm, length, 5, &new_length));
            uint8_t *in = f.chunk(prefix, zlib_compress(text), &length);
            // Counted while `in` is held. Afterwards `out` is held in its place, so an equal count
            // means the input was released and no working buffer remained.
            live = f.alloc.live;
            out = dalk::inflate_chunk_text(f.ctx, 0, in, length, 5, &new_length);
        }));
        // The new length covers prefix and text but not the terminator. It is asserted first
        // because the comparisons below read that many bytes of `out`.
        ASSERT_EQ(new_length, 5 + n);
        EXPECT_EQ(std::memcmp(out, prefix.data(), 5), 0);
        EXPECT_TRUE(std::equal(text.begin(), text.end(), out + 5)) << n;
        EXPECT_EQ(out[5 + n], 0);
        EXPECT_TRUE(f.rep.warnings.empty());
        EXPECT_EQ(f.alloc.live, live) << "the input buffer was released, n " << n;
        dalk_free(f.ctx, out);
    }
}

TEST(ChunkText, LargeTextGrowsGeometrically) {
    TextFixture f;
    const auto text = text_of(4 << 20);
    uint32_t length = 0, new_length = 0;
    uint8_t *out = nullptr;
    uint64_t calls = 0;
    ASSERT_TRUE(f.run([&] {
        uint8_t *in = f.chunk("k", zlib_compress(text), &length);
        // Taken after the chunk is built, so the difference counts just the allocations made by
        // inflate_chunk_text.
        calls = f.alloc.calls;
        out = dalk::inflate_chunk_text(f.ctx, 0, in, length, 1, &new_length);
    }));
    ASSERT_EQ(new_length, 1 + text.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), out + 1));
    // 512 compression buffers of output; doubling needs about log2(512).
    EXPECT_LT(f.alloc.calls - calls, 40u);
    dalk_free(f.ctx, out);
}

TEST(ChunkText, DamageLeavesThePrefixWithWarnings) {
    const auto good = zlib_compress(text_of(100));
    auto corrupt = good;
    // Byte 2 is the first after the zlib header. Its bit 0 marks the last block and bits 1 and 2
    // hold the type, so setting both gives 3 whatever the type was.
    corrupt[2] |= 0x06;  // first block type 3: reserved
    auto cut = good;
    cut.resize(cut.size() / 2);
    struct Case {
        int method;
        std::vector<uint8_t> z;
        std::vector<std::string> warnings;
    } const cases[] = {
        {1, good, {"Unknown zTXt compression type 1"}},
        {-1, good, {"Unknown zTXt compression type -1"}},
        {0, corrupt, {"invalid block type", "Data error in compressed datastream in zTXt chunk"}},
        {0, cut, {"Incomplete compressed datastream in zTXt chunk"}},
    };
    for (const Case &c : cases) {
        TextFixture f;
        // Starting at 99 exposes a path that returns without setting the length.
        uint32_t length = 0, new_length = 99;
        uint8_t *in = nullptr, *out = nullptr;
        // Damaged text is no error: the run must complete, with warnings alone.
        ASSERT_TRUE(f.run([&] {
            in = f.chunk(std::string("title\0\0", 7), c.z, &length);
            out = dalk::inflate_chunk_text(f.ctx, c.method, in, length, 7, &new_length);
        }));
        EXPECT_EQ(f.rep.warnings, c.warnings);
        // Text inflated before the fault is dropped as well, leaving the 7 bytes of "title" and
        // its two NULs.
        EXPECT_EQ(new_length, 7u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out)), "title");
        EXPECT_EQ(out[7], 0);
        // An unknown method returns the buffer itself.
        if (c.method != 0) {
            // Both names then point to one block, so the single free below is enough.
            EXPECT_EQ(out, in);
        }
        dalk_free(f.ctx, out);
    }
}

TEST(ChunkText, WarningHandlerThatLeavesLeaksNothing) {
    // A caller whose warning handler raises an error leaves in the middle of
    // collecting: what is held must still reach the teardown.
    const auto good = zlib_compress(text_of(5 * 8192));
    auto cut = good;
    cut.resize(cut.size() * 3 / 4);
    for (int method : {0, 1}) {
        TextFixture f;
        // dalk_error does not return, so the first warning abandons inflate_chunk_text midway.
        // Method 0 gets there through the cut stream, method 1 through the unknown method.
        dalk_set_error_fn(f.ctx, &f.rep, Reporter::error,
                          [](dalk_struct *ctx, const char *) { dalk_error(ctx, "stop"); });
        uint32_t length = 0, new_length = 0;
        EXPECT_FALSE(f.run([&] {
            uint8_t *in = f.chunk("k", cut, &length);
            dalk::inflate_chunk_text(f.ctx, method, in, length, 1, &new_length);
        }));
        EXPECT_EQ(f.last_error(), "stop");
        // The call never handed back a pointer, so the test has nothing to free itself; the count
        // is meaningful only after the context is torn down.
        f.destroy();
        EXPECT_EQ(f.alloc.live, 0) << method;
    }
}

TEST(ChunkText, NoMemoryReleasesEverythingBeforeTheError) {
    TextFixture f;
    const auto z = zlib_compress(text_of(3 * 8192));
    uint32_t length = 0, new_length = 0;
    // A first text allocates zlib's window; the second one then fails at
    // its first collecting allocation, then at its second.
    ASSERT_TRUE(f.run([&] {
        uint8_t *in = f.chunk("k", z, &length);
        dalk_free(f.ctx, dalk::inflate_chunk_text(f.ctx, 0, in, length, 1, &new_length));
    }));
    // The baseline holds no chunk buffer. Each `in` below is allocated after it, so returning to
    // this count proves that the failing call released the input too.
    const int64_t live = f.alloc.live;
    for (uint64_t nth : {1u, 2u}) {
        uint8_t *in = nullptr;
        ASSERT_TRUE(f.run([&] { in = f.chunk("k", z, &length); }));
        // `fail_at` is an absolute call number. Set after `in` is allocated, it strikes inside
        // inflate_chunk_text: with 20 calls made and nth = 2, call 22 fails.
        f.alloc.fail_at = f.alloc.calls + nth;
        f.alloc.fail_all_after = true;  // also the retry at the exact size
        EXPECT_FALSE(
            f.run([&] { dalk::inflate_chunk_text(f.ctx, 0, in, length, 1, &new_length); }));
        // The two messages differ by one final dot, which tells which of the two allocations
        // failed.
        EXPECT_EQ(f.last_error(), nth == 1 ? "Not enough memory to decompress chunk."
                                           : "Not enough memory to decompress chunk..");
        EXPECT_EQ(f.alloc.live, live);
        // Allocation must work again before the next round builds its chunk.
        f.alloc.fail_at = 0;
        f.alloc.fail_all_after = false;
    }
}

}  // namespace
}  // namespace dalk_test
