// The readers of sPLT, tIME, tEXt and zTXt.
#include "chunk_readers_fixture.hpp"

namespace chunk_test {
namespace {

using Strings = std::vector<std::string>;

// Lays out an sPLT body as name, NUL, depth byte and raw entries. Nothing checks that the entries
// fit the depth, so a case can pass a body that ends partway through an entry.
Bytes splt(const std::string &name, int depth, const Bytes &entries) {
    return cat({text(name), bytes({0, depth}), entries});
}

TEST(ChunkReadersSPLT, StoresEveryPaletteInFileOrder) {
    Session s;
    // An entry at depth 8 is 6 bytes: red, green, blue and alpha of one byte, then a big-endian
    // 16-bit frequency. The pair 0, 5 reads as 5, and the pair 1, 0 reads as 256.
    const Bytes eight = bytes({1, 2, 3, 4, 0, 5, 6, 7, 8, 9, 1, 0});  // 2 entries
    // At depth 16 the samples are two bytes wide as well, so five 16-bit values make one 10-byte
    // entry.
    const Bytes sixteen = cat({be16(0x1111), be16(0x2222), be16(0x3333), be16(0x4444), be16(9)});
    // Session::read returns true when the read ends in an error, so ASSERT_FALSE means success
    // here. Warnings do not count as errors.
    ASSERT_FALSE(s.read(header(2)
                            .chunk("sPLT", splt("first", 8, eight))
                            .chunk("sPLT", splt("second", 16, sixteen))))
        << s.last_error();
    ASSERT_TRUE(s.valid(DALK_VALID_sPLT));
    // These counts are asserted rather than expected because the lines below index the arrays and
    // would read past the end if a palette or entry were absent.
    ASSERT_EQ(s.info->splt_count, 2);
    const dalk_splt_palette &a = s.info->splt_palettes[0];
    EXPECT_STREQ(a.name, "first");
    EXPECT_EQ(a.depth, 8);
    ASSERT_EQ(a.entry_count, 2);
    EXPECT_EQ(a.entries[0].red, 1);
    EXPECT_EQ(a.entries[0].alpha, 4);
    EXPECT_EQ(a.entries[0].frequency, 5);
    // 0x0100 fixes the byte order: the bytes 1, 0 read the other way round would give 1.
    EXPECT_EQ(a.entries[1].frequency, 0x0100);
    const dalk_splt_palette &b = s.info->splt_palettes[1];
    EXPECT_STREQ(b.name, "second");
    ASSERT_EQ(b.entry_count, 1);
    EXPECT_EQ(b.entries[0].green, 0x2222);
    EXPECT_EQ(b.entries[0].alpha, 0x4444);
    EXPECT_EQ(b.entries[0].frequency, 9);
}

TEST(ChunkReadersSPLT, Rules) {
    // The bytes after the depth must be a whole number of entries. Twelve bytes are refused at
    // depth 16, where an entry is 10 bytes, but make two 6-byte entries at depth 8. Seven bytes do
    // not divide by 6.
    const struct {
        Bytes data;
        Strings warnings;
        int entries;  // -1: not stored
    } cases[] = {
        {text("no terminator"), {"malformed sPLT chunk"}, -1},
        {cat({text("name"), bytes({0})}), {"sPLT chunk has bad length"}, -1},  // no depth
        {splt("p", 16, Bytes(12, 0)), {"sPLT chunk has bad length"}, -1},
        {splt("p", 8, Bytes(12, 0)), {}, 2},
        {splt("p", 8, Bytes(7, 0)), {"sPLT chunk has bad length"}, -1},
        // A name and a depth but no entries: kept as an empty palette.
        {splt("empty", 8, {}), {}, 0},
        // Any depth but 8 takes 10-byte entries.
        {splt("p", 3, Bytes(10, 0)), {}, 1},
    };
    for (const auto &c : cases) {
        Session s;
        // The pHYs behind the tested chunk has a valid nine-byte body. It can be stored if the
        // sPLT reader consumed exactly its own chunk, whether or not it kept the palette.
        ASSERT_FALSE(s.read(header(2).chunk("sPLT", c.data).chunk("pHYs", Bytes(9, 1))))
            << s.last_error();
        // Comparing the whole list also catches an extra warning, and for the stored cases it
        // demands that there are none.
        EXPECT_EQ(s.rep.warnings, c.warnings);
        EXPECT_TRUE(s.valid(DALK_VALID_pHYs));
        if (c.entries < 0) {
            EXPECT_FALSE(s.valid(DALK_VALID_sPLT));
        } else {
            ASSERT_TRUE(s.valid(DALK_VALID_sPLT));
            EXPECT_EQ(s.info->splt_palettes[0].entry_count, c.entries);
        }
    }
    {
        Session s;
        // An empty IDAT is enough to count as image data. The palette here is one the table above
        // accepts, so its position alone causes the refusal.
        ASSERT_FALSE(s.read(header(2).chunk("IDAT", {}).chunk("sPLT", splt("p", 8, {}))));
        EXPECT_EQ(s.rep.warnings, Strings{"Invalid sPLT after IDAT"});
        EXPECT_FALSE(s.valid(DALK_VALID_sPLT));
    }
    // Without an IHDR the chunk is an error that ends the read, not a warning that skips the
    // chunk.
    Session s;
    EXPECT_TRUE(s.read(ChunkBuilder().chunk("sPLT", splt("p", 8, {}))));
    EXPECT_EQ(s.last_error(), "Missing IHDR before sPLT");
}

TEST(ChunkReadersTIME, ValuesAndPlacement) {
    // Seven bytes: a big-endian year, then month, day, hour, minute and second. 2004 is stored as
    // 7, 212.
    const Bytes t = cat({be16(2004), bytes({12, 3, 23, 59, 60})});
    {
        Session s;
        ASSERT_FALSE(s.read(header(0).chunk("tIME", t))) << s.last_error();
        ASSERT_TRUE(s.valid(DALK_VALID_tIME));
        EXPECT_EQ(s.info->mod_time.year, 2004);
        EXPECT_EQ(s.info->mod_time.month, 12);
        EXPECT_EQ(s.info->mod_time.day, 3);
        EXPECT_EQ(s.info->mod_time.hour, 23);
        EXPECT_EQ(s.info->mod_time.minute, 59);
        EXPECT_EQ(s.info->mod_time.second, 60);  // no range checks
        // The counterpart of the next block: with no IDAT before it, tIME must leave this mode bit
        // clear.
        EXPECT_FALSE(s.ctx->mode & DALK_MODE_AFTER_IDAT);
    }
    {
        // Accepted after the image data, which it marks as ended.
        Session s;
        ASSERT_FALSE(s.read(header(0).chunk("IDAT", {}).chunk("tIME", t)));
        EXPECT_TRUE(s.valid(DALK_VALID_tIME));
        EXPECT_TRUE(s.ctx->mode & DALK_MODE_AFTER_IDAT);
    }
    // The repeated tIME has the correct length of seven bytes, so its warning comes from the
    // repeat and not from the size.
    const struct {
        ChunkBuilder stream;
        Strings warnings;
    } cases[] = {
        {header(0).chunk("tIME", Bytes(6, 0)), {"Incorrect tIME chunk length"}},
        {header(0).chunk("tIME", t).chunk("tIME", Bytes(7, 1)), {"Duplicate tIME chunk"}},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(c.stream)) << s.last_error();
        EXPECT_EQ(s.rep.warnings, c.warnings);
    }
    Session s;
    // The wording differs from the "Missing IHDR before" message that sPLT and the text chunks
    // give in the same situation.
    EXPECT_TRUE(s.read(ChunkBuilder().chunk("tIME", t)));
    EXPECT_EQ(s.last_error(), "Out of place tIME chunk");
}

TEST(ChunkReadersText, TEXtKeywordAndText) {
    // The last row holds a second NUL inside the text. The stored text stops there, so its length
    // is 1 and not the 3 bytes that follow the keyword's NUL.
    const struct {
        Bytes data;
        const char *key;
        const char *text;
    } cases[] = {
        {text(lit("Title\0A tiny image")), "Title", "A tiny image"},
        {text("no separator"), "no separator", ""},  // all keyword
        {text(lit("Key\0")), "Key", ""},
        {text(lit("\0text only")), "", "text only"},  // keywords are not validated
        {text(lit("K\0a\0b")), "K", "a"},
    };
    Session s;
    ChunkBuilder b = header(0);
    // chunk() appends to the builder in place, so all rows end up in one stream and record i must
    // match row i.
    for (const auto &c : cases) b.chunk("tEXt", c.data);
    ASSERT_FALSE(s.read(b)) << s.last_error();
    // The number of rows is written out here and in the loop below; adding a row means changing
    // both.
    ASSERT_EQ(s.info->text_count, 5);
    for (int i = 0; i < 5; ++i) {
        const dalk_text_record &r = s.info->text[i];
        EXPECT_EQ(r.compression, DALK_TEXT_NONE);
        EXPECT_STREQ(r.key, cases[i].key);
        EXPECT_STREQ(r.text, cases[i].text);
        EXPECT_EQ(r.text_length, std::strlen(cases[i].text));
    }
    EXPECT_TRUE(s.rep.warnings.empty());
}

Bytes ztxt(const std::string &key, int method, const std::string &body) {
    // The body is deflated whatever method byte is given. That lets a case pair an unknown method
    // with data that still inflates.
    return cat({text(key), bytes({0, method}), dalk_test::zlib_compress(text(body))});
}

TEST(ChunkReadersText, ZTXtInflates) {
    const std::string big(20000, 'x');  // more than one compression buffer
    Session s;
    ASSERT_FALSE(s.read(header(0)
                            .chunk("zTXt", ztxt("Comment", 0, "compressed words"))
                            .chunk("zTXt", ztxt("Big", 0, big))))
        << s.last_error();
    ASSERT_EQ(s.info->text_count, 2);
    EXPECT_EQ(s.info->text[0].compression, DALK_TEXT_ZTXT);
    EXPECT_STREQ(s.info->text[0].key, "Comment");
    EXPECT_STREQ(s.info->text[0].text, "compressed words");
    // The length is that of the inflated text, not of the compressed bytes in the chunk.
    EXPECT_EQ(s.info->text[1].text_length, big.size());
    // Building the string from a char pointer stops at the first NUL, so equality also shows that
    // a terminator follows the last of the 20000 characters.
    EXPECT_EQ(std::string(s.info->text[1].text), big);
    EXPECT_TRUE(s.rep.warnings.empty());
}

TEST(ChunkReadersText, ZTXtOddCases) {
    Bytes corrupt = ztxt("Bad", 0, "some text to spoil");
    // "Bad" fills bytes 0 to 2, its NUL is byte 3, the method byte 4, and the zlib stream starts
    // at 5. Bytes 6 and 7 are therefore the second zlib header byte and the first byte of deflate
    // data.
    corrupt[6] ^= 0xFF;
    corrupt[7] ^= 0xFF;
    const struct {
        Bytes data;
        const char *key;
        const char *text;
        int compression;
        // A null pointer means the row does not fix the first warning; the damaged row is checked
        // by its last warning instead.
        const char *first_warning;
    } cases[] = {
        {text("NoSeparator"), "NoSeparator", "", DALK_TEXT_NONE, "Zero length zTXt chunk"},
        // The keyword's NUL is the last byte: no compression byte either.
        {text(lit("Key\0")), "Key", "", DALK_TEXT_NONE, "Zero length zTXt chunk"},
        {ztxt("Method", 1, "inflated anyway"), "Method", "inflated anyway", DALK_TEXT_ZTXT,
         "Unknown compression type in zTXt chunk"},
        // Damaged data keeps the keyword with an empty text.
        {corrupt, "Bad", "", DALK_TEXT_NONE, nullptr},
        // Nothing compressed after the method byte.
        {text(lit("Short\0\0")), "Short", "", DALK_TEXT_NONE,
         "Incomplete compressed datastream in zTXt chunk"},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(header(0).chunk("zTXt", c.data).chunk("pHYs", Bytes(9, 1))))
            << s.last_error();
        EXPECT_TRUE(s.valid(DALK_VALID_pHYs));
        // Even the worst of these chunks must leave one record, so the keyword survives when the
        // text cannot be recovered.
        ASSERT_EQ(s.info->text_count, 1) << c.key;
        EXPECT_STREQ(s.info->text[0].key, c.key);
        EXPECT_STREQ(s.info->text[0].text, c.text);
        EXPECT_EQ(s.info->text[0].compression, c.compression);
        // Each row expects at least one warning, and the calls to [0] and back() below need a list
        // that is not empty.
        ASSERT_FALSE(s.rep.warnings.empty());
        if (c.first_warning != nullptr) {
            EXPECT_EQ(s.rep.warnings[0], c.first_warning);
        }
        // With no separator there is no method byte to read, and the second warning reports the
        // method as -1.
        if (std::string(c.key) == "NoSeparator") {
            EXPECT_EQ(s.rep.warnings,
                      (Strings{"Zero length zTXt chunk", "Unknown zTXt compression type -1"}));
        }
        if (std::string(c.key) == "Bad") {
            EXPECT_EQ(s.rep.warnings.back(), "Data error in compressed datastream in zTXt chunk");
        }
    }
}

TEST(ChunkReadersText, PlacementRules) {
    for (const char *type : {"tEXt", "zTXt"}) {
        // Each type needs a body that its own reader accepts, so that position is the one thing
        // tested.
        const Bytes body = std::string(type) == "tEXt" ? text(lit("k\0v")) : ztxt("k", 0, "v");
        {
            Session s;
            // Text after the image data is stored without being refused, and like tIME it sets the
            // mode bit that marks the image data as ended.
            ASSERT_FALSE(s.read(header(0).chunk("IDAT", {}).chunk(type, body))) << s.last_error();
            EXPECT_EQ(s.info->text_count, 1);
            EXPECT_TRUE(s.ctx->mode & DALK_MODE_AFTER_IDAT);
        }
        Session s;
        EXPECT_TRUE(s.read(ChunkBuilder().chunk(type, body)));
        EXPECT_EQ(s.last_error(), std::string("Missing IHDR before ") + type);
    }
}

}  // namespace
}  // namespace chunk_test
