// Byte I/O callbacks and their stdio defaults, the running chunk CRC, the
// signature tests and the checked 31-bit reader.
#include <cstdio>

#include "core_fixture.hpp"

using namespace dalk_test;

namespace {

// The two I/O directions exclude each other, whatever kind of context it is: the setter called
// last wins, clears the other direction's callbacks and warns instead of raising an error.
TEST(Io, InstallingOneDirectionClearsTheOther) {
    Reporter rep;
    Context wctx(false, &rep);
    MemSource src;
    dalk_set_read_fn(wctx, &src, MemSource::read);
    EXPECT_EQ(wctx->io.write_data_fn, nullptr);
    EXPECT_EQ(wctx->io.flush_fn, nullptr);
    EXPECT_EQ(wctx->io.read_data_fn, &MemSource::read);
    EXPECT_EQ(dalk_get_io_ptr(wctx), &src);
    // Each sentence fragment arrives as a separate warning, so the vector comparison fixes the two
    // pieces, their order and the absence of any third warning.
    EXPECT_EQ(rep.warnings, (std::vector<std::string>{
                                "It's an error to set both read_data_fn and write_data_fn in the ",
                                "same structure.  Resetting write_data_fn to NULL."}));

    Reporter rep2;
    Context rctx(true, &rep2);
    MemSink sink;
    // A null flush argument selects the default, so flush_fn ends up set here, whereas installing
    // a reader above left it null.
    dalk_set_write_fn(rctx, &sink, MemSink::write, nullptr);
    EXPECT_EQ(rctx->io.read_data_fn, nullptr);
    EXPECT_NE(rctx->io.flush_fn, nullptr);  // the stdio default
    EXPECT_EQ(rep2.warnings,
              (std::vector<std::string>{"Attempted to set both read_data_fn and write_data_fn in",
                                        "the same structure.  Resetting read_data_fn to NULL."}));
}

TEST(Io, WrappersCallTheCallbacks) {
    Reporter rep;
    Context ctx(false, &rep);
    MemSink sink;
    dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush);
    const uint8_t bytes[] = {1, 2, 3};
    dalk::write_data(ctx, bytes, 3);
    dalk::flush_output(ctx);
    EXPECT_EQ(sink.bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sink.flushes, 1);
    // The field is cleared directly because passing null to dalk_set_write_fn would install the
    // default flush instead. A missing flush is skipped quietly, but a missing write callback is
    // an error, since data would be lost.
    ctx->io.flush_fn = nullptr;
    dalk::flush_output(ctx);  // nothing to call
    ctx->io.write_data_fn = nullptr;
    EXPECT_TRUE(raises(ctx, [&] { dalk::write_data(ctx, bytes, 3); }));
    EXPECT_EQ(rep.errors.back(), "Call to NULL write function");

    Reporter rrep;
    Context rctx(true, &rrep);
    std::vector<uint8_t> data{9, 8, 7};
    MemSource src(data);
    dalk_set_read_fn(rctx, &src, MemSource::read);
    uint8_t got[3];
    dalk::read_data(rctx, got, 3);
    // 9 + 8 + 7 = 24, so one sum covers all three bytes, though not their order.
    EXPECT_EQ(got[0] + got[1] + got[2], 24);
    rctx->io.read_data_fn = nullptr;
    EXPECT_TRUE(raises(rctx, [&] { dalk::read_data(rctx, got, 1); }));
    EXPECT_EQ(rrep.errors.back(), "Call to NULL read function");
}

TEST(Io, StdioDefaults) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        Reporter rep;
        Context w(false, &rep);
        // The stream stays the caller's: the writing context goes out of scope at the end of this
        // block, and f must still be open for the rewind and the reading context after it.
        dalk_init_io(w, f);
        EXPECT_EQ(dalk_get_io_ptr(w), f);
        const uint8_t bytes[] = {'d', 'a', 'l', 'k', '!'};
        dalk::write_data(w, bytes, 5);
        dalk::flush_output(w);
    }
    std::rewind(f);
    Reporter rep;
    Context r(true, &rep);
    dalk_init_io(r, f);
    // Six zeroed bytes for five read leave a terminator behind the text, which the string
    // comparison needs.
    uint8_t got[6] = {};
    dalk::read_data(r, got, 5);
    EXPECT_STREQ(reinterpret_cast<char *>(got), "dalk!");
    // The five bytes are used up, so asking for one more is a short read, reported as an error and
    // not as a partial result.
    EXPECT_TRUE(raises(r, [&] { dalk::read_data(r, got, 1); }));
    EXPECT_EQ(rep.errors.back(), "Read Error");
    // The reading context still holds this pointer after the close, so its I/O pointer has to be
    // replaced before it reads again.
    std::fclose(f);

    // The default installed with no stream reads from nothing: an error,
    // not a crash.
    dalk_set_read_fn(r, nullptr, nullptr);
    EXPECT_TRUE(raises(r, [&] { dalk::read_data(r, got, 1); }));
    EXPECT_EQ(rep.errors.back(), "Read Error");
    // This context never went through dalk_init_io, so its default writer has no stream either. It
    // shares the reporter with the reader, hence the check of only the latest error.
    Context w(false, &rep);
    EXPECT_TRUE(raises(w, [&] { dalk::write_data(w, got, 1); }));
    EXPECT_EQ(rep.errors.back(), "Write Error");
}

struct CrcCase {
    const char *chunk;
    uint32_t flags;
    // True when the running CRC must equal zlib's over name and data, false when it must stay 0.
    bool computed;
};

// An ancillary chunk is left out of the CRC only when both ANC flags are set, a critical one when
// CRIT_IGNORE is set, and flags for the other class have no effect. The class comes from the case
// of the name's first letter: 't' (0x74) has bit 0x20 set and is ancillary, 'I' (0x49) does not
// and is critical.
TEST(Crc, PolicyDecidesWhetherBytesCount) {
    const CrcCase cases[] = {
        {"tEXt", 0, true},
        {"tEXt", DALK_FLAG_CRC_ANC_USE, true},
        {"tEXt", DALK_FLAG_CRC_ANC_NOWARN, true},
        {"tEXt", DALK_FLAG_CRC_ANC_USE | DALK_FLAG_CRC_ANC_NOWARN, false},
        {"tEXt", DALK_FLAG_CRC_CRIT_IGNORE, true},
        {"IDAT", 0, true},
        {"IDAT", DALK_FLAG_CRC_CRIT_USE, true},
        {"IDAT", DALK_FLAG_CRC_CRIT_IGNORE, false},
        {"IDAT", DALK_FLAG_CRC_ANC_USE | DALK_FLAG_CRC_ANC_NOWARN, true},
    };
    const uint8_t data[] = {'a', 'b', 'c', 'd', 'e'};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.chunk) + " " + std::to_string(c.flags));
        Context ctx(true);
        // The name must be in the context before bytes are accumulated, because the call that adds
        // the data has no other way to tell which class of chunk it belongs to.
        std::memcpy(ctx->stream.chunk_name, c.chunk, 4);
        // Or-ing keeps the flags the context was created with.
        ctx->flags |= c.flags;
        dalk::reset_chunk_crc(ctx);
        EXPECT_EQ(ctx->stream.crc, 0u);
        dalk::accumulate_chunk_crc(ctx, ctx->stream.chunk_name, 4);
        dalk::accumulate_chunk_crc(ctx, data, 0);  // no bytes: unchanged
        dalk::accumulate_chunk_crc(ctx, data, sizeof data);
        // Passing the first result back into crc32 continues it, so this equals one CRC over all
        // nine bytes, 4 of name and 5 of data.
        uLong expect = crc32(crc32(0, ctx->stream.chunk_name, 4), data, sizeof data);
        EXPECT_EQ(ctx->stream.crc, c.computed ? expect : 0u);
    }
}

// Splitting the input must not matter: reads of 4 and 2 bytes give the CRC of all six at once. The
// name bytes are counted here because they are read from the source as data; setting chunk_name by
// itself adds nothing.
TEST(Crc, ReadChunkDataAccumulatesWhatItReads) {
    Context ctx(true);
    std::vector<uint8_t> bytes{'I', 'E', 'N', 'D', 1, 2};
    MemSource src(bytes);
    dalk_set_read_fn(ctx, &src, MemSource::read);
    std::memcpy(ctx->stream.chunk_name, "IEND", 4);
    dalk::reset_chunk_crc(ctx);
    uint8_t buf[6];
    dalk::read_chunk_data(ctx, buf, 4);
    dalk::read_chunk_data(ctx, buf + 4, 2);
    EXPECT_EQ(ctx->stream.crc, crc32(0, bytes.data(), 6));
}

TEST(BigEndian, ReadersAndThe31BitLimit) {
    const uint8_t b[] = {0x80, 0x01, 0x02, 0x03};
    EXPECT_EQ(dalk::read_be_uint32(b), 0x80010203u);
    // The same bits as a signed value: 2147549699 - 4294967296 = -2147417597.
    EXPECT_EQ(dalk::read_be_int32(b), -2147417597);
    EXPECT_EQ(dalk::read_be_uint16(b), 0x8001u);
    Reporter rep;
    Context ctx(true, &rep);
    const uint8_t max[] = {0x7f, 0xff, 0xff, 0xff};
    // 0x7fffffff is the largest value accepted; 0x80000000, one more, raises the error below.
    EXPECT_EQ(dalk::read_be_uint31(ctx, max), 0x7fffffffu);
    const uint8_t over[] = {0x80, 0, 0, 0};
    EXPECT_TRUE(raises(ctx, [&] { dalk::read_be_uint31(ctx, over); }));
    EXPECT_EQ(rep.errors, std::vector<std::string>{"PNG unsigned integer out of range.\n"});
}

struct SigCmpCase {
    std::vector<uint8_t> bytes;
    size_t start, count;
    int expected;
};

TEST(Signature, Compare) {
    const std::vector<uint8_t> sig{137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<uint8_t> low = sig, high = sig, tail_bad = sig;
    // The signature holds 78 at index 2, so 77 sorts below it. The 200 sorts above only if bytes
    // compare as unsigned; as a signed char it would be -56.
    low[2] = 77;
    high[2] = 200;
    tail_bad[1] = 0;
    // The range is cut to the 8 signature bytes: start 4 with count 8 compares only indices 4 to 7
    // and so misses the bad byte at index 1. An empty range, from count 0 or start 8, compares
    // equal. Ranges that skip index 2, such as start 3 with count 5, do not see the change in low.
    const SigCmpCase cases[] = {
        {sig, 0, 8, 0},  {sig, 0, 100, 0}, {low, 0, 8, -1},     {high, 0, 8, 1},
        {low, 0, 2, 0},  {low, 3, 5, 0},   {tail_bad, 4, 8, 0}, {tail_bad, 0, 8, -1},
        {high, 8, 8, 0}, {high, 0, 0, 0},  {high, 2, 1, 1},     {high, 7, 8, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
        EXPECT_EQ(dalk_sig_cmp(c.bytes.data(), c.start, c.count), c.expected);
    }
    // The result has the opposite sense to dalk_sig_cmp: 1 means a match. Checking no bytes also
    // matches, and low passes with 2 bytes but fails with 3, when index 2 comes into range.
    EXPECT_EQ(dalk_check_sig(sig.data(), 8), 1);
    EXPECT_EQ(dalk_check_sig(sig.data(), 4), 1);
    EXPECT_EQ(dalk_check_sig(sig.data(), 0), 1);
    EXPECT_EQ(dalk_check_sig(low.data(), 2), 1);
    EXPECT_EQ(dalk_check_sig(low.data(), 3), 0);
    EXPECT_EQ(dalk_check_sig(low.data(), 20), 0);
    EXPECT_EQ(dalk_check_sig(low.data(), -1), 0);  // a negative count checks all 8
}

TEST(Signature, SigBytes) {
    Reporter rep;
    Context ctx(true, &rep);
    // Negative counts become 0 and 8 is the upper limit; 9 is refused with an error, not lowered
    // to 8.
    const std::pair<int, int> cases[] = {{-3, 0}, {0, 0}, {5, 5}, {8, 8}};
    for (auto [in, out] : cases) {
        dalk_set_sig_bytes(ctx, in);
        EXPECT_EQ(ctx->stream.sig_bytes, out) << in;
    }
    EXPECT_TRUE(raises(ctx, [&] { dalk_set_sig_bytes(ctx, 9); }));
    EXPECT_EQ(rep.errors, std::vector<std::string>{"Too many bytes for PNG signature."});
}

}  // namespace
