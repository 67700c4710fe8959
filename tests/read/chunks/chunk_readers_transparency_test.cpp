// The palette-related readers: tRNS, bKGD, hIST, including a palette image
// whose PLTE went down the unknown-chunk path and so has no palette.
#include "chunk_readers_fixture.hpp"

namespace chunk_test {
namespace {

using Strings = std::vector<std::string>;

// Session::read gives true when the read ended in an error, so each block asserts false and then
// looks at the results. Values are checked in the info record and in the context's xf copy,
// because the two must agree.
TEST(ChunkReadersTRNS, ByColourType) {
    {
        Session s;
        // The two bytes of 0x1234 differ, so a swapped byte order would show, and with 16-bit
        // samples it is a value a pixel can have.
        ASSERT_FALSE(s.read(header(0, 16).chunk("tRNS", be16(0x1234)))) << s.last_error();
        ASSERT_TRUE(s.valid(DALK_VALID_tRNS));
        EXPECT_EQ(s.info->trans_color.gray, 0x1234);
        // The count is 1 for a single transparent colour, whereas for a palette image it is the
        // number of alpha bytes.
        EXPECT_EQ(s.info->trans_count, 1);
        EXPECT_EQ(s.ctx->xf.trans_count, 1);
        EXPECT_EQ(s.ctx->xf.transparent_value.gray, 0x1234);
    }
    {
        Session s;
        // Three samples of two bytes each. Blue is 0x300, which a reader keeping the low byte
        // alone would store as 0.
        ASSERT_FALSE(s.read(header(2).chunk("tRNS", cat({be16(1), be16(2), be16(0x300)}))));
        EXPECT_EQ(s.info->trans_color.red, 1);
        EXPECT_EQ(s.info->trans_color.blue, 0x300);
        EXPECT_EQ(s.ctx->xf.transparent_value.green, 2);
    }
    {
        Session s;
        // Two alpha bytes for three palette entries are accepted: the chunk may be shorter than
        // the palette, and the count stays 2 instead of being raised to 3.
        ASSERT_FALSE(s.read(palette_header(3).chunk("tRNS", bytes({10, 20}))));
        ASSERT_TRUE(s.valid(DALK_VALID_tRNS));
        EXPECT_EQ(s.info->trans_count, 2);
        EXPECT_EQ(s.ctx->xf.trans_count, 2);
        ASSERT_NE(s.info->trans, nullptr);
        // The pointers are compared, not the contents: the context uses the very table the info
        // record holds, so that table has to stay alive for as long as the context may read it.
        EXPECT_EQ(s.ctx->xf.palette_alpha, s.info->trans);
        EXPECT_EQ(s.info->trans[1], 20);
        EXPECT_TRUE(s.rep.warnings.empty());
    }
}

TEST(ChunkReadersTRNS, Refusals) {
    // The length rows give 6 bytes for grey, 2 for RGB and 3 alphas for a palette of 2. Colour
    // type 3 without PLTE warns twice, since the reader goes on to the length check, where one
    // alpha is more than the zero entries present.
    const struct {
        ChunkBuilder stream;
        Strings warnings;
    } cases[] = {
        {header(0).chunk("tRNS", Bytes(6, 0)), {"Incorrect tRNS chunk length"}},
        {header(2).chunk("tRNS", Bytes(2, 0)), {"Incorrect tRNS chunk length"}},
        {palette_header(2).chunk("tRNS", Bytes(3, 0)), {"Incorrect tRNS chunk length"}},
        {palette_header(2).chunk("tRNS", {}), {"Zero length tRNS chunk"}},
        {header(3).chunk("tRNS", {1}), {"Missing PLTE before tRNS", "Incorrect tRNS chunk length"}},
        {header(4).chunk("tRNS", Bytes(2, 0)), {"tRNS chunk not allowed with alpha channel"}},
        {header(6).chunk("tRNS", Bytes(6, 0)), {"tRNS chunk not allowed with alpha channel"}},
        {header(0).chunk("tRNS", Bytes(2, 0)).chunk("tRNS", Bytes(2, 0)), {"Duplicate tRNS chunk"}},
        {header(0).chunk("IDAT", {}).chunk("tRNS", Bytes(2, 0)), {"Invalid tRNS after IDAT"}},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(c.stream)) << s.last_error();
        // The whole list is compared in order, so an extra or repeated warning fails the case too.
        EXPECT_EQ(s.rep.warnings, c.warnings);
    }
}

// A rejected chunk changes nothing, the context's copies included: an alpha
// count without an alpha table behind it would be read through.
TEST(ChunkReadersTRNS, RejectedCrcLeavesContextAlone) {
    Session s;
    // The CRC follows the data in the stream, so the two alpha bytes have already gone by when the
    // mismatch is found. Anything stored for good before that check would still be there
    // afterwards.
    ASSERT_FALSE(s.read(palette_header(3).chunk_bad_crc("tRNS", bytes({1, 2}))));
    EXPECT_EQ(s.rep.warnings, Strings{"tRNS: CRC error"});
    EXPECT_FALSE(s.valid(DALK_VALID_tRNS));
    EXPECT_EQ(s.ctx->xf.trans_count, 0);
    EXPECT_EQ(s.ctx->xf.palette_alpha, nullptr);
}

TEST(ChunkReadersBKGD, ByColourType) {
    {
        Session s;
        // Index 2 is the last one valid for three entries; the refusals below try 3. The colour is
        // looked up in the palette as well, so red is filled in besides the index.
        ASSERT_FALSE(s.read(palette_header(3).chunk("bKGD", {2}))) << s.last_error();
        ASSERT_TRUE(s.valid(DALK_VALID_bKGD));
        EXPECT_EQ(s.info->background.index, 2);
        EXPECT_EQ(s.info->background.red, 20);  // entry 2 of the palette
        EXPECT_EQ(s.ctx->gamma.background.index, 2);
    }
    {
        Session s;
        // Grey with alpha carries one sample, which must also appear in the colour channels, so
        // that code working in RGB finds the same background.
        ASSERT_FALSE(s.read(header(4, 16).chunk("bKGD", be16(0xABCD))));
        EXPECT_EQ(s.info->background.gray, 0xABCD);
        EXPECT_EQ(s.info->background.red, 0xABCD);
        EXPECT_EQ(s.info->background.blue, 0xABCD);
    }
    {
        Session s;
        ASSERT_FALSE(s.read(header(6).chunk("bKGD", cat({be16(1), be16(2), be16(3)}))));
        EXPECT_EQ(s.info->background.red, 1);
        EXPECT_EQ(s.info->background.green, 2);
        EXPECT_EQ(s.info->background.blue, 3);
    }
}

TEST(ChunkReadersBKGD, Refusals) {
    // The length depends on the colour type: 1 byte for a palette, 2 for grey, 6 for RGB. Each
    // length row uses a size that would suit another type.
    const struct {
        ChunkBuilder stream;
        Strings warnings;
    } cases[] = {
        // An index equal to the entry count is out of range.
        {palette_header(3).chunk("bKGD", {3}), {"Incorrect bKGD chunk index value"}},
        {header(3).chunk("bKGD", {0}), {"Missing PLTE before bKGD"}},
        {palette_header(3).chunk("bKGD", {0, 0}), {"Incorrect bKGD chunk length"}},
        {header(0).chunk("bKGD", Bytes(6, 0)), {"Incorrect bKGD chunk length"}},
        {header(2).chunk("bKGD", Bytes(2, 0)), {"Incorrect bKGD chunk length"}},
        {header(0).chunk("bKGD", Bytes(2, 0)).chunk("bKGD", Bytes(2, 0)), {"Duplicate bKGD chunk"}},
        {header(0).chunk("IDAT", {}).chunk("bKGD", Bytes(2, 0)), {"Invalid bKGD after IDAT"}},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(c.stream)) << s.last_error();
        EXPECT_EQ(s.rep.warnings, c.warnings);
        // In the duplicate case the first chunk was good and its background stays valid, so the
        // bit has to be clear in the other cases alone.
        if (c.warnings.front() != "Duplicate bKGD chunk") {
            EXPECT_FALSE(s.valid(DALK_VALID_bKGD));
        }
    }
}

TEST(ChunkReadersHIST, StoresOneEntryPerPaletteEntry) {
    Session s;
    // Three entries need 6 bytes. 0xFFFF after a zero shows that a zero count does not end the
    // list and that an entry keeps all 16 bits.
    ASSERT_FALSE(s.read(palette_header(3).chunk("hIST", cat({be16(7), be16(0), be16(0xFFFF)}))))
        << s.last_error();
    ASSERT_TRUE(s.valid(DALK_VALID_hIST));
    EXPECT_EQ(s.info->hist[0], 7);
    EXPECT_EQ(s.info->hist[2], 0xFFFF);
}

TEST(ChunkReadersHIST, Refusals) {
    // Three entries make 6 the one right length: 5 cuts an entry in half and 8 would be a fourth.
    // The duplicate and late rows use a palette of one, for which 2 bytes are correct, so that
    // order alone is at fault.
    const struct {
        ChunkBuilder stream;
        Strings warnings;
    } cases[] = {
        {palette_header(3).chunk("hIST", Bytes(5, 0)), {"Incorrect hIST chunk length"}},
        {palette_header(3).chunk("hIST", Bytes(8, 0)), {"Incorrect hIST chunk length"}},
        {header(2).chunk("hIST", Bytes(2, 0)), {"Missing PLTE before hIST"}},
        {palette_header(1).chunk("hIST", Bytes(2, 0)).chunk("hIST", Bytes(2, 0)),
         {"Duplicate hIST chunk"}},
        {palette_header(1).chunk("IDAT", {}).chunk("hIST", Bytes(2, 0)),
         {"Invalid hIST after IDAT"}},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(c.stream)) << s.last_error();
        EXPECT_EQ(s.rep.warnings, c.warnings);
    }
}

TEST(ChunkReadersPalette, HeaderMustComeFirst) {
    for (const char *type : {"tRNS", "bKGD", "hIST"}) {
        Session s;
        // Here read gives true: a missing IHDR is an error that ends the read, not a warning that
        // drops the chunk.
        EXPECT_TRUE(s.read(ChunkBuilder().chunk(type, Bytes(2, 0))));
        EXPECT_EQ(s.last_error(), std::string("Missing IHDR before ") + type);
    }
}

// The keep list sends PLTE down the unknown path: the driver marks it seen,
// yet no palette exists. tRNS and hIST find none to match, bKGD keeps only
// its index, and nothing reads through the missing palette.
TEST(ChunkReadersPalette, PaletteTakenAsUnknownChunk) {
    Session s;
    // A name in the list takes five bytes, four letters and a zero, and the last argument counts
    // names, not bytes.
    const uint8_t plte[5] = {'P', 'L', 'T', 'E', 0};
    dalk_set_keep_unknown_chunks(s.ctx, DALK_KEEP_ALWAYS, plte, 1);
    ChunkBuilder b;
    // Read normally, the 6 bytes of PLTE would make two entries, and both the one-byte tRNS and
    // index 1 in bKGD would fit.
    b.signature()
        .ihdr(2, 1, 8, 3)
        .chunk("PLTE", Bytes(6, 9))
        .chunk("tRNS", {1})
        .chunk("bKGD", {1})
        .chunk("hIST", be16(1))
        .idat_rows({0, 0, 1})
        .iend();
    s.stream = b.bytes();
    s.src = MemSource(s.stream);
    dalk_set_read_fn(s.ctx, &s.src, MemSource::read);
    // The jump target must be set before dalk_read_info, since an error in it comes back here with
    // a nonzero value. FAIL then leaves the test before the half-read record is examined.
    if (setjmp(dalk_jmpbuf(s.ctx)) == 0) {
        dalk_read_info(s.ctx, s.info);
    } else {
        FAIL() << s.last_error();
    }
    EXPECT_EQ(s.ctx->xf.palette, nullptr);
    EXPECT_FALSE(s.valid(DALK_VALID_PLTE));
    EXPECT_FALSE(s.valid(DALK_VALID_tRNS));
    EXPECT_EQ(s.ctx->xf.trans_count, 0);
    EXPECT_FALSE(s.valid(DALK_VALID_hIST));
    ASSERT_TRUE(s.valid(DALK_VALID_bKGD));
    EXPECT_EQ(s.info->background.index, 1);
    EXPECT_TRUE(s.rep.has_warning("Incorrect tRNS chunk length"));
    EXPECT_TRUE(s.rep.has_warning("Incorrect hIST chunk length"));
}

}  // namespace
}  // namespace chunk_test
