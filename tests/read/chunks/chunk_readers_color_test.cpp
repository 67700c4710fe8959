// The colour-space readers: gAMA, sBIT, cHRM, sRGB, iCCP, and how gAMA,
// cHRM and sRGB interact.
#include "chunk_readers_fixture.hpp"

namespace chunk_test {
namespace {

using Strings = std::vector<std::string>;

// Packs the values in the order white, red, green, blue, x before y, each in units of 1/100000, so
// 64000 stands for 0.64. A whole cHRM body needs eight values (32 bytes); the count is not checked
// here.
Bytes chrm(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) dalk_test::put_be32(out, v);
    return out;
}

// The chromaticities of sRGB itself. Next to an sRGB chunk they raise no mismatch warning, and on
// their own they are a valid cHRM body, so tests about CRC or placement fail for no other reason.
const Bytes srgb_chrm = chrm({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});

TEST(ChunkReadersGamma, StoresBothFormsAndContextCopy) {
    Session s;
    ASSERT_FALSE(s.read(header(2).chunk("gAMA", be32(45455)))) << s.last_error();
    ASSERT_TRUE(s.valid(DALK_VALID_gAMA));
    // The chunk's integer is the gamma times 100000 and is kept unscaled here; the two float forms
    // below are that value divided by 100000.
    EXPECT_EQ(s.info->gamma_fixed, 45455);
    EXPECT_FLOAT_EQ(s.info->gamma, 0.45455f);
    EXPECT_FLOAT_EQ(s.ctx->gamma.file_gamma, 0.45455f);
    EXPECT_TRUE(s.rep.warnings.empty());
}

// Each row compares the whole warning list, so an extra warning fails too. A duplicate keeps the
// first value (50000, not 60000), and a gAMA after PLTE is warned about but still stored, while
// one after IDAT is dropped.
TEST(ChunkReadersGamma, Rules) {
    const struct {
        ChunkBuilder stream;
        Strings warnings;
        int32_t gamma_fixed;  // -1: not valid
    } cases[] = {
        {header(2).chunk("gAMA", be32(0)), {"Ignoring gAMA chunk with gamma=0"}, -1},
        {header(2).chunk("gAMA", Bytes(5, 1)), {"Incorrect gAMA chunk length"}, -1},
        {header(2).chunk("gAMA", be32(50000)).chunk("gAMA", be32(60000)),
         {"Duplicate gAMA chunk"},
         50000},
        {header(2).chunk("PLTE", {}).chunk("gAMA", be32(50000)),
         {"Out of place gAMA chunk"},
         50000},
        {header(2).chunk("IDAT", {}).chunk("gAMA", be32(50000)), {"Invalid gAMA after IDAT"}, -1},
        // A negative value ends as 0 through the fixed setter's warnings.
        {header(2).chunk("gAMA", be32(0x80000001u)),
         {"Setting negative gamma to zero", "Setting gamma=0"},
         0},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(c.stream)) << s.last_error();
        EXPECT_EQ(s.rep.warnings, c.warnings);
        // A gamma of 0 is not the same as no gamma: the 0x80000001 row is negative as a signed
        // 32-bit number and ends stored as 0 with its valid bit set, while a plain 0 in the chunk
        // is ignored and leaves the bit clear.
        if (c.gamma_fixed < 0) {
            EXPECT_FALSE(s.valid(DALK_VALID_gAMA));
        } else {
            EXPECT_TRUE(s.valid(DALK_VALID_gAMA));
            EXPECT_EQ(s.info->gamma_fixed, c.gamma_fixed);
        }
        // Holds for each row, stored or not: the context's copy must not carry a negative gamma
        // into later use.
        EXPECT_GE(s.ctx->gamma.file_gamma, 0.0f);
    }
    Session s;
    // With no IHDR before it the chunk is an error and not a warning, so read() returns true and
    // the message is in last_error().
    EXPECT_TRUE(s.read(ChunkBuilder().chunk("gAMA", be32(1))));
    EXPECT_EQ(s.last_error(), "Missing IHDR before gAMA");
}

// The sRGB chunk has already stored 45455. A later gAMA replaces it only from 45000 to 46000, both
// ends included: 45000 is stored, while 44999 is warned about and leaves 45455. The last row is
// -16 when taken as signed, and must not slip through as a close value.
TEST(ChunkReadersGamma, AfterSRGBOnlyCloseValuesReplace) {
    const struct {
        uint32_t gamma;
        int32_t stored;
        bool warned;
    } cases[] = {{45000, 45000, false},
                 {46000, 46000, false},
                 {44999, 45455, true},
                 {46001, 45455, true},
                 {0xFFFFFFF0u, 45455, true}};
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(header(2).chunk("sRGB", {0}).chunk("gAMA", be32(c.gamma))));
        EXPECT_EQ(s.info->gamma_fixed, c.stored) << c.gamma;
        EXPECT_EQ(s.rep.has_warning("Ignoring incorrect gAMA value when sRGB is also present"),
                  c.warned);
    }
}

// The expected length follows the colour type: three bytes for RGB and for palette images, four
// for RGBA, one for gray, two for gray with alpha. Gray images also get their gray value in red,
// green and blue, so {9, 3} becomes 9, 9, 9, 9 with alpha 3.
TEST(ChunkReadersSBIT, LengthByColourTypeAndChannelMapping) {
    const struct {
        uint8_t color_type, depth;
        Bytes data;
        bool stored;
        dalk_sig_bits bits;  // red, green, blue, gray, alpha
    } cases[] = {
        {2, 8, {5, 6, 7}, true, {5, 6, 7, 0, 0}},
        {3, 8, {5, 6, 7}, true, {5, 6, 7, 0, 0}},
        {6, 8, {1, 2, 3, 4}, true, {1, 2, 3, 0, 4}},
        {0, 8, {5}, true, {5, 5, 5, 5, 0}},
        {4, 16, {9, 3}, true, {9, 9, 9, 9, 3}},
        {2, 8, {1, 2, 3, 4}, false, {}},
        {4, 8, {1}, false, {}},
        {3, 8, {1}, false, {}},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(header(c.color_type, c.depth).chunk("sBIT", c.data))) << s.last_error();
        // A wrong length drops the chunk whole, whether it is too long (four bytes for RGB) or too
        // short (one byte for gray with alpha). The row's bits are not looked at then, hence the
        // empty initialisers.
        if (!c.stored) {
            EXPECT_EQ(s.rep.warnings, Strings{"Incorrect sBIT chunk length"});
            EXPECT_FALSE(s.valid(DALK_VALID_sBIT));
            continue;
        }
        ASSERT_TRUE(s.valid(DALK_VALID_sBIT));
        const dalk_sig_bits &got = s.info->sig_bit;
        EXPECT_EQ(got.red, c.bits.red);
        EXPECT_EQ(got.green, c.bits.green);
        EXPECT_EQ(got.blue, c.bits.blue);
        EXPECT_EQ(got.gray, c.bits.gray);
        EXPECT_EQ(got.alpha, c.bits.alpha);
        // The reader fills a second copy in the context, which has to agree with the record.
        EXPECT_EQ(s.ctx->xf.significant_bits.red, c.bits.red);
    }
}

TEST(ChunkReadersCHRM, StoresValidPointsAndRefusesInvalidOnes) {
    {
        Session s;
        // White x = 80000, y = 20000: the sum is exactly 100000 and passes.
        ASSERT_FALSE(s.read(header(2).chunk(
            "cHRM", chrm({80000, 20000, 64000, 33000, 30000, 60000, 15000, 6000}))));
        ASSERT_TRUE(s.valid(DALK_VALID_cHRM));
        EXPECT_EQ(s.info->white_x_fixed, 80000);
        EXPECT_EQ(s.info->blue_y_fixed, 6000);
        EXPECT_FLOAT_EQ(s.info->red_x, 0.64f);
        EXPECT_TRUE(s.rep.warnings.empty());
    }
    // Each of the first four rows spoils one point. White x is 80001 with y 10000, so the sum is
    // fine and x alone is over its limit of 80000; red is 64000 + 36001 = 100001, one over the
    // allowed sum. The last body is one byte short of 32.
    const struct {
        Bytes data;
        const char *warning;
    } bad[] = {
        {chrm({80001, 10000, 64000, 33000, 30000, 60000, 15000, 6000}), "Invalid cHRM white point"},
        {chrm({31270, 32900, 64000, 36001, 30000, 60000, 15000, 6000}), "Invalid cHRM red point"},
        {chrm({31270, 32900, 64000, 33000, 30000, 80001, 15000, 6000}), "Invalid cHRM green point"},
        {chrm({31270, 32900, 64000, 33000, 30000, 60000, 0xFFFFFFFFu, 6000}),
         "Invalid cHRM blue point"},
        {Bytes(31, 0), "Incorrect cHRM chunk length"},
    };
    for (const auto &c : bad) {
        Session s;
        // The pHYs after it shows the rest of the chunk was consumed exactly.
        ASSERT_FALSE(s.read(header(2).chunk("cHRM", c.data).chunk("pHYs", Bytes(9, 1))));
        // One bad point refuses the whole chunk: a single warning, and no valid bit even though
        // the other three points are good.
        EXPECT_EQ(s.rep.warnings, Strings{c.warning});
        EXPECT_FALSE(s.valid(DALK_VALID_cHRM));
        EXPECT_TRUE(s.valid(DALK_VALID_pHYs));
    }
}

// Values are stored only from a chunk whose CRC was accepted.
TEST(ChunkReadersCHRM, RejectedCrcStoresNothing) {
    Session s;
    // The body is one that would be stored with a good CRC, so only the CRC can keep it out. Under
    // the default policy this is a warning and reading goes on, hence ASSERT_FALSE.
    ASSERT_FALSE(s.read(header(2).chunk_bad_crc("cHRM", srgb_chrm)));
    EXPECT_EQ(s.rep.warnings, Strings{"cHRM: CRC error"});
    EXPECT_FALSE(s.valid(DALK_VALID_cHRM));
}

// All the rows must end in the same state, the one sRGB dictates, and differ only in their
// warnings. A gamma of 50000 is replaced with a warning; 45500 is near enough to 45455 to be
// replaced silently.
TEST(ChunkReadersSRGB, InteractionWithGammaAndChromaticities) {
    // Equal to srgb_chrm but for blue y, which is 1001 above the 6000 of sRGB; that one value is
    // what brings the mismatch warning.
    const Bytes off_chrm = chrm({31270, 32900, 64000, 33000, 30000, 60000, 15000, 7001});
    const struct {
        ChunkBuilder stream;
        Strings warnings;
    } cases[] = {
        // gAMA then sRGB: sRGB values replace in every case.
        {header(2).chunk("gAMA", be32(50000)).chunk("sRGB", {1}),
         {"Ignoring incorrect gAMA value when sRGB is also present"}},
        {header(2).chunk("gAMA", be32(45500)).chunk("sRGB", {1}), {}},
        {header(2).chunk("cHRM", off_chrm).chunk("sRGB", {1}),
         {"Ignoring incorrect cHRM value when sRGB is also present"}},
        // sRGB then cHRM: never stored, warned only when far off.
        {header(2).chunk("sRGB", {1}).chunk("cHRM", off_chrm),
         {"Ignoring incorrect cHRM value when sRGB is also present"}},
        {header(2).chunk("sRGB", {1}).chunk("cHRM", srgb_chrm), {}},
        {header(2).chunk("sRGB", {1}).chunk("sRGB", {2}), {"Duplicate sRGB chunk"}},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(c.stream)) << s.last_error();
        EXPECT_EQ(s.rep.warnings, c.warnings);
        // valid() wants every bit it is given. An sRGB chunk sets the gamma and chromaticity bits
        // as well, so this holds even in the last row, whose stream has neither gAMA nor cHRM.
        ASSERT_TRUE(s.valid(DALK_VALID_sRGB | DALK_VALID_gAMA | DALK_VALID_cHRM));
        // In the duplicate row the second chunk carries intent 2, so a 1 here shows that the first
        // one was kept.
        EXPECT_EQ(s.info->srgb_intent, 1);
        EXPECT_EQ(s.info->gamma_fixed, 45455);
        EXPECT_EQ(s.info->blue_y_fixed, 6000);
    }
}

TEST(ChunkReadersSRGB, UnknownIntentLeavesEarlierValues) {
    Session s;
    // The defined intents are 0 to 3. Intent 4 is refused before sRGB's own gamma is applied, so
    // the 50000 from gAMA stays.
    ASSERT_FALSE(s.read(header(2).chunk("gAMA", be32(50000)).chunk("sRGB", {4})));
    EXPECT_EQ(s.rep.warnings, Strings{"Unknown sRGB intent"});
    EXPECT_FALSE(s.valid(DALK_VALID_sRGB));
    EXPECT_EQ(s.info->gamma_fixed, 50000);
    Session t;
    // The body must be exactly one byte; a valid intent in the first byte does not save a longer
    // chunk.
    ASSERT_FALSE(t.read(header(2).chunk("sRGB", {0, 0})));
    EXPECT_EQ(t.rep.warnings, Strings{"Incorrect sRGB chunk length"});
}

// Lays out an iCCP body: name, NUL, compression method byte, compressed profile. The profile is
// zlib data whatever the method byte says, so a nonzero method can be tested with data that still
// inflates.
Bytes iccp(const std::string &name, uint8_t method, const Bytes &profile) {
    return cat({text(name), bytes({0, method}), dalk_test::zlib_compress(profile)});
}

TEST(ChunkReadersICCP, StoresDeclaredProfile) {
    // The first four bytes of a profile give its total size, themselves included. Here they say 8
    // while 11 bytes follow from inflating; the first 8 are stored and the surplus is dropped
    // without a warning.
    Bytes profile = cat({be32(8), bytes({1, 2, 3, 4, 5, 6, 7})});  // 3 bytes past its size
    Session s;
    ASSERT_FALSE(s.read(header(2).chunk("iCCP", iccp("my profile", 0, profile)))) << s.last_error();
    ASSERT_TRUE(s.valid(DALK_VALID_iCCP));
    EXPECT_STREQ(s.info->iccp_name, "my profile");
    ASSERT_EQ(s.info->iccp_profile_length, 8u);
    EXPECT_EQ(Bytes(s.info->iccp_profile, s.info->iccp_profile + 8),
              Bytes(profile.begin(), profile.begin() + 8));
    EXPECT_TRUE(s.rep.warnings.empty());
}

TEST(ChunkReadersICCP, MalformedProfiles) {
    const struct {
        Bytes data;
        Strings warnings;
        bool stored;
    } cases[] = {
        {text("n"), {"Malformed iCCP chunk"}, false},
        {cat({text("n"), bytes({0})}), {"Malformed iCCP chunk"}, false},
        {iccp("n", 0, bytes({0, 0, 1})), {"Profile size field missing from iCCP chunk"}, false},
        {iccp("n", 0, cat({be32(9), Bytes(4, 0)})), {"Ignoring truncated iCCP profile.\n"}, false},
        {iccp("n", 5, cat({be32(4)})), {"Ignoring nonzero compression type in iCCP chunk"}, true},
    };
    for (const auto &c : cases) {
        Session s;
        // The pHYs chunk is read correctly only if the iCCP reader consumed its chunk to the end,
        // also when it gave up on the profile early.
        ASSERT_FALSE(s.read(header(2).chunk("iCCP", c.data).chunk("pHYs", Bytes(9, 1))))
            << s.last_error();
        EXPECT_EQ(s.rep.warnings, c.warnings);
        EXPECT_EQ(s.valid(DALK_VALID_iCCP), c.stored);
        EXPECT_TRUE(s.valid(DALK_VALID_pHYs));
    }
    Session s;
    ASSERT_FALSE(s.read(
        header(2).chunk("iCCP", iccp("a", 0, be32(4))).chunk("iCCP", iccp("b", 0, be32(4)))));
    EXPECT_EQ(s.rep.warnings, Strings{"Duplicate iCCP chunk"});
    EXPECT_STREQ(s.info->iccp_name, "a");
}

// Placement rules common to the chunks that belong before PLTE.
TEST(ChunkReadersColour, PlacementBeforePalette) {
    // Each body is valid for an 8-bit RGB image, so position alone can cause the warning or error.
    const struct {
        const char *type;
        Bytes data;
    } chunks[] = {
        {"sBIT", {8, 8, 8}}, {"cHRM", srgb_chrm}, {"sRGB", {0}}, {"iCCP", iccp("p", 0, be32(4))}};
    for (const auto &c : chunks) {
        const std::string t = c.type;
        {
            Session s;
            ASSERT_FALSE(s.read(header(2).chunk("PLTE", Bytes(3, 0)).chunk(c.type, c.data)))
                << s.last_error();
            EXPECT_EQ(s.rep.warnings, Strings{"Out of place " + t + " chunk"});
        }
        {
            Session s;
            // An empty IDAT is enough, because Session::read marks image data as seen from the
            // chunk name. From then on the chunk is dropped, and the record holds no valid bit at
            // all.
            ASSERT_FALSE(s.read(header(2).chunk("IDAT", {}).chunk(c.type, c.data)));
            EXPECT_EQ(s.rep.warnings, Strings{"Invalid " + t + " after IDAT"});
            EXPECT_EQ(s.info->valid_bits, 0u);
        }
        {
            Session s;
            EXPECT_TRUE(s.read(ChunkBuilder().chunk(c.type, c.data)));
            EXPECT_EQ(s.last_error(), "Missing IHDR before " + t);
        }
    }
}

}  // namespace
}  // namespace chunk_test
