// Hostile files, each a small hand-made fixture: chunk lengths and image
// sizes at and past the limits, compressed chunks that inflate to hundreds
// of megabytes, thousands of tiny chunks. Whatever the bytes, reading ends
// with the image or an error at the recovery point, in time and memory
// proportional to what the file really holds, with nothing left allocated.
#include <zlib.h>

#include <chrono>
#include <numeric>

#include "hardening_fixture.hpp"

namespace dalk_test::hardening {
namespace {

enum class Mode { pull, push };
const Mode both_modes[] = {Mode::pull, Mode::push};
const char *name_of(Mode m) {
    return m == Mode::pull ? "pull" : "push";
}

Outcome read_in(Mode m, const Bytes &file, const ReadOptions &opt = {}) {
    return m == Mode::pull ? pull_read(file, opt) : push_read(file, opt);
}

Bytes header_only(uint32_t w, uint32_t h, uint8_t depth, uint8_t ct) {
    ChunkBuilder b;
    b.signature().ihdr(w, h, depth, ct);
    if (ct == DALK_COLOR_TYPE_PALETTE) b.chunk("PLTE", {10, 20, 30, 40, 50, 60});
    return b.bytes();
}

// A chunk header declaring `length` data bytes, followed by only `present`
// of them.
Bytes declared_chunk(const char *type, uint32_t length, size_t present) {
    Bytes out;
    put_be32(out, length);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), present, 'a');
    return out;
}

uint64_t total_allocated(const Allocator &a) {
    return std::accumulate(a.sizes.begin(), a.sizes.end(), uint64_t{0});
}

// ---- chunk lengths -----------------------------------------------------------

// The largest legal length on a stream that holds a few bytes of it: the
// read fails on the short stream (or push mode waits for more) without
// allocating anything near the declared size where the data is read as it
// comes. One past the largest is refused as soon as the header is read.
TEST(HostileChunks, LengthsAtAndPastTheLimit) {
    const struct {
        const char *type;
        uint32_t length;
        bool before_idat;  // else after a complete image
        bool bounded;      // memory stays small even though the length is huge
        const char *pull_error;
        bool store = false;  // unknown chunks stored
    } cases[] = {
        {"IDAT", 0x7fffffff, true, true, "Read Error"},
        {"abCd", 0x7fffffff, true, true, "Read Error"},
        {"abCd", 0x7fffffff, true, true, "Read Error", true},
        {"abCd", 0x7fffffff, false, true, "Read Error", true},
        {"tEXt", 0x7fffffff, true, true, "Read Error"},
        {"zTXt", 0x7fffffff, true, true, "Read Error"},
        {"iCCP", 0x7fffffff, true, true, "Read Error"},
        {"sPLT", 0x7fffffff, true, true, "Read Error"},
        {"tEXt", 0x7fffffff, false, true, "Read Error"},
        {"IDAT", 0x80000000, true, true, "PNG unsigned integer out of range.\n"},
        {"abCd", 0xffffffff, true, true, "PNG unsigned integer out of range.\n"},
        {"tEXt", 0x80000000, false, true, "PNG unsigned integer out of range.\n"},
    };
    ChunkBuilder image;
    image.signature().ihdr(1, 1, 8, 0).idat_rows({0, 0});
    for (const auto &c : cases) {
        Bytes file = c.before_idat ? header_only(1, 1, 8, 0) : image.bytes();
        const Bytes chunk = declared_chunk(c.type, c.length, 3000);
        file.insert(file.end(), chunk.begin(), chunk.end());
        for (Mode m : both_modes) {
            const std::string what = std::string(name_of(m)) + " " + c.type + " of " +
                                     std::to_string(c.length) + (c.store ? " stored" : "");
            ReadOptions opt;
            opt.keep_unknown = c.store;
            const Outcome o = read_in(m, file, opt);
            EXPECT_FALSE(o.ok) << what;
            EXPECT_EQ(o.live, 0) << what;
            if (m == Mode::pull) {
                EXPECT_EQ(o.error, c.pull_error) << what;
            }
            if (m == Mode::push && c.length > 0x7fffffff) {
                EXPECT_EQ(o.error, c.pull_error) << what;
            }
            if (c.bounded && m == Mode::pull) {
                EXPECT_LT(o.peak_bytes, 4u << 20) << what;
            }
        }
    }
}

// ---- image sizes -------------------------------------------------------------

void leave_row(dalk_struct *, dalk_row_info *, uint8_t *) {}
void chain_widen_by_callback(dalk_struct *ctx, dalk_info *) {
    dalk_set_user_transform_info(ctx, nullptr, 16, 4);
    dalk_set_read_user_transform_fn(ctx, leave_row);
}
void chain_gray_to_rgbx(dalk_struct *ctx, dalk_info *) {
    dalk_set_gray_to_rgb(ctx);
    dalk_set_filler(ctx, 0, DALK_FILLER_TRAILING);
}

// Widths and heights at and above the default and raised limits, and pixel
// sizes (the file's or the one the transformations widen to) whose rows do
// not fit in 32 bits. Accepted sizes read as far as their data goes.
TEST(HostileSizes, WidthsHeightsAndRowSizes) {
    const uint32_t raised = 0x7fffffff;
    const struct {
        uint32_t width, height;
        uint8_t depth, color_type;
        uint32_t limit;  // 0: the defaults
        Chain chain;
        const char *error;  // "" when the header and rows are accepted
    } cases[] = {
        {1000000, 1, 1, 0, 0, chain_none, ""},
        {1, 1000000, 1, 0, 0, chain_none, ""},
        {1000001, 1, 1, 0, 0, chain_none, "image size exceeds user limits in IHDR"},
        {1, 1000001, 1, 0, 0, chain_none, "image size exceeds user limits in IHDR"},
        {4096, 4096, 8, 0, 4095, chain_none, "image size exceeds user limits in IHDR"},
        {0x7fffffff, 1, 1, 0, raised, chain_none, ""},
        {1, 0x7fffffff, 8, 6, raised, chain_none, ""},
        {0x80000000, 1, 1, 0, raised, chain_none, "PNG unsigned integer out of range.\n"},
        {1, 0x80000000, 1, 0, raised, chain_none, "PNG unsigned integer out of range.\n"},
        {0x7fffffff, 1, 16, 6, raised, chain_none, "Row has too many bytes to allocate in memory."},
        {0x20000000, 1, 16, 6, raised, chain_none, "Row has too many bytes to allocate in memory."},
        {0x20000000, 1, 8, 0, raised, chain_widen_by_callback,
         "Row has too many bytes to allocate in memory."},
        {0x40000000, 1, 8, 0, raised, chain_gray_to_rgbx,
         "Row has too many bytes to allocate in memory."},
        {0x40000000, 1, 8, 3, raised, chain_rgba8, "Row has too many bytes to allocate in memory."},
    };
    for (const auto &c : cases) {
        // Enough image data for a small image; a large one runs out of it.
        const uint64_t small_bytes =
            uint64_t(c.height) * (1 + (uint64_t(c.width) * c.depth * 4 + 7) / 8);
        ChunkBuilder b;
        b.raw(header_only(c.width, c.height, c.depth, c.color_type));
        b.idat_rows(Bytes(small_bytes <= (8u << 20) ? small_bytes : 4096, 0)).iend();
        for (Mode m : both_modes) {
            ReadOptions opt;
            opt.chain = c.chain;
            opt.width_max = opt.height_max = c.limit;
            opt.max_image = 4u << 20;
            const std::string what = std::string(name_of(m)) + " " + std::to_string(c.width) + "x" +
                                     std::to_string(c.height) + " depth " +
                                     std::to_string(c.depth) + " type " +
                                     std::to_string(c.color_type);
            const Outcome o = read_in(m, b.bytes(), opt);
            EXPECT_EQ(o.live, 0) << what;
            if (*c.error != 0) {
                EXPECT_FALSE(o.ok) << what;
                EXPECT_FALSE(o.got_info) << what;
                EXPECT_EQ(o.error, c.error) << what;
            } else {
                EXPECT_TRUE(o.got_info) << what << ": " << describe(o);
                if (small_bytes <= (8u << 20)) {
                    EXPECT_TRUE(o.ok) << what << ": " << describe(o);
                }
            }
        }
    }
}

// The one-call reader refuses heights whose row-pointer array does not fit
// in 32 bits, before allocating anything for the rows.
TEST(HostileSizes, OneCallReaderHeightLimit) {
    ChunkBuilder b;
    b.raw(header_only(1, 0x7fffffff, 8, 0)).idat_rows(Bytes(64, 0)).iend();
    Reporter rep;
    Allocator alloc;
    MemSource src(b.bytes());
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning,
                                  &alloc, Allocator::malloc_fn, Allocator::free_fn);
    dalk_info *info = dalk_create_info_struct(ctx);
    dalk_set_read_fn(ctx, &src, MemSource::read);
    dalk_set_user_limits(ctx, 0x7fffffff, 0x7fffffff);
    EXPECT_TRUE(raises(ctx, [&] { dalk_read_dalk(ctx, info, 0, nullptr); }));
    ASSERT_FALSE(rep.errors.empty());
    EXPECT_EQ(rep.errors.back(), "Image is too high to process with dalk_read_dalk()");
    EXPECT_LT(alloc.peak_bytes, 1u << 20);
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    EXPECT_EQ(alloc.live, 0);
}

// ---- compressed chunks -------------------------------------------------------

constexpr size_t bomb_size = 150u << 20;

void start_rows(dalk_struct *ctx, dalk_info *) {
    dalk_start_read_image(ctx);
}
void ignore_row(dalk_struct *, uint8_t *, uint32_t, int) {}
void ignore_end(dalk_struct *, dalk_info *) {}

// zTXt and iCCP chunks of some 150 kB inflating to 150 MB: they
// are inflated completely, in time and memory proportional to the output
// (the text grows geometrically: a handful of allocations, a peak of a few
// times the output), in both modes, before and after the image data.
TEST(HostileCompression, ChunksInflatingToHundredsOfMegabytes) {
    // A text of one repeated letter (the text setters stop at a zero byte),
    // a profile of zeros after its size field.
    const Bytes text_data = compressed_run({}, 'A', bomb_size);
    Bytes size_field;
    put_be32(size_field, uint32_t(bomb_size));
    const Bytes profile_data = compressed_run(size_field, 0, bomb_size - 4);
    Bytes ztxt;
    put_str(ztxt, "Comment", true);
    ztxt.push_back(0);
    ztxt.insert(ztxt.end(), text_data.begin(), text_data.end());
    Bytes iccp;
    put_str(iccp, "bomb", true);
    iccp.push_back(0);
    iccp.insert(iccp.end(), profile_data.begin(), profile_data.end());

    const struct {
        const char *what;
        bool text, after;
    } cases[] = {
        {"zTXt", true, false}, {"zTXt after the image", true, true}, {"iCCP", false, false}};
    for (const auto &c : cases) {
        ChunkBuilder b;
        b.signature().ihdr(1, 1, 8, 0);
        if (!c.after) b.chunk(c.text ? "zTXt" : "iCCP", c.text ? ztxt : iccp);
        b.idat_rows({0, 0});
        if (c.after) b.chunk("zTXt", ztxt);
        b.iend();
        for (Mode m : both_modes) {
            const std::string what = std::string(name_of(m)) + " " + c.what;
            const auto start = std::chrono::steady_clock::now();
            Allocator stats;
            uint32_t length = 0;
            bool filled = true;
            // Read by hand to look at the chunk data before destruction.
            Reporter rep;
            MemSource src(b.bytes());
            Bytes copy = b.bytes();
            dalk_struct *ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep,
                                                         Reporter::error, Reporter::warning, &stats,
                                                         Allocator::malloc_fn, Allocator::free_fn);
            dalk_info *info = dalk_create_info_struct(ctx);
            dalk_set_chunk_malloc_max(ctx, 0);  // far beyond the default limit
            const bool failed = raises(ctx, [&] {
                if (m == Mode::pull) {
                    dalk_set_read_fn(ctx, &src, MemSource::read);
                    dalk_read_info(ctx, info);
                    uint8_t row[1];
                    dalk_read_row(ctx, row, nullptr);
                    dalk_read_end(ctx, info);
                } else {
                    dalk_set_progressive_read_fn(ctx, nullptr, start_rows, ignore_row, ignore_end);
                    dalk_process_data(ctx, info, copy.data(), uint32_t(copy.size()));
                }
                const uint8_t *bytes = nullptr;
                if (c.text) {
                    dalk_text_record *t = nullptr;
                    if (dalk_get_text(ctx, info, &t, nullptr) == 1) {
                        length = t[0].text_length;
                        bytes = reinterpret_cast<const uint8_t *>(t[0].text);
                    }
                } else {
                    char *name;
                    uint8_t *profile;
                    if (dalk_get_iCCP(ctx, info, &name, nullptr, &profile, &length))
                        bytes = profile;
                }
                if (bytes != nullptr)
                    for (size_t i = c.text ? 0 : 4; i < length; i += 4099)
                        filled &= bytes[i] == (c.text ? 'A' : 0);
            });
            dalk_destroy_read_struct(&ctx, &info, nullptr);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_FALSE(failed) << what << ": " << (rep.errors.empty() ? "" : rep.errors.back());
            EXPECT_EQ(length, bomb_size) << what;
            EXPECT_TRUE(filled) << what;
            EXPECT_EQ(stats.live, 0) << what;
            EXPECT_LT(stats.peak_bytes, 4 * bomb_size) << what;
            EXPECT_LT(stats.calls, 200u) << what << ": the text is not growing geometrically";
            EXPECT_LT(seconds, 60.0) << what;
        }
    }
}

// ---- many chunks -------------------------------------------------------------

// The image data of a 40x40 RGB image in one-byte IDAT chunks, each
// followed by an empty one; thousands of stored unknown chunks, texts and
// suggested palettes around it. Everything is read, the pixels are those of
// the plain file, and the cost stays linear: the arrays of records grow
// geometrically (the total allocated stays a small multiple of what is kept).
TEST(HostileChunks, ThousandsOfTinyChunks) {
    constexpr uint32_t w = 40, h = 40;
    constexpr int many = 4000;
    Bytes rows;
    uint32_t x = 12345;
    for (uint32_t y = 0; y < h; y++) {
        rows.push_back(uint8_t(y % 5));
        for (uint32_t i = 0; i < w * 3; i++)
            rows.push_back(uint8_t((x = x * 1103515245u + 12345u) >> 24));
    }
    ChunkBuilder plain;
    plain.signature().ihdr(w, h, 8, 2).idat_rows(rows).iend();

    const Bytes z = zlib_compress(rows);
    ChunkBuilder b;
    b.signature().ihdr(w, h, 8, 2);
    for (int i = 0; i < many; i++) {
        Bytes name;
        put_str(name, "p" + std::to_string(i), true);
        name.push_back(8);
        b.chunk("prIv", {uint8_t(i)});
        b.chunk("tEXt", {'k', 0, uint8_t('a' + i % 26)});
        b.chunk("sPLT", name);
    }
    // Empty chunks inside the image data are passed over; after its end
    // they would be "Too many IDAT's".
    for (uint8_t byte : z) b.chunk("IDAT", {}).chunk("IDAT", {byte});
    for (int i = 0; i < many; i++) b.chunk("prIv", {uint8_t(i)});
    b.iend();
    ASSERT_GT(z.size(), 3000u);

    const Outcome ref = pull_read(plain.bytes());
    ASSERT_TRUE(ref.ok) << ref.error;
    for (Mode m : both_modes) {
        for (size_t piece : {size_t(0), size_t(1)}) {
            if (m == Mode::pull && piece != 0) continue;
            const std::string what =
                std::string(name_of(m)) + " in pieces of " + std::to_string(piece);
            ReadOptions opt;
            opt.keep_unknown = true;
            opt.no_chunk_limits = true;  // far beyond the default count
            opt.piece = piece;
            const auto start = std::chrono::steady_clock::now();
            const Outcome o = read_in(m, b.bytes(), opt);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_TRUE(o.ok) << what << ": " << o.error;
            EXPECT_TRUE(o.pixels == ref.pixels) << what;
            EXPECT_EQ(o.unknown_count, 2 * many) << what;
            EXPECT_EQ(o.text_count, many) << what;
            EXPECT_EQ(o.live, 0) << what;
            EXPECT_LT(seconds, 30.0) << what;
        }
    }
    // The allocation volume, measured on a pull read by hand.
    Reporter rep;
    Allocator alloc;
    MemSource src(b.bytes());
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning,
                                  &alloc, Allocator::malloc_fn, Allocator::free_fn);
    dalk_info *info = dalk_create_info_struct(ctx);
    dalk_set_read_fn(ctx, &src, MemSource::read);
    dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, nullptr, 0);
    dalk_set_chunk_cache_max(ctx, 0);
    ASSERT_FALSE(raises(ctx, [&] { dalk_read_info(ctx, info); })) << rep.errors.back();
    EXPECT_EQ(dalk_get_sPLT(ctx, info, nullptr), many);
    EXPECT_LT(total_allocated(alloc), uint64_t{many} * 1024)
        << "record arrays are copied whole for every chunk";
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    EXPECT_EQ(alloc.live, 0);
}

}  // namespace
}  // namespace dalk_test::hardening
