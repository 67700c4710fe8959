// The conformance images read through the driver: the chunk data reads back
// through the getters exactly as each file holds it, the chunks before the
// image data in the main record and those after it in the end record.
#include <algorithm>
#include <map>

#include "chunk_readers_fixture.hpp"

namespace chunk_test {
namespace {

using dalk_test::ParsedChunk;
using TextList = std::vector<std::pair<std::string, std::string>>;

// Reads a whole file: chunks up to the image into info, the image, the
// chunks after it into end_info. The row storage is the caller's, made
// before the recovery point is armed.
bool read_whole(Session &s, const Bytes &file, std::vector<Bytes> &rows,
                std::vector<uint8_t *> &pointers) {
    // The source is built from s.stream, so the bytes must be in place before it is made and must
    // stay there until reading ends.
    s.stream = file;
    s.src = MemSource(s.stream);
    dalk_set_read_fn(s.ctx, &s.src, MemSource::read);
    // setjmp returns 0 when first called. A later error in the library jumps back here with
    // another value, and the function returns false. Objects with destructors must not be created
    // below this line, since the jump would skip their cleanup. Note that true means success here,
    // the reverse of Session::read.
    if (setjmp(dalk_jmpbuf(s.ctx))) return false;
    dalk_read_info(s.ctx, s.info);
    // Height and row size are known once dalk_read_info has returned. The outer vector gets its
    // full size before any row address is taken, so the stored pointers stay valid.
    rows.resize(s.info->height);
    pointers.resize(s.info->height);
    for (uint32_t i = 0; i < s.info->height; ++i) {
        rows[i].resize(s.info->rowbytes);
        pointers[i] = rows[i].data();
    }
    dalk_read_image(s.ctx, pointers.data());
    // Must follow the image: the chunks behind the last IDAT are read here, and they go into the
    // second record.
    dalk_read_end(s.ctx, s.end_info);
    return true;
}

uint32_t be32_at(const Bytes &d, size_t i) {
    // The index is not checked, so the caller must know that four bytes remain from i on.
    return dalk::read_be_uint32(d.data() + i);
}
uint16_t be16_at(const Bytes &d, size_t i) {
    return dalk::read_be_uint16(d.data() + i);
}

// What the file says about one record.
struct Expected {
    // Valid bits and texts gathered chunk by chunk from the file. The record is compared with the
    // totals after the last chunk, which is how a bit that no chunk accounts for is found.
    uint32_t valid = 0;
    TextList texts;
    // Points into the vector of parsed chunks, which must therefore outlive this struct and must
    // not grow while it is in use.
    std::vector<const ParsedChunk *> splt;
};

// Compares the record with one chunk of the file; adds to `e` what the
// record should hold afterwards.
void check_chunk(Session &s, dalk_info *rec, const ParsedChunk &c, int color_type,
                 const Bytes &plte, bool srgb, Expected &e) {
    // A failed ASSERT leaves this function but not the test that called it. The branches add their
    // valid bits before asserting, so the expected mask stays complete even when a getter fails.
    // Types without a branch, such as IHDR and PLTE, add nothing.
    const Bytes &d = c.data;
    SCOPED_TRACE(c.type);
    if (c.type == "gAMA") {
        e.valid |= DALK_VALID_gAMA;
        int32_t g = 0;
        ASSERT_TRUE(dalk_get_gAMA_fixed(s.ctx, rec, &g));
        // When the file also has an sRGB chunk, the record may hold the gamma that goes with sRGB
        // instead of the one in gAMA. The test then asks that a value exists without comparing it.
        if (!srgb) {
            EXPECT_EQ(g, static_cast<int32_t>(be32_at(d, 0)));
        }
    } else if (c.type == "cHRM") {
        e.valid |= DALK_VALID_cHRM;
        // Eight 32-bit values in file order, the one for v[i] starting at byte 4 * i; v[3] is at
        // byte 12.
        int32_t v[8];
        ASSERT_TRUE(dalk_get_cHRM_fixed(s.ctx, rec, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                        &v[7]));
        for (int i = 0; i < 8 && !srgb; ++i)
            EXPECT_EQ(v[i], static_cast<int32_t>(be32_at(d, 4 * i))) << i;
    } else if (c.type == "sRGB") {
        // An sRGB chunk makes gamma and chromaticities valid too, even in a file without gAMA or
        // cHRM chunks.
        e.valid |= DALK_VALID_sRGB | DALK_VALID_gAMA | DALK_VALID_cHRM;
        int intent = -1;
        ASSERT_TRUE(dalk_get_sRGB(s.ctx, rec, &intent));
        EXPECT_EQ(intent, d[0]);
    } else if (c.type == "sBIT") {
        e.valid |= DALK_VALID_sBIT;
        dalk_sig_bits *b = nullptr;
        ASSERT_TRUE(dalk_get_sBIT(s.ctx, rec, &b));
        // Bit 2 of the colour type means colour, and it is set for palette images (3) as well, so
        // they also carry three bytes. A further byte, if present, is for alpha; without it the
        // record must hold 0.
        if (color_type & 2) {
            EXPECT_EQ(b->red, d[0]);
            EXPECT_EQ(b->green, d[1]);
            EXPECT_EQ(b->blue, d[2]);
            EXPECT_EQ(b->alpha, d.size() > 3 ? d[3] : 0);
        } else {
            EXPECT_EQ(b->gray, d[0]);
            EXPECT_EQ(b->alpha, d.size() > 1 ? d[1] : 0);
        }
    } else if (c.type == "bKGD") {
        e.valid |= DALK_VALID_bKGD;
        dalk_color16 *bg = nullptr;
        ASSERT_TRUE(dalk_get_bKGD(s.ctx, rec, &bg));
        // Palette images must be tested first, because 3 & 2 is nonzero and they would otherwise
        // fall into the RGB branch. The chunk holds just an index, and the record must also have
        // the colour looked up: index 5 takes red from palette byte 15 and blue from byte 17.
        if (color_type == 3) {
            EXPECT_EQ(bg->index, d[0]);
            EXPECT_EQ(bg->red, plte[3 * d[0]]);
            EXPECT_EQ(bg->blue, plte[3 * d[0] + 2]);
        } else if (color_type & 2) {
            EXPECT_EQ(bg->red, be16_at(d, 0));
            EXPECT_EQ(bg->green, be16_at(d, 2));
            EXPECT_EQ(bg->blue, be16_at(d, 4));
        } else {
            EXPECT_EQ(bg->gray, be16_at(d, 0));
        }
    } else if (c.type == "hIST") {
        e.valid |= DALK_VALID_hIST;
        uint16_t *h = nullptr;
        ASSERT_TRUE(dalk_get_hIST(s.ctx, rec, &h));
        // The histogram has one 16-bit count for each 3-byte palette entry. A palette of 45 bytes
        // has 15 entries and needs 30 bytes here.
        ASSERT_EQ(d.size(), plte.size() / 3 * 2);
        for (size_t i = 0; i < d.size() / 2; ++i) EXPECT_EQ(h[i], be16_at(d, 2 * i)) << i;
    } else if (c.type == "tRNS") {
        e.valid |= DALK_VALID_tRNS;
        uint8_t *trans = nullptr;
        int num = 0;
        dalk_color16 *colour = nullptr;
        ASSERT_TRUE(dalk_get_tRNS(s.ctx, rec, &trans, &num, &colour));
        // For a palette image the chunk is a list of alpha bytes and num is its length. For the
        // other types it is one colour of 16-bit samples, returned through the third pointer.
        if (color_type == 3) {
            ASSERT_EQ(num, static_cast<int>(d.size()));
            EXPECT_EQ(Bytes(trans, trans + num), d);
        } else if (color_type == 2) {
            EXPECT_EQ(colour->red, be16_at(d, 0));
            EXPECT_EQ(colour->green, be16_at(d, 2));
            EXPECT_EQ(colour->blue, be16_at(d, 4));
        } else {
            EXPECT_EQ(colour->gray, be16_at(d, 0));
        }
    } else if (c.type == "pHYs") {
        e.valid |= DALK_VALID_pHYs;
        uint32_t x = 0, y = 0;
        int unit = -1;
        ASSERT_TRUE(dalk_get_pHYs(s.ctx, rec, &x, &y, &unit));
        EXPECT_EQ(x, be32_at(d, 0));
        EXPECT_EQ(y, be32_at(d, 4));
        EXPECT_EQ(unit, d[8]);
    } else if (c.type == "tIME") {
        e.valid |= DALK_VALID_tIME;
        dalk_time_record *t = nullptr;
        ASSERT_TRUE(dalk_get_tIME(s.ctx, rec, &t));
        EXPECT_EQ(t->year, be16_at(d, 0));
        EXPECT_EQ(t->month, d[2]);
        EXPECT_EQ(t->day, d[3]);
        EXPECT_EQ(t->hour, d[4]);
        EXPECT_EQ(t->minute, d[5]);
        EXPECT_EQ(t->second, d[6]);
    } else if (c.type == "sPLT") {
        e.valid |= DALK_VALID_sPLT;
        // Palettes are only collected at this point. The getter returns them all in one array, so
        // check_splt compares them once the order and number are known.
        e.splt.push_back(&c);
    } else if (c.type == "tEXt" || c.type == "zTXt") {
        const size_t nul = std::find(d.begin(), d.end(), 0) - d.begin();
        const std::string key(d.begin(), d.begin() + nul);
        std::string value;
        if (c.type == "tEXt") {
            // If there is no NUL, nul equals the size and nul + 1 would lie past the end. The
            // std::min keeps the iterator in range and leaves the text empty.
            value.assign(d.begin() + std::min(nul + 1, d.size()), d.end());
        } else {
            // Skips two bytes, the keyword's NUL and the method byte, to reach the zlib stream.
            const Bytes z = dalk_test::zlib_decompress(Bytes(d.begin() + nul + 2, d.end()));
            value.assign(z.begin(), z.end());
        }
        e.texts.emplace_back(key, value);
    } else if (c.type == "iTXt") {
        // keyword, flag, method, language, translated keyword, text
        const size_t nul = std::find(d.begin(), d.end(), 0) - d.begin();
        // With the keyword "Title" the NUL is at 5, the flag at 6, the method at 7 and the
        // language at 8. If the language and translated keyword are both empty, lang_key is 9 and
        // the text starts at 10.
        const size_t lang = nul + 3;
        const size_t lang_key = std::find(d.begin() + lang, d.end(), 0) - d.begin() + 1;
        const size_t text = std::find(d.begin() + lang_key, d.end(), 0) - d.begin() + 1;
        Bytes value(d.begin() + text, d.end());
        // A flag of 1 means that the text, and not the fields before it, is compressed.
        if (d[nul + 1] == 1) value = dalk_test::zlib_decompress(value);
        e.texts.emplace_back(std::string(d.begin(), d.begin() + nul),
                             std::string(value.begin(), value.end()));
    } else if (c.type == "eXIf") {
        e.valid |= DALK_VALID_eXIf;
        ASSERT_NE(rec, nullptr);
        uint8_t *exif = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(dalk_get_eXIf(s.ctx, rec, &exif, &length), DALK_VALID_eXIf);
        EXPECT_EQ(Bytes(exif, exif + length), d);
    }
}

void check_splt(Session &s, dalk_info *rec, const Expected &e) {
    dalk_splt_palette *pals = nullptr;
    // The getter returns the number of palettes, which must be 0 when the file has none. The
    // assertion protects the indexing of pals below.
    ASSERT_EQ(dalk_get_sPLT(s.ctx, rec, &pals), static_cast<int>(e.splt.size()));
    for (size_t k = 0; k < e.splt.size(); ++k) {
        const Bytes &d = e.splt[k]->data;
        const size_t nul = std::find(d.begin(), d.end(), 0) - d.begin();
        const dalk_splt_palette &p = pals[k];
        EXPECT_EQ(std::string(p.name), std::string(d.begin(), d.begin() + nul));
        EXPECT_EQ(p.depth, d[nul + 1]);
        const size_t size = d[nul + 1] == 8 ? 6 : 10;
        // What is left after the name, its NUL and the depth byte is all entries. With a 3-letter
        // name and 17 bytes in total, 12 bytes remain, which is 2 entries at depth 8.
        ASSERT_EQ(static_cast<size_t>(p.entry_count), (d.size() - nul - 2) / size);
        for (int i = 0; i < p.entry_count; ++i) {
            const size_t at = nul + 2 + i * size;
            const dalk_splt_entry &en = p.entries[i];
            // Alpha is the fourth sample and the frequency follows it. With one-byte samples they
            // sit at offsets 3 and 4, with two-byte samples at 6 and 8. The frequency takes two
            // bytes in both layouts.
            if (size == 6) {
                EXPECT_EQ(en.red, d[at]);
                EXPECT_EQ(en.alpha, d[at + 3]);
                EXPECT_EQ(en.frequency, be16_at(d, at + 4));
            } else {
                EXPECT_EQ(en.red, be16_at(d, at));
                EXPECT_EQ(en.alpha, be16_at(d, at + 6));
                EXPECT_EQ(en.frequency, be16_at(d, at + 8));
            }
        }
    }
}

void check_texts(Session &s, dalk_info *rec, const TextList &want) {
    dalk_text_record *texts = nullptr;
    // Starts at 0 so that the comparison below has a defined value even if the getter stores
    // nothing.
    int n = 0;
    dalk_get_text(s.ctx, rec, &texts, &n);
    ASSERT_EQ(n, static_cast<int>(want.size()));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(std::string(texts[i].key), want[i].first);
        EXPECT_EQ(std::string(texts[i].text), want[i].second) << want[i].first;
        // iTXt records count their UTF-8 text apart.
        const bool itxt = texts[i].compression > 0;
        EXPECT_EQ(itxt ? texts[i].itxt_length : texts[i].text_length, want[i].second.size());
        // A record uses one of the two length fields, chosen by the sign of compression, and the
        // other must be 0.
        EXPECT_EQ(itxt ? texts[i].text_length : texts[i].itxt_length, 0u);
    }
}

TEST(ChunkReadersSuite, ChunkDataReadsBackAsTheFileHoldsIt) {
    DALK_REQUIRE_SUITE();
    // Limits the comparison to the bits that check_chunk can add. DALK_VALID_PLTE, for one, is
    // left out because no branch accounts for it.
    const uint32_t checked = DALK_VALID_gAMA | DALK_VALID_cHRM | DALK_VALID_sRGB | DALK_VALID_sBIT |
                             DALK_VALID_bKGD | DALK_VALID_hIST | DALK_VALID_tRNS | DALK_VALID_pHYs |
                             DALK_VALID_tIME | DALK_VALID_sPLT | DALK_VALID_eXIf;
    std::map<std::string, int> seen;  // chunk types met, to show the suite covers them
    for (const dalk_test::SuiteImage &img : dalk_test::suite_valid_images()) {
        SCOPED_TRACE(img.name);
        const Bytes file = dalk_test::suite_file(img.name);
        const std::vector<ParsedChunk> chunks = dalk_test::parse_chunks(file);
        std::vector<Bytes> rows;
        std::vector<uint8_t *> pointers;
        Session s;
        ASSERT_TRUE(read_whole(s, file, rows, pointers)) << s.last_error();

        // Found in a pass of their own because check_chunk needs both from the start: a gAMA that
        // comes before sRGB must already be judged by the sRGB rule. The records were filled
        // before this point, so they show the final state and not the state after each chunk.
        Bytes plte;
        bool srgb = false;
        for (const ParsedChunk &c : chunks) {
            if (c.type == "PLTE") plte = c.data;
            if (c.type == "sRGB") srgb = true;
        }
        Expected before, after;
        bool image_seen = false;
        for (const ParsedChunk &c : chunks) {
            // The first IDAT is the dividing line: later chunks are compared with the end record.
            // IDAT itself has no data in either record.
            if (c.type == "IDAT") {
                image_seen = true;
                continue;
            }
            ++seen[c.type];
            check_chunk(s, image_seen ? s.end_info : s.info, c, img.color_type, plte, srgb,
                        image_seen ? after : before);
        }
        // Testing for equality finds both a missing bit and one that is set without a chunk in the
        // file.
        EXPECT_EQ(s.info->valid_bits & checked, before.valid);
        EXPECT_EQ(s.end_info->valid_bits & checked, after.valid);
        check_splt(s, s.info, before);
        check_texts(s, s.info, before.texts);
        check_texts(s, s.end_info, after.texts);
    }
    // Guards against a test that passes because nothing was compared. A type that never occurred
    // reads as 0 from the map and fails here.
    for (const char *type : {"gAMA", "cHRM", "sBIT", "bKGD", "hIST", "tRNS", "pHYs", "tIME", "sPLT",
                             "tEXt", "zTXt", "iTXt", "eXIf"})
        EXPECT_GT(seen[type], 0) << type;
}

// The broken images whose defect lies in the header refuse with the
// header's own error.
TEST(ChunkReadersSuite, BrokenHeadersRefused) {
    DALK_REQUIRE_SUITE();
    const struct {
        const char *name;
        const char *error;
    } cases[] = {
        {"xc1n0g08", "Invalid color type in IHDR"}, {"xc9n2c08", "Invalid color type in IHDR"},
        {"xd0n2c08", "Invalid bit depth in IHDR"},  {"xd3n2c08", "Invalid bit depth in IHDR"},
        {"xd9n2c08", "Invalid bit depth in IHDR"},  {"xhdn0g08", "IHDR: CRC error"},
    };
    for (const auto &c : cases) {
        std::vector<Bytes> rows;
        std::vector<uint8_t *> pointers;
        Session s;
        // Refusal means false from read_whole. EXPECT is used so that one image with the wrong
        // result does not hide the others.
        EXPECT_FALSE(read_whole(s, dalk_test::suite_file(c.name), rows, pointers)) << c.name;
        EXPECT_EQ(s.last_error(), c.error) << c.name;
    }
}

// The suite has nothing after its image data; a hand-made file shows the
// end record receiving it, and what does not belong there being refused.
Bytes file_with_end_chunks() {
    ChunkBuilder b;
    // One pixel, 8 bits deep, colour type 2, so a row is three bytes. The row data has a filter
    // byte of 0 in front, followed by the samples 1, 2, 3. The sPLT near the end is an empty
    // palette, a form the reader accepts before the image, so its position is what gets it
    // refused.
    b.signature()
        .ihdr(1, 1, 8, 2)
        .chunk("tEXt", text(lit("Before\0one")))
        .idat_rows({0, 1, 2, 3})
        .chunk("tEXt", text(lit("After\0two")))
        .chunk("zTXt",
               cat({text("Zipped"), bytes({0, 0}), dalk_test::zlib_compress(text("three"))}))
        .chunk("tIME", cat({be16(2026), bytes({12, 22, 12, 0, 0})}))
        .chunk("gAMA", be32(45455))
        .chunk("PLTE", Bytes(3, 0))
        .chunk("sPLT", cat({text("p"), bytes({0, 8})}))
        .iend();
    return b.bytes();
}

TEST(ChunkReadersDriver, EndRecordReceivesChunksAfterImage) {
    std::vector<Bytes> rows;
    std::vector<uint8_t *> pointers;
    Session s;
    ASSERT_TRUE(read_whole(s, file_with_end_chunks(), rows, pointers)) << s.last_error();
    // The two lists must not mix: the text before the image stays in the main record, and the
    // later ones appear in the end record in file order.
    check_texts(s, s.info, {{"Before", "one"}});
    check_texts(s, s.end_info, {{"After", "two"}, {"Zipped", "three"}});
    EXPECT_TRUE(s.end_info->valid_bits & DALK_VALID_tIME);
    EXPECT_EQ(s.end_info->mod_time.year, 2026);
    EXPECT_FALSE(s.info->valid_bits & DALK_VALID_tIME);
    // The refused chunks must leave no valid bit behind, besides giving the warnings below.
    EXPECT_EQ(s.end_info->valid_bits & (DALK_VALID_gAMA | DALK_VALID_PLTE | DALK_VALID_sPLT), 0u);
    EXPECT_EQ(s.rep.warnings,
              (std::vector<std::string>{"Invalid gAMA after IDAT", "Invalid PLTE after IDAT",
                                        "Invalid sPLT after IDAT"}));
    // The filter byte is used up in decoding and does not appear in the row.
    EXPECT_EQ(rows[0], bytes({1, 2, 3}));
}

// Reading the end chunks into no record steps over them all.
TEST(ChunkReadersDriver, EndChunksIntoNoRecord) {
    Session s;
    s.stream = file_with_end_chunks();
    s.src = MemSource(s.stream);
    dalk_set_read_fn(s.ctx, &s.src, MemSource::read);
    // A plain array made before setjmp, so an error jump has nothing to clean up. Its three bytes
    // hold the single RGB pixel.
    uint8_t row[3] = {};
    // The first pass takes this branch; an error in any of the three calls comes back through
    // setjmp and lands in the else branch. The single row has to be read before dalk_read_end.
    if (setjmp(dalk_jmpbuf(s.ctx)) == 0) {
        dalk_read_info(s.ctx, s.info);
        dalk_read_row(s.ctx, row, nullptr);
        dalk_read_end(s.ctx, nullptr);
    } else {
        FAIL() << s.last_error();
    }
    EXPECT_TRUE(s.ctx->mode & DALK_MODE_HAVE_IEND);
    // The one text is "Before". The texts behind the image must not fall back into the main record
    // when no end record is given.
    EXPECT_EQ(s.info->text_count, 1);
    // The source has been consumed to its last byte, so the skipped chunks and IEND were read
    // through in full.
    EXPECT_EQ(s.src.pos, s.src.size);
}

}  // namespace
}  // namespace chunk_test
