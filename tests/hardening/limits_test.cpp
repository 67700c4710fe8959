// The bounds on what one file may make the readers keep: the size of one
// ancillary chunk, raw or inflated, and the number of stored text, sPLT and
// unknown chunks. Both modes keep the same and warn the same.
#include <algorithm>
#include <string>

#include "hardening_fixture.hpp"

namespace dalk_test::hardening {
namespace {

enum class Mode { pull, push };
constexpr Mode modes[] = {Mode::pull, Mode::push};

Outcome read_in(Mode m, const Bytes &file, const ReadOptions &opt) {
    return m == Mode::pull ? pull_read(file, opt) : push_read(file, opt);
}

const char *name_of(Mode m) {
    return m == Mode::pull ? "pull" : "push";
}

size_t count_of(const std::vector<std::string> &v, const std::string &text) {
    return size_t(std::count(v.begin(), v.end(), text));
}

// A 1x1 grey image with `chunks` before its image data.
Bytes image_with(const std::vector<std::pair<const char *, Bytes>> &chunks) {
    ChunkBuilder b;
    b.signature().ihdr(1, 1, 8, 0);
    for (const auto &[type, data] : chunks) b.chunk(type, data);
    b.idat_rows({0, 0x80}).iend();
    return b.bytes();
}

Bytes keyword_then(const char *key, const Bytes &rest, bool method_byte) {
    Bytes out;
    put_str(out, key, true);
    if (method_byte) out.push_back(0);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(ChunkLimits, DefaultsAndSetters) {
    dalk_struct *ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(dalk_get_chunk_malloc_max(ctx), 8000000u);
    EXPECT_EQ(dalk_get_chunk_cache_max(ctx), 1000u);
    dalk_set_chunk_malloc_max(ctx, 0);
    dalk_set_chunk_cache_max(ctx, 7);
    EXPECT_EQ(dalk_get_chunk_malloc_max(ctx), 0u);
    EXPECT_EQ(dalk_get_chunk_cache_max(ctx), 7u);
    dalk_destroy_read_struct(&ctx, nullptr, nullptr);
    // A null context: nothing set, nothing read.
    dalk_set_chunk_malloc_max(nullptr, 1);
    dalk_set_chunk_cache_max(nullptr, 1);
    EXPECT_EQ(dalk_get_chunk_malloc_max(nullptr), 0u);
    EXPECT_EQ(dalk_get_chunk_cache_max(nullptr), 0u);
}

// A zTXt of some 300 KB inflating to 300 MB: with the default limit the
// inflater stops at 8 MB and the chunk is dropped with a warning, at a
// peak far below what the text would take; the image is read all the same.
// Raised above the text, it is read completely.
TEST(ChunkLimits, CompressedTextBombStopsAtTheLimit) {
    constexpr size_t text_size = 300u * 1000 * 1000;
    const Bytes z = compressed_run({}, 'A', text_size);
    ASSERT_LT(z.size(), 400u * 1000);
    ASSERT_GT(z.size(), 250u * 1000);
    const Bytes file = image_with({{"zTXt", keyword_then("Comment", z, true)}});
    for (Mode m : modes) {
        ReadOptions opt;
        opt.piece = 4096;
        const Outcome o = read_in(m, file, opt);
        const std::string what = name_of(m);
        EXPECT_TRUE(o.ok) << what << ": " << o.error;
        EXPECT_EQ(o.text_count, 0) << what;
        EXPECT_EQ(
            count_of(o.warnings, "zTXt: inflated chunk larger than the chunk size limit, dropped"),
            1u)
            << what;
        EXPECT_LT(o.peak_bytes, 32u << 20) << what;
        EXPECT_EQ(o.live, 0) << what;
    }
    ReadOptions raised;
    raised.chunk_malloc_max = text_size + 100;
    const Outcome o = pull_read(file, raised);
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.text_count, 1);
    EXPECT_GT(o.peak_bytes, text_size);
    EXPECT_TRUE(o.warnings.empty()) << o.warnings.front();
}

// An ICC profile inflating past the limit is dropped alike; an inflated
// text just inside the limit is kept.
TEST(ChunkLimits, InflatedSizeIsBoundedForProfilesAndTexts) {
    Bytes size_field;
    put_be32(size_field, 200000);
    const Bytes profile = compressed_run(size_field, 0, 200000 - 4);
    const Bytes text = compressed_run({}, 'b', 50000);
    const Bytes file = image_with({{"iCCP", keyword_then("icc", profile, true)},
                                   {"zTXt", keyword_then("Small", text, true)}});
    for (Mode m : modes) {
        ReadOptions opt;
        opt.chunk_malloc_max = 100000;
        opt.piece = 1000;
        const Outcome o = read_in(m, file, opt);
        const std::string what = name_of(m);
        EXPECT_TRUE(o.ok) << what << ": " << o.error;
        EXPECT_EQ(o.text_count, 1) << what;
        EXPECT_EQ(
            count_of(o.warnings, "iCCP: inflated chunk larger than the chunk size limit, dropped"),
            1u)
            << what;
        EXPECT_EQ(o.warnings.size(), 1u) << what;
    }
}

// A chunk whose data alone passes the limit is skipped unread, whatever its
// kind (a text, a kept unknown chunk, a suggested palette), before or after
// the image data, with one warning each; critical chunks are not bounded.
// In push mode the skipped data is never buffered: fed in small pieces, the
// reader's memory stays far below the chunk's size.
TEST(ChunkLimits, RawChunkOverTheLimitIsSkippedAsItArrives) {
    const Bytes big(300000, 'x');
    Bytes splt = keyword_then("pal", {}, false);
    splt.push_back(8);
    splt.resize(splt.size() + 6 * 50000, 1);
    ChunkBuilder b;
    b.signature().ihdr(1, 1, 8, 0);
    b.chunk("tEXt", keyword_then("Big", big, false));
    b.chunk("prIv", big);
    b.chunk("sPLT", splt);
    b.chunk("tEXt", keyword_then("Small", {'o', 'k'}, false));
    b.idat_rows({0, 0x80});
    b.chunk("prIv", big);
    b.iend();
    for (Mode m : modes) {
        for (size_t piece : {size_t(0), size_t(512)}) {
            if (m == Mode::pull && piece != 0) continue;
            ReadOptions opt;
            opt.keep_unknown = true;
            opt.chunk_malloc_max = 200000;
            opt.piece = piece;
            const Outcome o = read_in(m, b.bytes(), opt);
            const std::string what = std::string(name_of(m)) + " " + std::to_string(piece);
            EXPECT_TRUE(o.ok) << what << ": " << o.error;
            EXPECT_EQ(o.text_count, 1) << what;
            EXPECT_EQ(o.unknown_count, 0) << what;
            const char *drop = ": chunk larger than the chunk size limit, dropped";
            EXPECT_EQ(count_of(o.warnings, std::string("tEXt") + drop), 1u) << what;
            EXPECT_EQ(count_of(o.warnings, std::string("prIv") + drop), 2u) << what;
            EXPECT_EQ(count_of(o.warnings, std::string("sPLT") + drop), 1u) << what;
            if (piece != 0) {
                EXPECT_LT(o.peak_bytes, 150000u) << what;
            }
        }
    }
}

// 10,000 tiny texts (and as many unknown chunks and palettes): 1,000 chunks
// are stored, in file order, the rest dropped with a single warning; with
// the limit off everything is kept.
TEST(ChunkLimits, ChunkCacheStoresAThousandWithOneWarning) {
    ChunkBuilder texts;
    texts.signature().ihdr(1, 1, 8, 0);
    for (int i = 0; i < 10000; i++) texts.chunk("tEXt", {'k', 0, uint8_t('a' + i % 26)});
    texts.idat_rows({0, 0}).iend();
    // UTF-8 text counts the same: keyword, flag, method, empty language and
    // translated keyword, text.
    ChunkBuilder itxts;
    itxts.signature().ihdr(1, 1, 8, 0);
    for (int i = 0; i < 10000; i++)
        itxts.chunk("iTXt", {'k', 0, 0, 0, 0, 0, uint8_t('a' + i % 26)});
    itxts.idat_rows({0, 0}).iend();
    ChunkBuilder mixed;
    mixed.signature().ihdr(1, 1, 8, 0);
    for (int i = 0; i < 600; i++) {
        Bytes name = keyword_then("p", {8}, false);
        mixed.chunk("tEXt", {'k', 0, 'v'}).chunk("prIv", {uint8_t(i)}).chunk("sPLT", name);
    }
    mixed.idat_rows({0, 0});
    for (int i = 0; i < 600; i++) mixed.chunk("tEXt", {'e', 0, 'v'});
    mixed.iend();
    const char *full = "Chunk cache full: further text, sPLT and unknown chunks dropped";
    for (Mode m : modes) {
        for (size_t piece : {size_t(0), size_t(7)}) {
            const std::string what = std::string(name_of(m)) + " " + std::to_string(piece);
            ReadOptions opt;
            opt.piece = piece;
            opt.keep_unknown = true;
            const Outcome o = read_in(m, texts.bytes(), opt);
            EXPECT_TRUE(o.ok) << what << ": " << o.error;
            EXPECT_EQ(o.text_count, 1000) << what;
            EXPECT_EQ(count_of(o.warnings, full), 1u) << what;
            EXPECT_EQ(o.warnings.size(), 1u) << what;

            const Outcome u = read_in(m, itxts.bytes(), opt);
            EXPECT_TRUE(u.ok) << what << ": " << u.error;
            EXPECT_EQ(u.text_count, 1000) << what;
            EXPECT_EQ(count_of(u.warnings, full), 1u) << what;

            const Outcome x = read_in(m, mixed.bytes(), opt);
            EXPECT_TRUE(x.ok) << what << ": " << x.error;
            // 333 triples, then the text of the 334th.
            EXPECT_EQ(x.text_count, 334) << what;
            EXPECT_EQ(x.unknown_count, 333) << what;
            EXPECT_EQ(count_of(x.warnings, full), 1u) << what;

            ReadOptions off = opt;
            off.chunk_cache_max = 0;
            const Outcome all = read_in(m, texts.bytes(), off);
            EXPECT_EQ(all.text_count, 10000) << what;
            EXPECT_TRUE(all.warnings.empty()) << what;
        }
    }
}

}  // namespace
}  // namespace dalk_test::hardening
