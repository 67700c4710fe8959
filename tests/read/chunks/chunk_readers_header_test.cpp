// The header and palette readers: values, context copies, order and length
// rules.
#include "chunk_readers_fixture.hpp"

namespace chunk_test {
namespace {

TEST(ChunkReadersIHDR, StoresHeaderAndContextGeometry) {
    struct Case {
        uint32_t width;
        uint8_t depth, color_type, interlace;
        uint8_t channels, pixel_depth;
        uint32_t rowbytes;
    };
    // The pixel depth is channels times bit depth, and a row is rounded up to whole bytes: 33
    // pixels of 1 bit take 5 bytes, 5 pixels of 4 bits are 20 bits and take 3, and 7 pixels of 64
    // bits take 56.
    const Case cases[] = {
        {33, 1, 0, 0, 1, 1, 5}, {7, 16, 6, 1, 4, 64, 56}, {5, 4, 3, 0, 1, 4, 3},
        {3, 8, 2, 0, 3, 24, 9}, {9, 16, 4, 1, 2, 32, 36},
    };
    for (const Case &c : cases) {
        Session s;
        ChunkBuilder b;
        b.ihdr(c.width, 2, c.depth, c.color_type, c.interlace);
        ASSERT_FALSE(s.read(b)) << s.last_error();
        EXPECT_EQ(s.ctx->geom.width, c.width);
        EXPECT_EQ(s.ctx->geom.height, 2u);
        EXPECT_EQ(s.ctx->geom.bit_depth, c.depth);
        EXPECT_EQ(s.ctx->geom.color_type, c.color_type);
        EXPECT_EQ(s.ctx->geom.interlaced, c.interlace);
        EXPECT_EQ(s.ctx->geom.channels, c.channels);
        EXPECT_EQ(s.ctx->geom.pixel_depth, c.pixel_depth);
        EXPECT_EQ(s.ctx->geom.rowbytes, c.rowbytes);
        EXPECT_TRUE(s.ctx->mode & DALK_MODE_HAVE_IHDR);
        EXPECT_EQ(s.info->width, c.width);
        EXPECT_EQ(s.info->color_type, c.color_type);
        EXPECT_EQ(s.info->rowbytes, c.rowbytes);
    }
}

TEST(ChunkReadersIHDR, Refusals) {
    // Both bodies have the full 13 bytes, so the length check passes and the values are what is
    // refused: a width of 2^31, one above the largest allowed, and a bit depth of 3.
    Bytes wide = cat({be32(0x80000000u), be32(1), bytes({8, 0, 0, 0, 0})});
    Bytes bad_depth = cat({be32(1), be32(1), bytes({3, 0, 0, 0, 0})});
    // Each row ends in an error, not a warning. Lengths 12 and 14 sit on either side of the
    // required 13, and the last row pairs a depth and a colour type that are each legal alone but
    // not together.
    const struct {
        ChunkBuilder stream;
        const char *error;
    } cases[] = {
        {ChunkBuilder().ihdr(1, 1, 8, 0).ihdr(1, 1, 8, 0), "Out of place IHDR"},
        {ChunkBuilder().chunk("IHDR", Bytes(12, 1)), "Invalid IHDR chunk"},
        {ChunkBuilder().chunk("IHDR", Bytes(14, 1)), "Invalid IHDR chunk"},
        // Range first: no value check runs on a width above 2^31 - 1.
        {ChunkBuilder().chunk("IHDR", wide), "PNG unsigned integer out of range.\n"},
        {ChunkBuilder().chunk("IHDR", bad_depth), "Invalid bit depth in IHDR"},
        {ChunkBuilder().ihdr(1000001, 1, 8, 0), "image size exceeds user limits in IHDR"},
        {ChunkBuilder().ihdr(1, 1, 16, 3), "Invalid color type/bit depth combination in IHDR"},
    };
    for (const auto &c : cases) {
        Session s;
        EXPECT_TRUE(s.read(c.stream));
        EXPECT_EQ(s.last_error(), c.error);
    }
}

// Without a record the header is still checked (the context's copies drive
// the rows) and copied into the context.
TEST(ChunkReadersIHDR, NullRecordStillValidates) {
    {
        Session s;
        EXPECT_TRUE(s.read(ChunkBuilder().ihdr(4, 4, 3, 0).bytes(), nullptr));
        EXPECT_EQ(s.last_error(), "Invalid bit depth in IHDR");
    }
    Session s;
    // Four RGBA pixels of 8 bits make a 16-byte row, worked out for the context although there is
    // no record to fill.
    ASSERT_FALSE(s.read(ChunkBuilder().ihdr(4, 3, 8, 6).bytes(), nullptr));
    EXPECT_EQ(s.ctx->geom.width, 4u);
    EXPECT_EQ(s.ctx->geom.rowbytes, 16u);
    // The session's own record was not the target, so it must stay untouched.
    EXPECT_EQ(s.info->width, 0u);
}

// With raised limits a row of 2^31 - 1 pixels at 64 bits does not fit 32
// bits: the context records 0, never a wrapped size.
TEST(ChunkReadersIHDR, RowSizeTooLargeForThirtyTwoBitsIsZero) {
    Session s;
    // The limits must be raised before the read; under the default ones a width of 1000001 is
    // already refused.
    dalk_set_user_limits(s.ctx, 0x7fffffff, 0x7fffffff);
    // The row would need 2147483647 * 8 = 17179869176 bytes, more than 32 bits hold. That brings a
    // warning and a row size of 0, and the header itself is still accepted.
    ASSERT_FALSE(s.read(ChunkBuilder().ihdr(0x7fffffff, 1, 16, 6))) << s.last_error();
    EXPECT_EQ(s.ctx->geom.rowbytes, 0u);
    EXPECT_TRUE(s.rep.has_warning("Width is too large for libdalk to process pixels"));
    Session t;
    dalk_set_user_limits(t.ctx, 0x7fffffff, 0x7fffffff);
    ASSERT_FALSE(t.read(ChunkBuilder().ihdr(0x7fffffff, 1, 1, 0))) << t.last_error();
    // The same width at 1 bit per pixel fits: 2^31 - 1 bits round up to 2^28 bytes.
    EXPECT_EQ(t.ctx->geom.rowbytes, 0x10000000u);
}

TEST(ChunkReadersPLTE, StoresPaletteInRecordAndContext) {
    Session s;
    ASSERT_FALSE(s.read(header(3).chunk("PLTE", bytes({1, 2, 3, 4, 5, 6})))) << s.last_error();
    ASSERT_TRUE(s.valid(DALK_VALID_PLTE));
    EXPECT_EQ(s.info->palette_count, 2);
    EXPECT_EQ(s.ctx->xf.palette_count, 2);
    // Compares pointers: the context shares the record's palette array and has no copy of its own,
    // so the two must be kept in step when the palette is replaced or freed.
    EXPECT_EQ(s.ctx->xf.palette, s.info->palette);
    EXPECT_EQ(s.info->palette[1].red, 4);
    EXPECT_EQ(s.info->palette[1].blue, 6);
    EXPECT_TRUE(s.ctx->mode & DALK_MODE_HAVE_PLTE);
    EXPECT_TRUE(s.rep.warnings.empty());
}

TEST(ChunkReadersPLTE, LengthAndPlacementRules) {
    // Follows each PLTE in the table. If the reader left bytes behind or took too many, this chunk
    // would not be found and its valid bit would stay clear.
    const Bytes tail = ChunkBuilder().chunk("pHYs", cat({be32(7), be32(9), bytes({1})})).bytes();
    // A palette is at most 256 entries of 3 bytes, or 768. 769 and 4 are no multiple of 3; 771 is
    // one, but makes 257 entries. A bad length is an error only for a palette image, which cannot
    // do without it. For gray types the chunk is ignored whatever its length, so 769 bytes give
    // the grayscale warning there.
    const struct {
        uint8_t color_type;
        Bytes plte;
        const char *warning;  // nullptr: stored; "": error
        const char *error;
        int stored_count;
    } cases[] = {
        {2, {}, nullptr, nullptr, 0},  // an empty palette for RGB, silently
        {2, Bytes(769, 0), "Invalid palette chunk", nullptr, -1},
        {6, Bytes(4, 0), "Invalid palette chunk", nullptr, -1},
        {2, Bytes(771, 0), "Invalid palette chunk", nullptr, -1},
        {3, Bytes(769, 0), "", "Invalid palette chunk", -1},
        {3, Bytes(768, 7), nullptr, nullptr, 256},
        {0, Bytes(6, 0), "Ignoring PLTE chunk in grayscale PNG", nullptr, -1},
        {4, Bytes(769, 0), "Ignoring PLTE chunk in grayscale PNG", nullptr, -1},
    };
    for (const auto &c : cases) {
        Session s;
        Bytes stream = cat({header(c.color_type).chunk("PLTE", c.plte).bytes(), tail});
        const bool raised = s.read(stream, s.info);
        // An error ends the read at once, so the chunk after PLTE is never reached and the checks
        // below do not apply.
        if (c.error != nullptr) {
            EXPECT_TRUE(raised);
            EXPECT_EQ(s.last_error(), c.error);
            continue;
        }
        ASSERT_FALSE(raised) << s.last_error();
        EXPECT_TRUE(s.ctx->mode & DALK_MODE_HAVE_PLTE);  // seen even when ignored
        if (c.warning == nullptr) {
            EXPECT_TRUE(s.rep.warnings.empty()) << s.last_warning();
            EXPECT_TRUE(s.valid(DALK_VALID_PLTE));
            EXPECT_EQ(s.info->palette_count, c.stored_count);
        } else {
            EXPECT_EQ(s.rep.warnings, std::vector<std::string>{c.warning});
            EXPECT_FALSE(s.valid(DALK_VALID_PLTE));
        }
        EXPECT_TRUE(s.valid(DALK_VALID_pHYs)) << "stream out of step after PLTE";
    }
}

// A missing IHDR and a second PLTE are errors, while a palette after the image data of an RGB file
// is only warned about and dropped.
TEST(ChunkReadersPLTE, OrderRules) {
    {
        Session s;
        EXPECT_TRUE(s.read(ChunkBuilder().chunk("PLTE", Bytes(3, 0))));
        EXPECT_EQ(s.last_error(), "Missing IHDR before PLTE");
    }
    {
        Session s;
        EXPECT_TRUE(s.read(palette_header(2).chunk("PLTE", Bytes(6, 0))));
        EXPECT_EQ(s.last_error(), "Duplicate PLTE chunk");
    }
    {
        // An RGB image's ignored palette still makes a second one a duplicate.
        Session s;
        // Colour type 0 is grayscale, so the first palette is not stored; what makes the second a
        // duplicate is the PLTE mode flag, which is set even for an ignored palette.
        EXPECT_TRUE(s.read(header(0).chunk("PLTE", Bytes(3, 0)).chunk("PLTE", Bytes(3, 0))));
        EXPECT_EQ(s.last_error(), "Duplicate PLTE chunk");
    }
    {
        Session s;
        ASSERT_FALSE(s.read(header(2).chunk("IDAT", {}).chunk("PLTE", Bytes(3, 0))))
            << s.last_error();
        EXPECT_EQ(s.rep.warnings, std::vector<std::string>{"Invalid PLTE after IDAT"});
        EXPECT_FALSE(s.valid(DALK_VALID_PLTE));
    }
}

// A palette read after tRNS cuts both alpha counts down to its entries.
TEST(ChunkReadersPLTE, TruncatesEarlierTransparency) {
    Session s;
    // tRNS before PLTE of a palette image: only one record path allows it,
    // a palette the caller set before reading (here: 4 entries).
    dalk_palette_entry four[4] = {};
    dalk_set_PLTE(s.ctx, s.info, four, 4);
    // Stands in for reading an IHDR: without this flag the read below would stop with "Missing
    // IHDR before PLTE". Colour type 3 makes it a palette image.
    s.ctx->mode = DALK_MODE_HAVE_IHDR;
    s.ctx->geom.color_type = 3;
    const uint8_t alpha[4] = {1, 2, 3, 4};
    dalk_set_tRNS(s.ctx, s.info, alpha, 4, nullptr);
    // Sets the context's alpha count to 4 as well, so that both counts start above the size of the
    // palette to come.
    s.ctx->xf.trans_count = 4;
    dalk_set_invalid(s.ctx, s.info, DALK_VALID_PLTE);
    // Six bytes make two entries, so both counts fall from 4 to 2, with one warning for the
    // context's and one for the record's.
    ASSERT_FALSE(s.read(ChunkBuilder().chunk("PLTE", Bytes(6, 9)))) << s.last_error();
    EXPECT_EQ(s.rep.warnings,
              (std::vector<std::string>{"Truncating incorrect tRNS chunk length",
                                        "Truncating incorrect info tRNS chunk length"}));
    EXPECT_EQ(s.ctx->xf.trans_count, 2);
    EXPECT_EQ(s.info->trans_count, 2);
}

}  // namespace
}  // namespace chunk_test
