// The readers of pHYs, oFFs, pCAL and sCAL.
#include "chunk_readers_fixture.hpp"

namespace chunk_test {
namespace {

using Strings = std::vector<std::string>;

TEST(ChunkReadersPhysical, PHYsAndOFFsValues) {
    Session s;
    // The same four bytes 0xFFFFFFFF appear in both chunks. pHYs reads them as unsigned, giving
    // 4294967295, while oFFs reads them as signed, giving -1.
    ASSERT_FALSE(s.read(header(0)
                            .chunk("pHYs", cat({be32(2835), be32(0xFFFFFFFFu), bytes({1})}))
                            .chunk("oFFs", cat({be32(0xFFFFFFFFu), be32(100), bytes({1})}))))
        << s.last_error();
    ASSERT_TRUE(s.valid(DALK_VALID_pHYs | DALK_VALID_oFFs));
    EXPECT_EQ(s.info->x_pixels_per_unit, 2835u);
    EXPECT_EQ(s.info->y_pixels_per_unit, 0xFFFFFFFFu);
    EXPECT_EQ(s.info->phys_unit, 1);
    EXPECT_EQ(s.info->x_offset, -1);
    EXPECT_EQ(s.info->y_offset, 100);
    EXPECT_EQ(s.info->offset_unit, 1);
}

TEST(ChunkReadersPhysical, PHYsAndOFFsRules) {
    // Nine bytes is the right length for both chunks: two 32-bit values and a unit byte. The
    // duplicate and late rows therefore cannot fail on length.
    const Bytes nine = Bytes(9, 2);
    // This builder has no header, so its bytes can be joined to the end of any case stream. The
    // year bytes 7, 208 read as 2000.
    const Bytes sentinel = ChunkBuilder().chunk("tIME", bytes({7, 208, 1, 2, 3, 4, 5})).bytes();
    for (const char *type : {"pHYs", "oFFs"}) {
        const std::string t = type;
        const struct {
            ChunkBuilder stream;
            Strings warnings;
        } cases[] = {
            {header(0).chunk(type, Bytes(8, 0)), {"Incorrect " + t + " chunk length"}},
            {header(0).chunk(type, nine).chunk(type, nine), {"Duplicate " + t + " chunk"}},
            {header(0).chunk("IDAT", {}).chunk(type, nine), {"Invalid " + t + " after IDAT"}},
        };
        // Each row must produce exactly one warning and let the read continue. A repeated or
        // misplaced chunk is skipped, not treated as an error.
        for (const auto &c : cases) {
            Session s;
            // The tIME after it shows the stream is still in step.
            ASSERT_FALSE(s.read(cat({c.stream.bytes(), sentinel}), s.info)) << s.last_error();
            EXPECT_EQ(s.rep.warnings, c.warnings);
            EXPECT_TRUE(s.valid(DALK_VALID_tIME));
        }
        Session s;
        // Missing IHDR is the one placement mistake here that ends the read.
        EXPECT_TRUE(s.read(ChunkBuilder().chunk(type, nine)));
        EXPECT_EQ(s.last_error(), "Missing IHDR before " + t);
    }
}

Bytes pcal(const std::string &purpose, int32_t x0, int32_t x1, int type, int n,
           const std::string &rest) {
    // The order is purpose, NUL, X0, X1, equation type, parameter count, then the unit and
    // parameters in rest with NULs between them. The casts keep the two's complement bits, so -5
    // is written as 0xFFFFFFFB. The count n is not derived from rest, which lets a case promise
    // more parameters than it supplies.
    return cat({text(purpose), bytes({0}), be32(static_cast<uint32_t>(x0)),
                be32(static_cast<uint32_t>(x1)), bytes({type, n}), text(rest)});
}

TEST(ChunkReadersPCAL, StoresCalibration) {
    Session s;
    // The literal is split after a NUL that a digit follows. Written in one piece, "\01" would be
    // read as a single octal escape and swallow the 1 of "1.5".
    ASSERT_FALSE(s.read(header(0).chunk("pCAL", pcal("temperature", -5, 70000, 1, 3,
                                                     lit("K\0"
                                                         "1.5\0-2\0"
                                                         "3e1")))))
        << s.last_error();
    ASSERT_TRUE(s.valid(DALK_VALID_pCAL));
    EXPECT_STREQ(s.info->pcal_purpose, "temperature");
    EXPECT_EQ(s.info->pcal_x0, -5);
    EXPECT_EQ(s.info->pcal_x1, 70000);
    EXPECT_EQ(s.info->pcal_type, 1);
    // The indexing below relies on three parameters being present, so a wrong count must stop the
    // test here.
    ASSERT_EQ(s.info->pcal_param_count, 3);
    EXPECT_STREQ(s.info->pcal_units, "K");
    EXPECT_STREQ(s.info->pcal_params[0], "1.5");
    EXPECT_STREQ(s.info->pcal_params[1], "-2");
    // The last parameter has no NUL in the data: it runs to the end.
    EXPECT_STREQ(s.info->pcal_params[2], "3e1");
    EXPECT_TRUE(s.rep.warnings.empty());
}

TEST(ChunkReadersPCAL, Rules) {
    // The explicit length of 5 keeps the inner NULs; a string built from the bare literal would
    // end after "u".
    const std::string p2("u\0a\0b", 5);
    // A known equation type fixes its parameter count: type 0 takes 2, so 3 are refused, and type
    // 3 is refused with 2. Types 7 and 9 are unknown, so their counts of 1 and 0 are kept with a
    // warning.
    const struct {
        Bytes data;
        Strings warnings;
        int params;  // -1: not stored
    } cases[] = {
        {pcal("x", 0, 1, 0, 3, lit("u\0a\0b\0c")),
         {"Invalid pCAL parameters for equation type"},
         -1},
        {pcal("x", 0, 1, 3, 2, p2), {"Invalid pCAL parameters for equation type"}, -1},
        {pcal("x", 0, 1, 7, 1, lit("u\0z")), {"Unrecognized equation type for pCAL chunk"}, 1},
        // No parameters at all: kept, with an empty parameter list.
        {pcal("x", 0, 1, 9, 0, lit("u\0")), {"Unrecognized equation type for pCAL chunk"}, 0},
        // Too short for X0, X1, type, count and a unit byte.
        {cat({text("x"), Bytes(12, 0)}), {"Invalid pCAL data"}, -1},
        {text("no separator at all, long enough to pass"), {"Invalid pCAL data"}, -1},
        // Two parameters promised, the data ends inside the first.
        {pcal("x", 0, 1, 0, 2, "u"), {"Invalid pCAL data"}, -1},
        {pcal("x", 0, 1, 0, 2, lit("u\0a")), {"Invalid pCAL data"}, -1},
        // The second parameter starts at the added terminator: empty.
        {pcal("x", 0, 1, 0, 2, lit("u\0a\0")), {}, 2},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(header(0).chunk("pCAL", c.data).chunk("pHYs", Bytes(9, 1))))
            << s.last_error();
        // A refused chunk gives one warning and no valid bit, while an unknown type gives one
        // warning and is stored. The warning alone does not tell the two apart.
        EXPECT_EQ(s.rep.warnings, c.warnings);
        EXPECT_TRUE(s.valid(DALK_VALID_pHYs));
        if (c.params < 0) {
            EXPECT_FALSE(s.valid(DALK_VALID_pCAL));
        } else {
            ASSERT_TRUE(s.valid(DALK_VALID_pCAL));
            EXPECT_EQ(s.info->pcal_param_count, c.params);
            // The parameter array ends with a null pointer after the last entry. A chunk with no
            // parameters still needs an array of one element to hold it.
            EXPECT_EQ(s.info->pcal_params[c.params], nullptr);
        }
    }
}

TEST(ChunkReadersPCAL, PlacementAndDuplicate) {
    // Type 0 with its two parameters, a body that passes the content checks. The warnings below
    // can then come from repetition or position alone.
    const Bytes good = pcal("x", 0, 1, 0, 2, lit("u\0a\0b"));
    {
        Session s;
        ASSERT_FALSE(s.read(header(0).chunk("pCAL", good).chunk("pCAL", good)));
        EXPECT_EQ(s.rep.warnings, Strings{"Duplicate pCAL chunk"});
    }
    {
        Session s;
        ASSERT_FALSE(s.read(header(0).chunk("IDAT", {}).chunk("pCAL", good)));
        EXPECT_EQ(s.rep.warnings, Strings{"Invalid pCAL after IDAT"});
    }
    Session s;
    // With no header in front, the same valid body stops the read with an error.
    EXPECT_TRUE(s.read(ChunkBuilder().chunk("pCAL", good)));
    EXPECT_EQ(s.last_error(), "Missing IHDR before pCAL");
}

// A pCAL whose block cannot be had is skipped, leaving the stream in step.
TEST(ChunkReadersPCAL, NoMemoryForBlockSkipsChunk) {
    Session s;
    ChunkBuilder b = header(0);
    b.chunk("pCAL", pcal("x", 0, 1, 0, 2, lit("u\0a\0b"))).chunk("pHYs", Bytes(9, 1));
    const Bytes stream = b.bytes();
    // Count the allocations up to the pCAL block: IHDR needs none.
    s.alloc.fail_at = s.alloc.calls + 1;
    ASSERT_FALSE(s.read(stream, s.info)) << s.last_error();
    // The failed request is reported as a warning, so running out of memory here loses the
    // calibration but not the rest of the file.
    EXPECT_EQ(s.rep.warnings, Strings{"No memory for pCAL purpose."});
    EXPECT_FALSE(s.valid(DALK_VALID_pCAL));
    EXPECT_TRUE(s.valid(DALK_VALID_pHYs));
}

Bytes scal(int unit, const std::string &rest) {
    // The unit byte comes first, then the width and height as text. The caller puts the NUL
    // between them, so a case can leave it out.
    return cat({bytes({unit}), text(rest)});
}

TEST(ChunkReadersSCAL, Rules) {
    // A number may have a sign, a fraction and an exponent, but needs a digit beside the point and
    // a digit after the "e". So "+.5" is 0.5 and "7." is 7, while "." and "1e" are malformed.
    // "1e999" has the right form but exceeds the range of a double. Zero and negative values parse
    // as numbers and are then refused with the other message.
    const struct {
        Bytes data;
        const char *warning;  // nullptr: stored
        // Rows that carry a warning hold zeros here, and the loop leaves before comparing them.
        double width, height;
    } cases[] = {
        {scal(1, lit("1.5\0"
                     "2e-3")),
         nullptr, 1.5, 0.002},
        {scal(2, lit("+.5\0"
                     "7.")),
         nullptr, 0.5, 7.0},
        {scal(1, lit("1.5\0abc")), "malformed height string in sCAL chunk", 0, 0},
        {scal(1, lit("0\0"
                     "1")),
         "Invalid sCAL data", 0, 0},
        {scal(1, lit("-2\0"
                     "1")),
         "Invalid sCAL data", 0, 0},
        {scal(1, "1.5"), "Invalid sCAL data", 0, 0},         // no height after the width
        {scal(1, lit("1.5\0")), "Invalid sCAL data", 0, 0},  // empty height: 0
        {{}, "Invalid sCAL data", 0, 0},
        {scal(1, lit("1x\0"
                     "1")),
         "malformed width string in sCAL chunk", 0, 0},
        // Forms strtod would take but a PNG number is not.
        {scal(1, lit(" 1\0"
                     "1")),
         "malformed width string in sCAL chunk", 0, 0},
        {scal(1, lit("0x10\0"
                     "1")),
         "malformed width string in sCAL chunk", 0, 0},
        {scal(1, lit("inf\0"
                     "1")),
         "malformed width string in sCAL chunk", 0, 0},
        {scal(1, lit("1\0nan")), "malformed height string in sCAL chunk", 0, 0},
        {scal(1, lit("1e999\0"
                     "1")),
         "malformed width string in sCAL chunk", 0, 0},
        {scal(1, lit(".\0"
                     "1")),
         "malformed width string in sCAL chunk", 0, 0},
        {scal(1, lit("1e\0"
                     "1")),
         "malformed width string in sCAL chunk", 0, 0},
    };
    for (const auto &c : cases) {
        Session s;
        ASSERT_FALSE(s.read(header(0).chunk("sCAL", c.data).chunk("pHYs", Bytes(9, 1))))
            << s.last_error();
        EXPECT_TRUE(s.valid(DALK_VALID_pHYs));
        if (c.warning != nullptr) {
            // The list must hold this one warning and no other, so a bad width must not be
            // followed by a second complaint about the height.
            EXPECT_EQ(s.rep.warnings, Strings{c.warning});
            EXPECT_FALSE(s.valid(DALK_VALID_sCAL));
            continue;
        }
        EXPECT_TRUE(s.rep.warnings.empty()) << s.last_warning();
        ASSERT_TRUE(s.valid(DALK_VALID_sCAL));
        // The unit is compared with the first raw byte of the chunk, since scal puts it there.
        EXPECT_EQ(s.info->scal_unit, c.data[0]);
        // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, because decimals
        // such as 0.002 have no exact binary form.
        EXPECT_DOUBLE_EQ(s.info->scal_width, c.width);
        EXPECT_DOUBLE_EQ(s.info->scal_height, c.height);
    }
}

TEST(ChunkReadersSCAL, PlacementAndDuplicate) {
    const Bytes good = scal(1, lit("1\0"
                                   "2"));
    {
        Session s;
        // The second chunk has a width but no height, which alone would give "Invalid sCAL data".
        // Getting the duplicate warning instead shows that the repeat is detected before the
        // contents are parsed.
        ASSERT_FALSE(s.read(header(0).chunk("sCAL", good).chunk("sCAL", scal(2, "3"))));
        EXPECT_EQ(s.rep.warnings, Strings{"Duplicate sCAL chunk"});
        // The unit of the first chunk stays; the refused one carried 2.
        EXPECT_EQ(s.info->scal_unit, 1);
    }
    {
        Session s;
        // The body is valid, so the warning comes from its place after the IDAT.
        ASSERT_FALSE(s.read(header(0).chunk("IDAT", {}).chunk("sCAL", good)));
        EXPECT_EQ(s.rep.warnings, Strings{"Invalid sCAL after IDAT"});
    }
    Session s;
    EXPECT_TRUE(s.read(ChunkBuilder().chunk("sCAL", good)));
    EXPECT_EQ(s.last_error(), "Missing IHDR before sCAL");
}

}  // namespace
}  // namespace chunk_test
