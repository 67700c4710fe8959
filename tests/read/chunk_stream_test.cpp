// The chunk protocol: headers, CRC policies, chunk-type checks and IEND.
#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

// How a CRC mismatch shows: error raises, warning makes finish_chunk return 1 and go on, silent
// returns 0 as if the CRC had matched.
enum class Outcome { error, warning, silent };

// The capital first letter makes IHDR critical and the small one makes tEXt ancillary, which picks
// the action that applies. Unknown codes, 99 and -4 in the table, must act like the default of
// their class.
struct CrcCase {
    const char *type;
    int crit_action, anc_action;
    Outcome on_mismatch;
};

// The policy table: what a wrong CRC does for each class and action.
const CrcCase crc_cases[] = {
    {"IHDR", DALK_CRC_ACTION_DEFAULT, DALK_CRC_ACTION_DEFAULT, Outcome::error},
    {"IHDR", DALK_CRC_ACTION_ERROR, DALK_CRC_ACTION_DEFAULT, Outcome::error},
    {"IHDR", DALK_CRC_ACTION_WARN_DISCARD, DALK_CRC_ACTION_DEFAULT, Outcome::error},
    {"IHDR", DALK_CRC_ACTION_WARN_USE, DALK_CRC_ACTION_DEFAULT, Outcome::warning},
    {"IHDR", DALK_CRC_ACTION_QUIET_USE, DALK_CRC_ACTION_DEFAULT, Outcome::silent},
    {"IHDR", 99, DALK_CRC_ACTION_DEFAULT, Outcome::error},
    {"tEXt", DALK_CRC_ACTION_DEFAULT, DALK_CRC_ACTION_DEFAULT, Outcome::warning},
    {"tEXt", DALK_CRC_ACTION_DEFAULT, DALK_CRC_ACTION_ERROR, Outcome::error},
    {"tEXt", DALK_CRC_ACTION_DEFAULT, DALK_CRC_ACTION_WARN_DISCARD, Outcome::warning},
    {"tEXt", DALK_CRC_ACTION_DEFAULT, DALK_CRC_ACTION_WARN_USE, Outcome::warning},
    {"tEXt", DALK_CRC_ACTION_DEFAULT, DALK_CRC_ACTION_QUIET_USE, Outcome::silent},
    {"tEXt", DALK_CRC_ACTION_DEFAULT, -4, Outcome::warning},
};

TEST(ChunkStream, CrcPolicyDecidesWhatAMismatchDoes) {
    for (const CrcCase &c : crc_cases) {
        // The run with a good CRC shows that no policy warns or fails when the CRC matches.
        for (bool bad : {false, true}) {
            ChunkBuilder b;
            const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
            if (bad)
                b.chunk_bad_crc(c.type, data);
            else
                b.chunk(c.type, data);
            // A marker chunk of length 1 that shows where the stream stands after the first chunk.
            b.chunk("abCd", {42});
            ReadFixture f(b.bytes());
            ASSERT_NE(f.ctx, nullptr);
            dalk_set_crc_action(f.ctx, c.crit_action, c.anc_action);
            f.rep.warnings.clear();  // the action's own warning is not the point here
            int result = -1;
            uint32_t next_length = 0;
            const bool ok = f.run([&] {
                uint32_t length = dalk::read_chunk_header(f.ctx);
                // None of the data has been read, so the full length is passed and finish_chunk
                // skips all 13 bytes, then checks the CRC. The contents are never parsed, which is
                // why the same bytes serve for both types.
                result = dalk::finish_chunk(f.ctx, length);
                next_length = dalk::read_chunk_header(f.ctx);
            });
            const std::string where = std::string(c.type) + " actions " +
                                      std::to_string(c.crit_action) + "/" +
                                      std::to_string(c.anc_action) + (bad ? " bad" : " good");
            const std::string message = std::string(c.type) + ": CRC error";
            if (!bad || c.on_mismatch == Outcome::silent) {
                EXPECT_TRUE(ok) << where;
                EXPECT_EQ(result, 0) << where;
                EXPECT_TRUE(f.rep.warnings.empty()) << where;
            } else if (c.on_mismatch == Outcome::warning) {
                EXPECT_TRUE(ok) << where;
                // The result is 1 for warn-and-use as well as warn-and-discard, so it tells that a
                // warning was given and not which action was set.
                EXPECT_EQ(result, 1) << where;
                EXPECT_EQ(f.rep.warnings, std::vector<std::string>{message}) << where;
            } else {
                EXPECT_FALSE(ok) << where;
                EXPECT_EQ(f.last_error(), message) << where;
            }
            // The CRC bytes are consumed whatever the policy.
            if (ok) {
                // Were the 4 CRC bytes left unread, this header would start inside them and give
                // neither length 1 nor the name abCd.
                EXPECT_EQ(next_length, 1u) << where;
                EXPECT_EQ(std::string(reinterpret_cast<char *>(f.ctx->stream.chunk_name)), "abCd");
            }
        }
    }
}

TEST(ChunkStream, CrcActionCodesSetTheFlags) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    // Masks out the four CRC bits, as other flags may be set in the same word.
    const uint32_t all = DALK_FLAG_CRC_ANC_USE | DALK_FLAG_CRC_ANC_NOWARN | DALK_FLAG_CRC_CRIT_USE |
                         DALK_FLAG_CRC_CRIT_IGNORE;
    dalk_set_crc_action(f.ctx, DALK_CRC_ACTION_QUIET_USE, DALK_CRC_ACTION_QUIET_USE);
    EXPECT_EQ(f.ctx->flags & all, all);
    // Critical 2 warns and acts as the default; ancillary 5 keeps its bits.
    dalk_set_crc_action(f.ctx, DALK_CRC_ACTION_WARN_DISCARD, DALK_CRC_ACTION_NO_CHANGE);
    // Both critical bits set by the previous call are gone: an action replaces its class's bits
    // and does not add to them.
    EXPECT_EQ(f.ctx->flags & all, DALK_FLAG_CRC_ANC_USE | DALK_FLAG_CRC_ANC_NOWARN);
    EXPECT_EQ(f.rep.warnings,
              std::vector<std::string>{"Can't discard critical data on CRC error."});
    dalk_set_crc_action(f.ctx, DALK_CRC_ACTION_WARN_USE, DALK_CRC_ACTION_ERROR);
    // For ancillary chunks the no-warn bit without the use bit stands for the error action; both
    // together mean quiet use.
    EXPECT_EQ(f.ctx->flags & all, DALK_FLAG_CRC_CRIT_USE | DALK_FLAG_CRC_ANC_NOWARN);
    dalk_set_crc_action(f.ctx, DALK_CRC_ACTION_NO_CHANGE, DALK_CRC_ACTION_DEFAULT);
    // Default clears the ancillary bits while no-change leaves the critical one from the call
    // before.
    EXPECT_EQ(f.ctx->flags & all, DALK_FLAG_CRC_CRIT_USE);
}

TEST(ChunkStream, SkipsLongChunksThroughTheCompressionBuffer) {
    // Longer than several compression buffers, and not a multiple of one.
    std::vector<uint8_t> data(3 * 8192 + 77);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    ChunkBuilder b;
    b.chunk("abCd", data).chunk("abCe", {});
    ReadFixture f(b.bytes());
    ASSERT_NE(f.ctx, nullptr);
    int result = -1;
    ASSERT_TRUE(f.run([&] {
        // The header is read first, as it is the argument; the whole length of 24653 bytes is then
        // skipped in one call.
        result = dalk::finish_chunk(f.ctx, dalk::read_chunk_header(f.ctx));
        EXPECT_EQ(dalk::read_chunk_header(f.ctx), 0u);
        // Or-ing keeps a mismatch from either chunk visible in the final check.
        result |= dalk::finish_chunk(f.ctx, 0);  // an empty chunk's CRC is the type's
    }));
    EXPECT_EQ(result, 0);
    // Each chunk takes 12 bytes besides its data, so the reader must stop at 24665 + 12 = 24677,
    // the end of the input.
    EXPECT_EQ(f.src.pos, f.data.size());
}

TEST(ChunkStream, HeaderRefusesLengthsAbove31Bits) {
    ChunkBuilder b;
    // The length is 2^31, one above the largest PNG allows. It must be refused from the header
    // alone, so no data or CRC follows.
    b.raw({0x80, 0, 0, 0, 'I', 'D', 'A', 'T'});
    ReadFixture f(b.bytes());
    ASSERT_NE(f.ctx, nullptr);
    EXPECT_FALSE(f.run([&] { dalk::read_chunk_header(f.ctx); }));
    EXPECT_EQ(f.last_error(), "PNG unsigned integer out of range.\n");
}

TEST(ChunkStream, ChunkNamesMustBeLetters) {
    for (const char *name : {"abCd", "ZZzz"}) {
        ReadFixture f;
        ASSERT_NE(f.ctx, nullptr);
        EXPECT_TRUE(f.run(
            [&] { dalk::validate_chunk_name(f.ctx, reinterpret_cast<const uint8_t *>(name)); }));
    }
    struct {
        const char *name, *shown;
    } const bad[] = {
        {"ab1d", "ab[31]d"}, {"a d@", "a[20]d[40]"}, {"[bcd", "[5B]bcd"}, {"abc{", "abc[7B]"}};
    // Bytes that are not letters are shown as hex in brackets: '1' becomes [31]. '@', '[' and '{'
    // lie directly beside the letter ranges in ASCII, so a bound that is off by one would let them
    // through.
    for (const auto &[name, shown] : bad) {
        ReadFixture f;
        ASSERT_NE(f.ctx, nullptr);
        // Puts the name where a header read would have left it, since the error text starts with
        // the chunk's name. The valid names raise nothing and do not need it.
        std::memcpy(f.ctx->stream.chunk_name, name, 4);
        EXPECT_FALSE(f.run([&] {
            dalk::validate_chunk_name(f.ctx, reinterpret_cast<const uint8_t *>(name));
        })) << name;
        EXPECT_EQ(f.last_error(), std::string(shown) + ": invalid chunk type");
    }
}

TEST(ChunkStream, IendNeedsImageDataAndIsEmpty) {
    {
        ChunkBuilder b;
        b.iend();
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        // The mode is set by hand in place of reading an IHDR, which leaves the missing image data
        // as the only fault.
        f.ctx->mode = DALK_MODE_HAVE_IHDR;  // header, but no image data yet
        EXPECT_FALSE(
            f.run([&] { dalk::read_IEND_chunk(f.ctx, f.info, dalk::read_chunk_header(f.ctx)); }));
        EXPECT_EQ(f.last_error(), "No image in file");
    }
    {
        // Four data bytes: a warning; they are skipped and covered by the CRC.
        ChunkBuilder b;
        b.chunk("IEND", {1, 2, 3, 4});
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        // With both flags set the order is valid, so the wrong length is the only thing to report.
        f.ctx->mode = DALK_MODE_HAVE_IHDR | DALK_MODE_HAVE_IDAT;
        ASSERT_TRUE(
            f.run([&] { dalk::read_IEND_chunk(f.ctx, f.info, dalk::read_chunk_header(f.ctx)); }));
        EXPECT_EQ(f.rep.warnings, std::vector<std::string>{"Incorrect IEND chunk length"});
        EXPECT_TRUE(f.ctx->mode & DALK_MODE_HAVE_IEND);
        EXPECT_TRUE(f.ctx->mode & DALK_MODE_AFTER_IDAT);
        // The end of the input is reached only if the 4 data bytes and the 4 CRC bytes were both
        // consumed.
        EXPECT_EQ(f.src.pos, f.data.size());
    }
}

}  // namespace
}  // namespace dalk_test
