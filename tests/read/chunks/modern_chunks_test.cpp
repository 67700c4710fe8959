// The readers of iTXt, eXIf, cICP, mDCV and cLLI, through the whole reader
// in pull mode and in push mode at several splits: what they store, and
// how a malformed or misplaced chunk is refused.
#include <zlib.h>

#include <map>

#include "read/chunks/modern_read.hpp"

namespace {

using dalk_test::ChunkBuilder;
using dalk_test::ModernRead;
using dalk_test::read_modern;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using Record = std::map<std::string, std::string>;

// The length comes from the string object, so zero bytes inside it would be kept.
Bytes str(const std::string &s) {
    return Bytes(s.begin(), s.end());
}
// Takes the size from the array type and drops the terminator the compiler adds. The Exif headers
// below contain zero bytes, at which a conversion through std::string would stop.
template <size_t N>
Bytes lit(const char (&s)[N]) {
    return Bytes(s, s + N - 1);
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

using Chunks = std::vector<std::pair<std::string, Bytes>>;

// A 2x2 image (grey, or palette with a PLTE first) with `before` between
// IHDR and the image data and `after` between it and IEND. A chunk named
// "PLTE" in `before` stands where the palette goes.
Bytes image(const Chunks &before, const Chunks &after, bool palette = false) {
    // Pixels are 8 bits deep in both kinds, so the same row data serves grey values and palette
    // indices.
    ChunkBuilder b;
    b.signature().ihdr(2, 2, 8, palette ? 3 : 0);
    for (const auto &[type, data] : before) b.chunk(type.c_str(), data);
    // Two rows, each a filter byte 0 and two pixels: 1 2, then 3 0. The largest value is 3, so as
    // indices they stay inside the four entries of palette_chunk.
    b.idat_rows({0, 1, 2, 0, 3, 0});
    for (const auto &[type, data] : after) b.chunk(type.c_str(), data);
    b.iend();
    return b.bytes();
}

// Twelve bytes make four RGB entries.
const Bytes palette_chunk(12, 7);
// Big-endian form: MM, the number 42 (the asterisk) in two bytes, then the offset 8 in four. The
// II form below holds the same numbers with their bytes reversed.
const Bytes exif_mm = lit("MM\0*\0\0\0\x08 rest of the profile");
const Bytes exif_ii = lit("II*\0\x08\0\0\0");
// Eight 16-bit coordinates followed by two 32-bit luminances, 24 bytes in all. The first pair,
// 0x8a48, is 35400, and 0x00989680 near the end is 10000000.
const Bytes mdcv_bytes = {0x8a, 0x48, 0x39, 0x08, 0x21, 0x34, 0x9b, 0xaa, 0x19, 0x96, 0x08, 0xfc,
                          0x3d, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32};
// The same numbers in the order describe_modern prints them: x and y of red, green, blue and
// white, then the maximum and minimum luminance. The trailing space belongs to its format.
const std::string mdcv_text = "35400 14600 8500 39850 6550 2300 15635 16450 10000000 50 ";

// Lays out the chunk as keyword, zero, flag, method, language, zero, translated keyword, zero,
// text. Nothing is checked or compressed here, so a case can pass a bad flag, or text that does
// not match its flag.
Bytes itxt(const std::string &key, int flag, int method, const std::string &lang,
           const std::string &lang_key, const Bytes &text) {
    return cat(
        {str(key), {0, uint8_t(flag), uint8_t(method)}, str(lang), {0}, str(lang_key), {0}, text});
}

// Every split gives what pull mode gives.
const size_t splits[] = {0, 1, 7, 1 << 20};

// Compares the whole record and the whole warning list, so a chunk that should have been dropped,
// or an unexpected warning, fails as surely as a missing one. A live count of 0 means destruction
// freed everything the read allocated.
void expect_read(const Bytes &png, const Record &want, const Strings &warnings,
                 const std::string &what) {
    for (size_t piece : splits) {
        const ModernRead r = read_modern(png, piece);
        EXPECT_TRUE(r.ok) << what << " piece " << piece << ": " << r.error;
        EXPECT_EQ(r.record, want) << what << " piece " << piece;
        EXPECT_EQ(r.warnings, warnings) << what << " piece " << piece;
        EXPECT_EQ(r.live, 0) << what;
    }
}

TEST(ModernChunks, EachKindReadsBackBeforeAndAfterTheImage) {
    // The text holds a two-byte UTF-8 character, so lengths count bytes, not characters.
    const Bytes z = dalk_test::zlib_compress(str("zipped \xc3\xa4 text"));
    const Bytes png =
        image({{"cICP", {9, 16, 0, 1}},
               {"mDCV", mdcv_bytes},
               {"cLLI", cat({{0, 0, 0x27, 0x10}, {0, 0, 0x03, 0xe8}})},
               {"iTXt", itxt("Title", 0, 0, "fi", "Otsikko", str("plain \xe2\x82\xac"))},
               {"eXIf", exif_mm}},
              {{"iTXt", itxt("Comment", 1, 0, "", "", z)},
               {"iTXt", itxt("Empty", 0, 0, "x-klingon", "", {})}});
    // Texts from before and after the image form one list in stream order. An iTXt entry has
    // compression 1 when stored plain and 2 when compressed. Its length is in itxt_length while
    // text_length stays 0: the first text has 6 ASCII bytes and a 3-byte euro sign, hence 9, and
    // the second 7 + 2 + 5 = 14 after inflation.
    const Record want = {
        {"cICP", "9 16 0 1 "},
        {"mDCV", mdcv_text},
        {"cLLI", "10000 1000 "},
        {"eXIf", std::string(exif_mm.begin(), exif_mm.end())},
        {"text",
         "1 Title=plain \xe2\x82\xac 0 9 [fi|Otsikko];"
         "2 Comment=zipped \xc3\xa4 text 0 14 [|];"
         "1 Empty= 0 0 [x-klingon|];"},
    };
    expect_read(png, want, {}, "all kinds");

    // Byte order II is the other Exif form; cLLI may follow PLTE.
    expect_read(image({{"PLTE", palette_chunk}, {"cLLI", Bytes(8, 0)}}, {{"eXIf", exif_ii}}, true),
                {{"cLLI", "0 0 "}, {"eXIf", std::string(exif_ii.begin(), exif_ii.end())}}, {},
                "II after the image");
}

TEST(ModernChunks, MalformedOrMisplacedChunksAreRefused) {
    const Bytes cicp = {1, 13, 0, 1};
    // Each four-byte field is 0x01010101, which is 16843009 in the record.
    const Bytes clli = Bytes(8, 1);
    // Duplicate rows give the second chunk different data, so the record shows that the first one
    // was kept. A refused chunk leaves no key in the record at all, which is why want is mostly
    // empty. The long keyword has 80 bytes, one more than PNG permits.
    const struct {
        const char *what;
        Chunks before, after;
        bool palette;
        Strings warnings;
        Record want;
    } cases[] = {
        {"cICP short", {{"cICP", {1, 13, 0}}}, {}, false, {"Incorrect cICP chunk length"}, {}},
        {"cICP matrix",
         {{"cICP", {1, 13, 1, 1}}},
         {},
         false,
         {"Invalid cICP matrix coefficients"},
         {}},
        {"cICP range", {{"cICP", {1, 13, 0, 2}}}, {}, false, {"Invalid cICP full-range flag"}, {}},
        {"cICP twice",
         {{"cICP", cicp}, {"cICP", {2, 2, 0, 0}}},
         {},
         false,
         {"Duplicate cICP chunk"},
         {{"cICP", "1 13 0 1 "}}},
        {"cICP after PLTE",
         {{"PLTE", palette_chunk}, {"cICP", cicp}},
         {},
         true,
         {"Out of place cICP chunk"},
         {}},
        {"cICP after IDAT", {}, {{"cICP", cicp}}, false, {"Invalid cICP after IDAT"}, {}},
        {"mDCV long",
         {{"mDCV", cat({mdcv_bytes, {0}})}},
         {},
         false,
         {"Incorrect mDCV chunk length"},
         {}},
        {"mDCV twice",
         {{"mDCV", mdcv_bytes}, {"mDCV", Bytes(24, 0)}},
         {},
         false,
         {"Duplicate mDCV chunk"},
         {{"mDCV", mdcv_text}}},
        {"mDCV after PLTE",
         {{"PLTE", palette_chunk}, {"mDCV", mdcv_bytes}},
         {},
         true,
         {"Out of place mDCV chunk"},
         {}},
        {"mDCV after IDAT", {}, {{"mDCV", mdcv_bytes}}, false, {"Invalid mDCV after IDAT"}, {}},
        {"cLLI short", {{"cLLI", Bytes(7, 0)}}, {}, false, {"Incorrect cLLI chunk length"}, {}},
        {"cLLI twice",
         {{"cLLI", clli}, {"cLLI", Bytes(8, 0)}},
         {},
         false,
         {"Duplicate cLLI chunk"},
         {{"cLLI", "16843009 16843009 "}}},
        {"cLLI after IDAT", {}, {{"cLLI", clli}}, false, {"Invalid cLLI after IDAT"}, {}},
        {"eXIf signature",
         {{"eXIf", lit("MM*\0\0\0\0\x08")}},
         {},
         false,
         {"Invalid eXIf profile"},
         {}},
        {"eXIf short", {{"eXIf", lit("II*")}}, {}, false, {"Incorrect eXIf chunk length"}, {}},
        {"eXIf twice",
         {{"eXIf", exif_ii}},
         {{"eXIf", exif_mm}},
         false,
         {"Duplicate eXIf chunk"},
         {{"eXIf", std::string(exif_ii.begin(), exif_ii.end())}}},
        {"iTXt without separators",
         {{"iTXt", str("Title")}},
         {},
         false,
         {"Truncated iTXt chunk"},
         {}},
        {"iTXt without translated keyword",
         {{"iTXt", cat({str("Title"), {0, 0, 0}, str("en"), {0}})}},
         {},
         false,
         {"Truncated iTXt chunk"},
         {}},
        {"iTXt empty keyword",
         {{"iTXt", itxt("", 0, 0, "", "", str("t"))}},
         {},
         false,
         {"Invalid iTXt keyword"},
         {}},
        {"iTXt long keyword",
         {{"iTXt", itxt(std::string(80, 'k'), 0, 0, "", "", str("t"))}},
         {},
         false,
         {"Invalid iTXt keyword"},
         {}},
        {"iTXt flag",
         {{"iTXt", itxt("Title", 2, 0, "", "", str("t"))}},
         {},
         false,
         {"Invalid iTXt compression flag"},
         {}},
        {"iTXt method",
         {{"iTXt", itxt("Title", 1, 8, "", "", str("t"))}},
         {},
         false,
         {"Unknown compression type in iTXt chunk"},
         {}},
        // A damaged stream keeps the keyword with an empty text, as zTXt
        // does (which, empty, counts as uncompressed).
        {"iTXt damaged",
         {{"iTXt", itxt("Title", 1, 0, "en", "T", {1, 2, 3, 4})}},
         {},
         false,
         {"incorrect header check", "Data error in compressed datastream in iTXt chunk"},
         {{"text", "1 Title= 0 0 [en|T];"}}},
    };
    for (const auto &c : cases) {
        // The table is const, so the case's chunks are copied before the pHYs is added.
        Chunks before = c.before;
        for (auto &chunk : before)
            if (chunk.first == "PLTE") chunk.second = palette_chunk;
        // A pHYs after each case shows the stream went on in step.
        before.push_back({"pHYs", Bytes(9, 0)});
        const Bytes png = image(before, c.after, c.palette);
        // The record has no entry for pHYs. A reader that lost its place after the refused chunk
        // would show up as an error or an extra warning.
        expect_read(png, c.want, c.warnings, c.what);
    }
}

TEST(ModernChunks, BadCrcIsDiscardedLikeAnyAncillaryChunk) {
    ChunkBuilder b;
    // The contents of both chunks are well formed, so the CRC is the one reason to refuse them.
    // The read still has to succeed, with an empty record and one warning for each.
    b.signature().ihdr(2, 2, 8, 0).chunk_bad_crc("cICP", {1, 1, 0, 0});
    b.chunk_bad_crc("iTXt", itxt("Title", 0, 0, "", "", str("t")));
    b.idat_rows({0, 1, 2, 0, 3, 0}).iend();
    expect_read(b.bytes(), {}, {"cICP: CRC error", "iTXt: CRC error"}, "bad CRC");
}

TEST(ModernChunks, ListedTypesStillTakeTheUnknownPath) {
    const Bytes png =
        image({{"iTXt", itxt("Title", 0, 0, "", "", str("t"))}, {"cICP", {1, 1, 0, 0}}}, {});
    for (size_t piece : splits) {
        // The setup callback runs before the first byte is read, so the list is already in force
        // when the chunks arrive.
        const ModernRead r = read_modern(png, piece, [](dalk_struct *ctx) {
            // Two five-byte names: the zero written in the middle ends iTXt, and the literal's own
            // terminator ends cICP.
            const uint8_t list[] = "iTXt\0cICP";
            dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, list, 2);
        });
        EXPECT_TRUE(r.ok) << r.error;
        // Both chunks are valid and would be in the record if their readers had run. Warnings are
        // not compared here.
        EXPECT_TRUE(r.record.empty()) << piece;
    }
}

// The suite's iTXt (several languages and scripts) and eXIf images read back
// exactly as the files hold them.
TEST(ModernChunks, SuiteTextAndExifReadBackExactly) {
    DALK_REQUIRE_SUITE();
    for (const char *name :
         {"cten0g04", "ctfn0g04", "ctgn0g04", "cthn0g04", "ctjn0g04", "exif2c08"}) {
        const Bytes file = dalk_test::suite_file(name);
        Record want;
        // The expected record is built from the raw chunks by hand, without the readers under
        // test, so an error in them cannot appear on both sides of the comparison.
        for (const auto &c : dalk_test::parse_chunks(file)) {
            const Bytes &d = c.data;
            if (c.type == "eXIf") want["eXIf"] = std::string(d.begin(), d.end());
            if (c.type == "tEXt") {
                // A tEXt chunk is a keyword, a zero and the text. Its record has compression -1,
                // the length in text_length, itxt_length 0 and no language part.
                const size_t nul = std::find(d.begin(), d.end(), 0) - d.begin();
                const std::string key(d.begin(), d.begin() + nul),
                    text(d.begin() + nul + 1, d.end());
                want["text"] +=
                    "-1 " + key + "=" + text + " " + std::to_string(text.size()) + " 0 ;";
            }
            if (c.type != "iTXt") continue;
            const size_t nul = std::find(d.begin(), d.end(), 0) - d.begin();
            // Skips the zero that ends the keyword, the flag and the method. For a five-letter
            // keyword nul is 5 and the language starts at 8.
            const size_t lang = nul + 3;
            // One past the zero that ends the language, so the language itself is the range from
            // lang to lkey - 1. The translated keyword ends at text - 1 in the same way.
            const size_t lkey = std::find(d.begin() + lang, d.end(), 0) - d.begin() + 1;
            const size_t text = std::find(d.begin() + lkey, d.end(), 0) - d.begin() + 1;
            Bytes value(d.begin() + text, d.end());
            // Flag 1 means a zlib stream. It has to be inflated before the size is taken, because
            // the record gives the length of the plain text.
            if (d[nul + 1] == 1) value = dalk_test::zlib_decompress(value);
            // Flags 0 and 1 become the compression values 1 and 2 of the record.
            want["text"] += std::to_string(d[nul + 1] + 1) + " " +
                            std::string(d.begin(), d.begin() + nul) + "=" +
                            std::string(value.begin(), value.end()) + " 0 " +
                            std::to_string(value.size()) + " [" +
                            std::string(d.begin() + lang, d.begin() + lkey - 1) + "|" +
                            std::string(d.begin() + lkey, d.begin() + text - 1) + "];";
        }
        // With nothing expected, an empty record would match and the file would prove nothing.
        ASSERT_FALSE(want.empty()) << name;
        expect_read(file, want, {}, name);
    }
}

// Every allocation of a read of the new chunks may fail: the read ends in
// success or an error, and nothing is left allocated.
TEST(ModernChunks, AllocationFailuresLeaveNothingBehind) {
    // The 20000 equal bytes compress to very little, so the inflated text is far larger than its
    // chunk. One text comes before the image and one after it, which puts allocations in both
    // parts of the read.
    const Bytes png = image(
        {{"eXIf", exif_mm},
         {"iTXt", itxt("Title", 1, 0, "en", "T", dalk_test::zlib_compress(Bytes(20000, 'a')))}},
        {{"iTXt", itxt("After", 0, 0, "de", "Nach", str("text"))}});
    for (size_t piece : {size_t(0), size_t(5)}) {
        // A read without failures gives the record that later successful runs are held to.
        const ModernRead base = read_modern(png, piece);
        ASSERT_TRUE(base.ok) << base.error;
        // Run n makes allocation n fail. If a full read asks for 40 blocks, run 41 reports 40
        // calls, its failure never happens, and the loop ends there.
        for (uint64_t n = 1;; ++n) {
            const ModernRead r = read_modern(
                png, piece, [](dalk_struct *) {}, n);
            EXPECT_EQ(r.live, 0) << "allocation " << n << " piece " << piece;
            if (r.calls < n) {  // allocation n was never made
                EXPECT_TRUE(r.ok) << r.error;
                break;
            }
            // A shortage the reader can work around (a smaller block) may
            // pass silently, but then nothing may be missing.
            if (r.ok) {
                EXPECT_TRUE(!r.warnings.empty() || r.record == base.record)
                    << "allocation " << n << " failed silently";
            } else {
                EXPECT_FALSE(r.error.empty());
            }
            // Stops the test if the number of allocations never settles, which would otherwise
            // loop without end.
            ASSERT_LT(n, 1000u);
        }
    }
}

}  // namespace
