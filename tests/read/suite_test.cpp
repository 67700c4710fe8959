// The conformance images: every valid one decodes to its reference pixels
// (library and caller de-interlacing), every broken one is refused with the
// error for its defect, and reading survives a failing allocator.
#include <map>

#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

// What the test needs of the file to widen its rows to 16-bit RGBA.
struct Format {
    // Filled by format_of from the header; widen_row loops over width and the tests size their row
    // lists by height.
    uint32_t width = 0, height = 0;
    int depth = 0, color_type = 0, interlace = 0;
    std::vector<dalk_palette_entry> palette;
    std::vector<uint8_t> alpha;  // tRNS of a palette image
    // While this is false, key is meaningless and widen_row leaves it alone.
    bool has_key = false;        // tRNS colour of a grey or RGB image
    dalk_color16 key{};
};

// Both decoding tests call this after dalk_read_info and before reading any row. The palette and
// alpha bytes are copied into vectors, so widen_row needs only the Format and the row bytes.
Format format_of(dalk_struct *ctx, dalk_info *info) {
    Format f;
    dalk_get_IHDR(ctx, info, &f.width, &f.height, &f.depth, &f.color_type, &f.interlace, nullptr,
                  nullptr);
    dalk_palette_entry *pal = nullptr;
    int n = 0;
    if (dalk_get_PLTE(ctx, info, &pal, &n)) f.palette.assign(pal, pal + n);
    uint8_t *trans = nullptr;
    dalk_color16 *key = nullptr;
    int num_trans = 0;
    if (dalk_get_tRNS(ctx, info, &trans, &num_trans, &key)) {
        if (f.color_type == DALK_COLOR_TYPE_PALETTE) {
            // There may be fewer alpha bytes than palette entries; widen_row leaves entries beyond
            // them opaque.
            f.alpha.assign(trans, trans + num_trans);
        } else {
            f.has_key = true;
            // The key stays at the file's own sample depth, since widen_row compares it with
            // samples that have not been widened yet.
            f.key = *key;
        }
    }
    return f;
}

// Sample i of a row (most significant bits first for small depths).
uint32_t sample(const uint8_t *row, size_t i, int depth) {
    if (depth == 16) return uint32_t(row[2 * i] << 8 | row[2 * i + 1]);
    if (depth == 8) return row[i];
    // Depths 1, 2 and 4 divide 8, so a sample never straddles two bytes. With depth 2 and i = 5,
    // bit is 10: byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
    const size_t bit = i * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// Scales so that the largest sample becomes 65535. The division is exact for depths 1, 2, 4 and 8,
// with factors 65535, 21845, 4369 and 257; a 2-bit sample of 2 becomes 43690, or 0xAAAA.
uint16_t widen_sample(uint32_t v, int depth) {
    return uint16_t(depth == 16 ? v : v * (65535u / ((1u << depth) - 1)));
}

// One file-format row as 16-bit RGBA, big-endian, 8 bytes a pixel.
void widen_row(const Format &f, const uint8_t *row, std::vector<uint8_t> *out) {
    const uint32_t ch = channels_of(f.color_type);
    for (uint32_t x = 0; x < f.width; x++) {
        // Alpha starts opaque and changes only through tRNS or an alpha channel.
        uint16_t rgba[4] = {0, 0, 0, 65535};
        if (f.color_type == DALK_COLOR_TYPE_PALETTE) {
            const uint32_t i = sample(row, x, f.depth);
            // An index past the palette takes a value-initialised entry instead of reading beyond
            // the vector.
            const dalk_palette_entry e = i < f.palette.size() ? f.palette[i] : dalk_palette_entry{};
            // Palette entries are 8-bit whatever the depth of the index, so the factor is always
            // 65535 / 255 = 257 and not the one widen_sample would pick from f.depth.
            rgba[0] = uint16_t(e.red * 257);
            rgba[1] = uint16_t(e.green * 257);
            rgba[2] = uint16_t(e.blue * 257);
            if (i < f.alpha.size()) rgba[3] = uint16_t(f.alpha[i] * 257);
        } else {
            uint32_t s[4];
            // Only the first ch elements of s are set, so the code below must not read past them:
            // a grey image has s[0], plus s[1] if it carries alpha.
            for (uint32_t c = 0; c < ch; c++) s[c] = sample(row, size_t{x} * ch + c, f.depth);
            // Bit 2 of the colour type marks RGB samples and bit 4 an alpha channel. Without the
            // colour bit, s[0] is repeated into red, green and blue.
            const bool colour = f.color_type & 2;
            for (int c = 0; c < 3; c++) rgba[c] = widen_sample(s[colour ? c : 0], f.depth);
            // Alpha is the last channel of the pixel: s[1] for grey with alpha, s[3] for RGBA.
            if (f.color_type & 4) rgba[3] = widen_sample(s[ch - 1], f.depth);
            if (f.has_key) {
                // The comparison uses the raw samples. After widening, a 4-bit grey 5 would be
                // 21845 and no longer equal a key of 5.
                const bool match =
                    colour ? (s[0] == f.key.red && s[1] == f.key.green && s[2] == f.key.blue)
                           : s[0] == f.key.gray;
                if (match) rgba[3] = 0;
            }
        }
        // The high byte goes first whatever the host's byte order, because the tests compare this
        // output byte for byte with suite_reference.
        for (uint16_t v : rgba) {
            out->push_back(uint8_t(v >> 8));
            out->push_back(uint8_t(v));
        }
    }
}

// Rows are joined without padding. Each must hold at least f.width pixels; bits left over after
// the last pixel are ignored.
std::vector<uint8_t> widen_image(const Format &f, const std::vector<std::vector<uint8_t>> &rows) {
    std::vector<uint8_t> out;
    for (const auto &r : rows) widen_row(f, r.data(), &out);
    return out;
}

// Copies pixel j of `src` to pixel x of `dst`, any depth.
void put_pixel(uint8_t *dst, uint32_t x, const uint8_t *src, uint32_t j, uint32_t depth) {
    // Here depth is the bits of a whole pixel, all channels included. Going bit by bit covers
    // pixels smaller than a byte: with depth 4, j = 1 and x = 8, the low nibble of src[0] lands in
    // the high nibble of dst[4].
    for (uint32_t b = 0; b < depth; b++) {
        const size_t sb = size_t{j} * depth + b, db = size_t{x} * depth + b;
        const int v = (src[sb / 8] >> (7 - sb % 8)) & 1;
        // The target bit is cleared before the new one is set, so neighbouring pixels in the same
        // byte survive and old contents do not show through.
        dst[db / 8] = uint8_t((dst[db / 8] & ~(0x80 >> (db % 8))) | (v << (7 - db % 8)));
    }
}

TEST(Suite, ValidImagesDecodeToTheReferenceWithLibraryDeinterlacing) {
    DALK_REQUIRE_SUITE();
    for (const SuiteImage &img : suite_valid_images()) {
        ReadFixture f(suite_file(img.name));
        ASSERT_NE(f.ctx, nullptr);
        // rows and fmt live outside the lambda because the comparison needs them after run
        // returns.
        std::vector<std::vector<uint8_t>> rows;
        Format fmt;
        const bool ok = f.run([&] {
            dalk_read_info(f.ctx, f.info);
            fmt = format_of(f.ctx, f.info);
            rows.assign(fmt.height, std::vector<uint8_t>(dalk_get_rowbytes(f.ctx, f.info)));
            std::vector<uint8_t *> ptrs;
            // The pointers are collected only once rows has its final size; resizing it afterwards
            // could leave them dangling.
            for (auto &r : rows) ptrs.push_back(r.data());
            dalk_read_image(f.ctx, ptrs.data());
            dalk_read_end(f.ctx, f.end_info);
        });
        ASSERT_TRUE(ok) << img.name << ": " << f.last_error();
        EXPECT_EQ(widen_image(fmt, rows), suite_reference(img.name)) << img.name;
        EXPECT_TRUE(f.ctx->mode & DALK_MODE_HAVE_IEND) << img.name;
    }
}

TEST(Suite, ValidImagesDecodeToTheReferenceWithCallerDeinterlacing) {
    DALK_REQUIRE_SUITE();
    // First column and column step, then first row and row step, of the seven Adam7 passes. The
    // pass at index 3 starts at column 2 and takes every fourth, so it holds columns 2, 6, 10 and
    // so on.
    static const uint32_t xs[7] = {0, 4, 0, 2, 0, 1, 0}, xi[7] = {8, 8, 4, 4, 2, 2, 1};
    static const uint32_t ys[7] = {0, 0, 4, 0, 2, 0, 1}, yi[7] = {8, 8, 8, 4, 4, 2, 2};
    for (const SuiteImage &img : suite_valid_images()) {
        if (!img.interlace) continue;
        ReadFixture f(suite_file(img.name));
        ASSERT_NE(f.ctx, nullptr);
        std::vector<std::vector<uint8_t>> rows;
        std::vector<uint8_t> pass_row;
        Format fmt;
        const bool ok = f.run([&] {
            dalk_read_info(f.ctx, f.info);
            fmt = format_of(f.ctx, f.info);
            const uint32_t rowbytes = dalk_get_rowbytes(f.ctx, f.info);
            const uint32_t depth = uint32_t(f.info->pixel_depth);
            rows.assign(fmt.height, std::vector<uint8_t>(rowbytes));
            // A pass row never has more pixels than a full row, so one full-width buffer serves
            // all passes.
            pass_row.assign(rowbytes, 0);
            // Interlace handling is not requested, so each dalk_read_row below delivers the packed
            // pixels of one pass row and the test spreads them itself.
            dalk_start_read_image(f.ctx);
            for (int p = 0; p < 7; p++) {
                // An empty pass has no rows in the file. In an image 4 pixels wide the pass at
                // index 1 starts at column 4; without the width check the loop would still read
                // rows for it and take those of later passes.
                if (xs[p] >= fmt.width || ys[p] >= fmt.height) continue;  // no pixels
                for (uint32_t y = ys[p]; y < fmt.height; y += yi[p]) {
                    dalk_read_row(f.ctx, pass_row.data(), nullptr);
                    // j counts pixels within the pass row while x is the column in the full image.
                    for (uint32_t x = xs[p], j = 0; x < fmt.width; x += xi[p], j++)
                        put_pixel(rows[y].data(), x, pass_row.data(), j, depth);
                }
            }
            dalk_read_end(f.ctx, f.end_info);
        });
        ASSERT_TRUE(ok) << img.name << ": " << f.last_error();
        EXPECT_EQ(widen_image(fmt, rows), suite_reference(img.name)) << img.name;
    }
}

TEST(Suite, BrokenImagesAreRefusedWithTheirDefect) {
    DALK_REQUIRE_SUITE();
    const std::map<std::string, std::string> expected = {
        {"xs1n0g01", "Not a PNG file"},
        {"xs2n0g01", "Not a PNG file"},
        {"xs4n0g01", "Not a PNG file"},
        {"xs7n0g01", "PNG file corrupted by ASCII conversion"},
        {"xcrn0g04", "PNG file corrupted by ASCII conversion"},
        {"xlfn0g04", "PNG file corrupted by ASCII conversion"},
        {"xhdn0g08", "IHDR: CRC error"},
        {"xc1n0g08", "Invalid color type in IHDR"},
        {"xc9n2c08", "Invalid color type in IHDR"},
        {"xd0n2c08", "Invalid bit depth in IHDR"},
        {"xd3n2c08", "Invalid bit depth in IHDR"},
        {"xd9n2c08", "Invalid bit depth in IHDR"},
        {"xdtn0g01", "No image in file"},
        {"xcsn0g01", "IDAT: CRC error"},
    };
    size_t broken = 0;
    for (const SuiteImage &img : suite_images()) {
        if (img.has_reference) continue;
        broken++;
        auto it = expected.find(img.name);
        ASSERT_NE(it, expected.end()) << "no expectation for " << img.name;
        ReadFixture f(suite_file(img.name));
        ASSERT_NE(f.ctx, nullptr);
        std::vector<uint8_t> row;
        // The whole reading sequence sits in one run, since some defects show in the signature or
        // header and others only once image data is read. The row contents are not checked, so one
        // buffer is reused.
        const bool ok = f.run([&] {
            dalk_read_info(f.ctx, f.info);
            row.assign(dalk_get_rowbytes(f.ctx, f.info), 0);
            const int passes = dalk_set_interlace_handling(f.ctx);
            for (int p = 0; p < passes; p++)
                for (uint32_t y = 0; y < f.info->height; y++)
                    dalk_read_row(f.ctx, row.data(), nullptr);
            dalk_read_end(f.ctx, f.end_info);
        });
        EXPECT_FALSE(ok) << img.name;
        EXPECT_EQ(f.last_error(), it->second) << img.name;
    }
    // Together with the lookup above, this makes the table and the suite's broken images match one
    // to one: an entry whose image is absent fails here.
    EXPECT_EQ(broken, expected.size());
}

// The chunks of a file as (type, data), in order, parsed by the test.
std::vector<std::pair<std::string, std::vector<uint8_t>>> file_chunks(
    const std::vector<uint8_t> &f) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    // Starts after the 8-byte signature. Each chunk takes 12 bytes besides its data: length, type
    // and CRC. An IHDR with 13 data bytes at 8 therefore puts the next chunk at 33. The file must
    // be well formed, as len is used as it stands.
    for (size_t pos = 8; pos + 12 <= f.size();) {
        const uint32_t len =
            uint32_t(f[pos] << 24 | f[pos + 1] << 16 | f[pos + 2] << 8 | f[pos + 3]);
        out.push_back({std::string(f.begin() + pos + 4, f.begin() + pos + 8),
                       std::vector<uint8_t>(f.begin() + pos + 8, f.begin() + pos + 8 + len)});
        pos += 12 + len;
    }
    return out;
}

// Counts the calls of take_chunk; the test resets it before each read.
int taken_chunks = 0;
int take_chunk(dalk_struct *, dalk_unknown_chunk *) {
    // The result 1 reports the chunk as handled, which is why the test expects none stored under
    // callback_takes.
    return ++taken_chunks, 1;
}

TEST(Suite, UnknownChunksFollowTheKeepPolicy) {
    DALK_REQUIRE_SUITE();
    enum Policy { by_default, store_all, store_listed_never, list_without_storing, callback_takes };
    for (const char *name : {"cten0g04", "ctjn0g04", "exif2c08"}) {
        const auto bytes = suite_file(name);
        // The expected chunks come from the test's own parser and keep file order, so kept[i] can
        // be compared with unknown[i].
        std::vector<std::pair<std::string, std::vector<uint8_t>>> unknown;
        for (auto &c : file_chunks(bytes))
            if (c.first == "iTXt" || c.first == "eXIf") unknown.push_back(c);
        ASSERT_FALSE(unknown.empty()) << name;
        for (Policy policy :
             {by_default, store_all, store_listed_never, list_without_storing, callback_takes}) {
            ReadFixture f(bytes);
            ASSERT_NE(f.ctx, nullptr);
            // Each name takes five bytes, four letters and a NUL; the literal's own terminator
            // closes the second. The count passed with the list is in names, not bytes.
            const uint8_t list[] = "iTXt\0eXIf";
            switch (policy) {
                case by_default:
                    break;
                case store_all:
                    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_IF_SAFE, nullptr, 0);
                    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_IF_SAFE, list, 2);
                    break;
                case store_listed_never:
                    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, nullptr, 0);
                    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_NEVER, list, 2);
                    break;
                case list_without_storing:
                    // Unlike the two storing policies there is no call with a null list first, so
                    // the general policy stays at its default and the listed chunks are neither
                    // stored nor interpreted.
                    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, list, 2);
                    break;
                case callback_takes:
                    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, nullptr, 0);
                    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, list, 2);
                    dalk_set_read_user_chunk_fn(f.ctx, nullptr, take_chunk);
                    break;
            }
            taken_chunks = 0;
            ASSERT_TRUE(f.run([&] { dalk_read_dalk(f.ctx, f.info, 0, nullptr); }))
                << name << ": " << f.last_error();
            dalk_unknown_chunk *kept = nullptr;
            const int n = dalk_get_unknown_chunks(f.ctx, f.info, &kept);
            // Keep 1 on the unknown path still stores while storing is on.
            const bool stored = policy == store_all || policy == store_listed_never;
            ASSERT_EQ(n, stored ? int(unknown.size()) : 0) << name << " policy " << policy;
            for (int i = 0; i < n; i++) {
                EXPECT_EQ(std::string(reinterpret_cast<char *>(kept[i].name)), unknown[i].first);
                EXPECT_EQ(std::vector<uint8_t>(kept[i].data, kept[i].data + kept[i].size),
                          unknown[i].second);
                EXPECT_EQ(kept[i].location & DALK_MODE_HAVE_IDAT, 0) << "before the image data";
            }
            EXPECT_EQ(taken_chunks, policy == callback_takes ? int(unknown.size()) : 0);
            // Not listed, the library interprets them; listed, it does not.
            dalk_text_record *texts = nullptr;
            const bool interpreted = policy == by_default;
            // Each file need only carry one of the two kinds, so either text or a valid eXIf
            // counts as interpreted.
            EXPECT_EQ(dalk_get_text(f.ctx, f.info, &texts, nullptr) > 0 ||
                          dalk_get_valid(f.ctx, f.info, DALK_VALID_eXIf) != 0,
                      interpreted)
                << name << " policy " << policy;
            // dalk_read_dalk was given only f.info, so nothing may turn up in end_info.
            EXPECT_EQ(dalk_get_unknown_chunks(f.ctx, f.end_info, &kept), 0);
        }
    }
}

// Reads a whole file through an allocator whose nth allocation fails.
// Returns whether reading completed; the allocator's live count is then
// checked by the caller.
bool read_with_failure(const std::vector<uint8_t> &bytes, Allocator *alloc, Reporter *rep) {
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, rep, Reporter::error, Reporter::warning,
                                  alloc, Allocator::malloc_fn, Allocator::free_fn);
    // When creating the context itself fails there is nothing to destroy, and the caller's live
    // count must already be zero.
    if (ctx == nullptr) return false;
    MemSource src(bytes);
    dalk_set_read_fn(ctx, &src, MemSource::read);
    dalk_info *info = dalk_create_info_struct(ctx);
    dalk_info *end_info = info != nullptr ? dalk_create_info_struct(ctx) : nullptr;
    bool ok = false;
    // A library error jumps back here with a non-zero value and skips the assignment to ok, which
    // stays false. The info structs are created before this point, so their failure is caught by
    // the null checks instead.
    if (end_info != nullptr && setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_read_dalk(ctx, info, DALK_XFORM_IDENTITY, nullptr);
        ok = true;
    }
    // Runs after success, after an error and when either info struct could not be created, so
    // every path past the context's creation releases what it allocated.
    dalk_destroy_read_struct(&ctx, &info, &end_info);
    return ok;
}

TEST(Suite, EveryAllocationFailureEndsInAnErrorAndLeaksNothing) {
    DALK_REQUIRE_SUITE();
    for (const char *name :
         {"basn0g01", "basi3p02", "basn6a16", "basi4a08", "tbbn3p08", "ctzn0g04", "s01i3p01"}) {
        const auto bytes = suite_file(name);
        // Fails the first allocation, then the second, and so on with a fresh allocator each time.
        // A file that needs 20 allocations ends the loop at n = 21, where the read must succeed.
        for (uint64_t n = 1;; n++) {
            // Bounds the loop in case reading never completes with fewer than n allocations.
            ASSERT_LT(n, 10000u) << name;
            Allocator alloc;
            Reporter rep;
            alloc.fail_at = n;
            const bool ok = read_with_failure(bytes, &alloc, &rep);
            EXPECT_EQ(alloc.live, 0) << name << " failing allocation " << n;
            if (alloc.calls < n) {
                ASSERT_TRUE(ok) << name << ": " << (rep.errors.empty() ? "" : rep.errors.back());
                break;  // reading never got to the nth allocation
            }
            // Only the compressed text's own allocations may fail softly
            // (a warning, the text dropped); all others end in an error.
            if (ok) {
                EXPECT_FALSE(rep.warnings.empty()) << name << " failing allocation " << n;
            }
        }
    }
}

}  // namespace
}  // namespace dalk_test
