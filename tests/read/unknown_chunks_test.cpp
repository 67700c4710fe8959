// Chunks the library does not interpret: the keep list, the caller's chunk
// callback, storing and skipping.
#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

// Drives the chunk reading functions directly on a fixture's context, without a full image around
// the chunks. The first tests cover the keep list and the separate storing switch; the rest read
// chunks whose handling depends on that list, the switch and the user callback. The callback
// reports through globals shared by the tests, so a test that uses it resets them before reading.
// Calls that may raise an error go through the fixture's run, which returns false on failure.
const uint8_t *type_bytes(const char *t) {
    return reinterpret_cast<const uint8_t *>(t);
}

TEST(KeepList, NewestEntryWinsAndCountZeroOnlySetsStoring) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    const uint8_t text[] = "tEXt";
    // Each name takes five bytes, four letters and a NUL. The explicit \0 ends the first name and
    // the literal's own terminator ends the second.
    const uint8_t two[] = "zTXt\0iTXt";
    ASSERT_TRUE(f.run([&] {
        dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_NEVER, text, 1);
        dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_IF_SAFE, two, 2);
        dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, text, 1);
    }));
    EXPECT_EQ(dalk_handle_as_unknown(f.ctx, type_bytes("tEXt")), DALK_KEEP_ALWAYS);
    EXPECT_EQ(dalk_handle_as_unknown(f.ctx, type_bytes("iTXt")), DALK_KEEP_IF_SAFE);
    EXPECT_EQ(dalk_handle_as_unknown(f.ctx, type_bytes("gAMA")), DALK_KEEP_DEFAULT);
    EXPECT_EQ(dalk_handle_as_unknown(f.ctx, nullptr), 0);
    EXPECT_EQ(dalk_handle_as_unknown(nullptr, type_bytes("tEXt")), 0);
    // 1 + 2 + 1 entries: listing tEXt again adds an entry instead of replacing the old one, and
    // the lookup above still finds the newer value.
    EXPECT_EQ(f.ctx->unknown.keep_list_count, 4);
    EXPECT_FALSE(f.ctx->flags & DALK_FLAG_KEEP_UNKNOWN);  // listing does not turn storing on

    // Count 0: keep 2 or 3 turns storing on, others off; 3 also marks
    // "always"; the list is untouched.
    struct {
        int keep;
        bool store, always;
    } const toggles[] = {{2, true, false}, {0, false, false}, {3, true, true}, {1, false, false}};
    // The rows run in order on one context. Storing starts off and each row flips it (on, off, on,
    // off), so a call that did nothing would fail its row.
    for (const auto &t : toggles) {
        dalk_set_keep_unknown_chunks(f.ctx, t.keep, nullptr, 0);
        EXPECT_EQ(bool(f.ctx->flags & DALK_FLAG_KEEP_UNKNOWN), t.store) << t.keep;
        EXPECT_EQ(bool(f.ctx->flags & DALK_FLAG_KEEP_ALWAYS), t.always) << t.keep;
        EXPECT_EQ(f.ctx->unknown.keep_list_count, 4);
    }

    // A negative count lists nothing and leaves the list alone.
    const uint64_t calls = f.alloc.calls;
    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_NEVER, text, -3);
    EXPECT_EQ(f.ctx->unknown.keep_list_count, 4);
    // The allocator's call count is unchanged, so the negative count is turned away before any
    // memory is requested.
    EXPECT_EQ(f.alloc.calls, calls);
    EXPECT_EQ(dalk_handle_as_unknown(f.ctx, type_bytes("tEXt")), DALK_KEEP_ALWAYS);
}

TEST(KeepList, OverlongListIsAnAllocationFailure) {
    ReadFixture f;
    ASSERT_NE(f.ctx, nullptr);
    const uint8_t one[] = "abcd";
    // One more entry would take the count past INT32_MAX, so the call has to fail before it
    // computes a size from the sum.
    f.ctx->unknown.keep_list_count = INT32_MAX;  // as if that many were listed
    EXPECT_FALSE(f.run([&] { dalk_set_keep_unknown_chunks(f.ctx, 1, one, 1); }));
    EXPECT_EQ(f.last_error(), "Out of Memory!");
    // No list of the faked length exists, so the count goes back to zero before the context is
    // torn down.
    f.ctx->unknown.keep_list_count = 0;
}

// Globals, because record_chunk uses nothing but its chunk argument and these. chunk_answer is set
// before the read; the other two are checked after it.
int chunk_calls = 0;
int chunk_answer = 0;
std::vector<uint8_t> chunk_seen;

// Copies the bytes so the test can compare them once the read is over. In the table below an
// answer of 1 takes the chunk and 0 declines it.
int record_chunk(dalk_struct *, dalk_unknown_chunk *chunk) {
    chunk_calls++;
    chunk_seen.assign(chunk->data, chunk->data + chunk->size);
    return chunk_answer;
}

// The first four fields set up the read; error, stored and called are what it must lead to.
struct UnknownCase {
    const char *type;
    bool storing;
    int keep;      // listed keep value, 0 for none
    int callback;  // -1 none, else the callback's answer
    bool error, stored, called;
};

// An uppercase first letter marks a chunk as critical. An unhandled critical chunk is an error
// unless it is listed with keep 3: with storing on, keep 2 fails and keep 3 stores. With storing
// off, keep 3 still prevents the error but nothing is stored. The callback is reached only while
// storing is on, even for a type listed with keep 1, as the last row shows. A chunk it takes is
// not stored.
const UnknownCase unknown_cases[] = {
    // critical, not listed with keep 3
    {"ABcd", false, 0, -1, true, false, false},
    {"ABcd", false, 0, 1, false, false, false},  // storing off: skipped, no callback
    {"ABcd", true, 0, 1, false, false, true},
    {"ABcd", true, 0, 0, true, false, true},  // declined by the callback
    {"ABcd", true, 2, -1, true, false, false},
    // critical, listed with keep 3
    {"ABcd", true, 3, -1, false, true, false},
    {"ABcd", false, 3, -1, false, false, false},
    {"ABcd", true, 3, 0, false, true, true},
    // ancillary
    {"abcd", true, 0, -1, false, true, false},
    {"abcd", false, 0, 1, false, false, false},
    {"abcd", true, 0, 0, false, true, true},
    {"abcd", true, 1, 1, false, false, true},
};

TEST(UnknownChunk, KeepValuesStoringAndCallbackDecide) {
    for (const UnknownCase &c : unknown_cases) {
        ChunkBuilder b;
        b.chunk(c.type, {5, 6, 7}).chunk("abCe", {});
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        // Storing and listing are separate calls because listing a type does not turn storing on;
        // the table needs either one without the other.
        if (c.storing) dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_IF_SAFE, nullptr, 0);
        if (c.keep) dalk_set_keep_unknown_chunks(f.ctx, c.keep, type_bytes(c.type), 1);
        chunk_calls = 0;
        chunk_answer = c.callback;
        chunk_seen.clear();
        if (c.callback >= 0) dalk_set_read_user_chunk_fn(f.ctx, &f, record_chunk);
        const bool ok = f.run([&] {
            dalk::read_unknown_chunk(f.ctx, f.info, dalk::read_chunk_header(f.ctx));
            // Fails if the data or CRC of the first chunk was left unread, since those bytes would
            // then be taken for a header. That is why the builder adds a second chunk.
            dalk::read_chunk_header(f.ctx);  // the stream is at the next chunk
        });
        const std::string where = std::string(c.type) + " storing " + std::to_string(c.storing) +
                                  " keep " + std::to_string(c.keep) + " callback " +
                                  std::to_string(c.callback);
        EXPECT_EQ(ok, !c.error) << where;
        if (c.error) {
            EXPECT_EQ(f.last_error(), std::string(c.type) + ": unknown critical chunk");
        }
        EXPECT_EQ(f.ctx->stream.chunk_block, nullptr) << where;  // nothing left parked
        EXPECT_EQ(chunk_calls, c.called ? 1 : 0) << where;
        if (c.called) {
            EXPECT_EQ(chunk_seen, (std::vector<uint8_t>{5, 6, 7})) << where;
        }
        dalk_unknown_chunk *kept = nullptr;
        const int n = dalk_get_unknown_chunks(f.ctx, f.info, &kept);
        // Fatal, because kept[0] is read below and exists only when the count is 1.
        ASSERT_EQ(n, c.stored ? 1 : 0) << where;
        if (c.stored) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(kept[0].name)), c.type);
            ASSERT_EQ(kept[0].size, 3u);
            EXPECT_EQ(std::vector<uint8_t>(kept[0].data, kept[0].data + 3),
                      (std::vector<uint8_t>{5, 6, 7}));
        }
        // Destroyed by hand so the live figure can be checked while the fixture still exists. kept
        // must not be used after this.
        f.destroy();
        EXPECT_EQ(f.alloc.live, 0) << where;
    }
}

TEST(UnknownChunk, StoredChunkWithBadCrcStaysAndEmptyChunksWork) {
    ChunkBuilder b;
    // Two of the three chunks are read and stored. The last one only supplies a header to read
    // afterwards, which is why the expected count is 2.
    b.chunk_bad_crc("abcd", {1, 2}).chunk("abce", {}).chunk("abCf", {});
    ReadFixture f(b.bytes());
    ASSERT_NE(f.ctx, nullptr);
    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, nullptr, 0);
    // Set by hand, as if image data had already been read, so that the move to the after-IDAT
    // state can be seen at the end.
    f.ctx->mode = DALK_MODE_HAVE_IHDR | DALK_MODE_HAVE_IDAT;
    ASSERT_TRUE(f.run([&] {
        for (int i = 0; i < 2; i++)
            dalk::read_unknown_chunk(f.ctx, f.info, dalk::read_chunk_header(f.ctx));
        dalk::read_chunk_header(f.ctx);
    }));
    // The bad CRC on an ancillary chunk gives a single warning and no error, and its two bytes are
    // still stored.
    EXPECT_EQ(f.rep.warnings, std::vector<std::string>{"abcd: CRC error"});
    dalk_unknown_chunk *kept = nullptr;
    ASSERT_EQ(dalk_get_unknown_chunks(f.ctx, f.info, &kept), 2);
    EXPECT_EQ(kept[0].size, 2u);
    EXPECT_EQ(kept[1].size, 0u);
    // A chunk other than IDAT after the image data ends it.
    EXPECT_TRUE(f.ctx->mode & DALK_MODE_AFTER_IDAT);
}

TEST(UnknownChunk, InvalidTypeIsRefused) {
    ChunkBuilder b;
    b.chunk("ab1d", {1});
    ReadFixture f(b.bytes());
    ASSERT_NE(f.ctx, nullptr);
    EXPECT_FALSE(
        f.run([&] { dalk::read_unknown_chunk(f.ctx, f.info, dalk::read_chunk_header(f.ctx)); }));
    // The digit 1 is not a letter, so the message shows it as its hex code, 0x31, in brackets.
    EXPECT_EQ(f.last_error(), "ab[31]d: invalid chunk type");
}

TEST(UnknownChunk, NoRecordMeansNothingIsStored) {
    ChunkBuilder b;
    b.chunk("abcd", {1, 2, 3});
    ReadFixture f(b.bytes());
    ASSERT_NE(f.ctx, nullptr);
    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, nullptr, 0);
    chunk_calls = 0;
    chunk_answer = 0;
    // The callback declines with 0, so the chunk would be stored if there were an info record.
    // With a null record it is dropped, but the callback still runs once.
    dalk_set_read_user_chunk_fn(f.ctx, nullptr, record_chunk);
    ASSERT_TRUE(
        f.run([&] { dalk::read_unknown_chunk(f.ctx, nullptr, dalk::read_chunk_header(f.ctx)); }));
    EXPECT_EQ(chunk_calls, 1);
    // The whole chunk is consumed although nothing is kept: 4 length, 4 type, 3 data and 4 CRC
    // bytes, 15 in all.
    EXPECT_EQ(f.src.pos, f.data.size());
}

}  // namespace
}  // namespace dalk_test
