// The placement rules the chunk table declares for a chunk type, as the
// dispatch applies them before the type's reader runs.
#include "chunk_readers_fixture.hpp"

namespace chunk_test {
namespace {

constexpr uint8_t test_type[5] = {'t', 'e', 'S', 't', 0};

TEST(ChunkTable, EveryReadChunkTypeHasOneEntry) {
    for (const char *t :
         {"IHDR", "PLTE", "IDAT", "IEND", "gAMA", "sBIT", "cHRM", "sRGB", "iCCP", "tRNS",
          "bKGD", "hIST", "sPLT", "pHYs", "oFFs", "pCAL", "sCAL", "tIME", "tEXt", "zTXt"}) {
        const dalk::chunk_entry *e = dalk::find_chunk_entry(reinterpret_cast<const uint8_t *>(t));
        ASSERT_NE(e, nullptr) << t;
        // The lookup may return an entry without its being the right one, so the stored name is
        // compared as well.
        EXPECT_EQ(std::memcmp(e->type, t, 4), 0) << t;
        // IDAT is expected to have an entry without a reader. Comparing the two conditions checks
        // both ways: a null reader for another type in the list fails as well.
        EXPECT_EQ(e->read == nullptr, std::strcmp(t, "IDAT") == 0) << t;
    }
    EXPECT_EQ(dalk::find_chunk_entry(test_type), nullptr);
}

TEST(ChunkTable, PlacementRules) {
    using namespace dalk;
    const uint32_t all = chunk_after_ihdr | chunk_before_idat | chunk_before_plte;
    // The once column is the valid bit that marks an earlier chunk of the kind; mode and valid are
    // the state planted before the call. An empty error or warning means that none may be raised.
    const struct {
        const char *what;
        uint32_t rules, once, mode, valid;
        bool placed;
        const char *error, *warning;
    } cases[] = {
        {"no rules, anywhere", 0, 0, DALK_MODE_HAVE_PLTE | DALK_MODE_HAVE_IDAT, 0, true, "", ""},
        {"in place", all, DALK_VALID_gAMA, DALK_MODE_HAVE_IHDR, 0, true, "", ""},
        {"before IHDR", all, 0, 0, 0, false, "Missing IHDR before teSt", ""},
        {"after IDAT", all, 0, DALK_MODE_HAVE_IHDR | DALK_MODE_HAVE_IDAT, 0, false, "",
         "Invalid teSt after IDAT"},
        {"after PLTE: read all the same", all, 0, DALK_MODE_HAVE_IHDR | DALK_MODE_HAVE_PLTE, 0,
         true, "", "Out of place teSt chunk"},
        {"after PLTE, allowed there", chunk_after_ihdr | chunk_before_idat, 0,
         DALK_MODE_HAVE_IHDR | DALK_MODE_HAVE_PLTE, 0, true, "", ""},
        {"second of a kind", all, DALK_VALID_gAMA, DALK_MODE_HAVE_IHDR, DALK_VALID_gAMA, false, "",
         "Duplicate teSt chunk"},
        {"other kinds do not count", all, DALK_VALID_gAMA, DALK_MODE_HAVE_IHDR, DALK_VALID_sRGB,
         true, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        ChunkBuilder b;
        // The stream is this one chunk, with no signature or IHDR: what came before it is
        // simulated through mode and valid_bits.
        b.chunk("teSt", bytes({1, 2, 3}));
        s.stream = b.bytes();
        s.src = MemSource(s.stream);
        dalk_set_read_fn(s.ctx, &s.src, MemSource::read);
        s.ctx->mode = c.mode;
        s.info->valid_bits = c.valid;
        // The reader can be null because the test finishes the chunk itself, in the reader's
        // place.
        const chunk_entry entry = {test_type, nullptr, c.rules, c.once};
        // Volatile because it is assigned after setjmp: if finish_chunk then jumped back, an
        // ordinary local would have an indeterminate value.
        volatile bool placed = false;
        if (setjmp(dalk_jmpbuf(s.ctx)) == 0) {
            const uint32_t length = read_chunk_header(s.ctx);
            placed = chunk_placed(s.ctx, s.info, entry, length);
            // A chunk left in place is the reader's to finish; a skipped
            // one has been stepped over, CRC and all.
            if (placed) finish_chunk(s.ctx, length);
            // Reached when no error jumped out. A skip that missed the data or the CRC would leave
            // the position short of the end.
            EXPECT_EQ(s.src.pos, s.src.size);
        }
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(s.last_error(), c.error);
        EXPECT_EQ(s.last_warning(), c.warning);
    }
}

}  // namespace
}  // namespace chunk_test
