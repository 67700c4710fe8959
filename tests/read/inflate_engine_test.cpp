// The inflate engines behind one interface: zlib's and, when built in,
// ISA-L's must agree on output, input used and verdict for any cutting of
// the input and the output, and describe faults in zlib's words where the
// two see the same fault.
#include "read/inflate_engine.hpp"

#include <zlib.h>

#include <cstring>

#include "support/support.hpp"

namespace {

using dalk_test::Allocator;
using dalk_test::Reporter;

struct Result {
    int ret = Z_OK;  // the last call's result
    std::vector<uint8_t> out;
    uint64_t total_in = 0;
    uint32_t left_in = 0;  // bytes of the last piece not taken
    std::string msg;
};

// Feeds `stream` in pieces of `piece` bytes into output windows of `room`
// bytes until the stream ends, fails, or input runs out.
Result inflate_all(dalk_struct *ctx, uint8_t kind, const std::vector<uint8_t> &stream, size_t piece,
                   size_t room) {
    dalk::inflate_engine e;
    Result r;
    EXPECT_EQ(dalk::inflate_engine_init(ctx, &e, kind), Z_OK);
    size_t pos = 0;
    for (int guard = 0; guard < 1 << 22; guard++) {
        if (e.avail_in == 0 && pos < stream.size()) {
            const size_t n = std::min(piece, stream.size() - pos);
            e.next_in = stream.data() + pos;
            e.avail_in = static_cast<uint32_t>(n);
            pos += n;
        }
        const size_t have = r.out.size();
        r.out.resize(have + room);
        e.next_out = r.out.data() + have;
        e.avail_out = static_cast<uint32_t>(room);
        r.ret = dalk::inflate_engine_run(&e);
        r.out.resize(have + room - e.avail_out);
        if (r.ret != Z_OK && r.ret != Z_BUF_ERROR) break;
        if (e.avail_in == 0 && pos == stream.size() && e.avail_out != 0) break;
    }
    r.total_in = e.total_in;
    r.left_in = e.avail_in;
    r.msg = e.msg != nullptr ? e.msg : "";
    EXPECT_EQ(e.total_out, r.out.size());
    // A finished stream keeps its verdict.
    if (r.ret == Z_STREAM_END || r.ret == Z_DATA_ERROR || r.ret == Z_NEED_DICT) {
        EXPECT_EQ(dalk::inflate_engine_run(&e), r.ret);
    }
    dalk::inflate_engine_end(ctx, &e);
    return r;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t> &data, int level, int window,
                              int strategy) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window, 8, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&zs, data.size()) + 16);
    zs.next_in = const_cast<uint8_t *>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Image-like data: a noisy gradient with runs and a repeat 32768 bytes back,
// the farthest distance deflate has.
std::vector<uint8_t> sample_data(size_t n) {
    std::vector<uint8_t> d(n);
    uint32_t s = 12345;
    for (size_t i = 0; i < n; i++) {
        s = s * 1103515245u + 12345u;
        d[i] = static_cast<uint8_t>((i / 7) + ((s >> 16) & 7));
        if ((i / 1000) % 5 == 0) d[i] = 0;
        if (i >= 40000 && i < 41000) d[i] = d[i - 32768];
    }
    return d;
}

// Deflate bits, least significant first; Huffman codes most significant
// bit first, as deflate stores them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; i++) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used++);
        }
    }
    void code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; i--) bits((code >> i) & 1, 1);
    }
};

class InflateEngine : public ::testing::TestWithParam<uint8_t> {
  protected:
    void SetUp() override {
        if (!dalk::inflate_engine_available(GetParam()))
            GTEST_SKIP() << "built without ISA-L: only the zlib engine is there";
        ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                        Reporter::warning, &alloc, Allocator::malloc_fn,
                                        Allocator::free_fn);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        if (ctx != nullptr) dalk_destroy_read_struct(&ctx, nullptr, nullptr);
        EXPECT_EQ(alloc.live, 0);
    }
    Reporter rep;
    Allocator alloc;
    dalk_struct *ctx = nullptr;
};

TEST_P(InflateEngine, EveryCuttingOfValidStreamsGivesTheData) {
    const auto data = sample_data(70000);
    struct Stream {
        const char *name;
        int level, window, strategy;
    } streams[] = {
        {"stored", 0, 15, Z_DEFAULT_STRATEGY},
        {"fixed codes", 6, 15, Z_FIXED},
        {"dynamic codes", 9, 15, Z_DEFAULT_STRATEGY},
        {"codes only", 6, 15, Z_HUFFMAN_ONLY},
        {"runs", 6, 15, Z_RLE},
        // zlib keeps a 32K window whatever the header declares; so does ISA-L.
        {"small declared window", 6, 9, Z_DEFAULT_STRATEGY},
    };
    for (const auto &s : streams) {
        const auto stream = deflated(data, s.level, s.window, s.strategy);
        const std::pair<size_t, size_t> cuttings[] = {
            {1, 300}, {7, 1}, {4096, 300}, {stream.size(), 1}, {stream.size(), 1 << 20}};
        for (const auto &[piece, room] : cuttings) {
            SCOPED_TRACE(std::string(s.name) + ", pieces of " + std::to_string(piece) + ", room " +
                         std::to_string(room));
            const Result r = inflate_all(ctx, GetParam(), stream, piece, room);
            ASSERT_EQ(r.ret, Z_STREAM_END) << r.msg;
            EXPECT_TRUE(r.out == data);
            EXPECT_EQ(r.total_in, stream.size());
        }
    }
}

TEST_P(InflateEngine, BytesAfterTheStreamAreLeftUntaken) {
    auto stream = deflated(sample_data(5000), 6, 15, Z_DEFAULT_STRATEGY);
    const size_t length = stream.size();
    stream.insert(stream.end(), {1, 2, 3, 4, 5});
    const Result r = inflate_all(ctx, GetParam(), stream, stream.size(), 1 << 16);
    ASSERT_EQ(r.ret, Z_STREAM_END);
    EXPECT_EQ(r.total_in, length);
    EXPECT_EQ(r.left_in, 5u);
    // Cut into pieces, the count stays exact.
    EXPECT_EQ(inflate_all(ctx, GetParam(), stream, 3, 1 << 16).total_in, length);
}

TEST_P(InflateEngine, FaultsAreReportedInZlibsWords) {
    const bool isal = GetParam() == dalk::inflate_engine_isal;
    const auto good = deflated(sample_data(5000), 6, 15, Z_DEFAULT_STRATEGY);
    auto with_header = [](std::vector<uint8_t> s, uint8_t cmf, uint8_t flg_high) {
        s[0] = cmf;
        s[1] = flg_high;
        while ((s[0] * 256 + s[1]) % 31 != 0) s[1]++;
        return s;
    };
    // 'a', then a match of 3 bytes 2 back, with the fixed codes.
    BitWriter far;
    far.bits(1, 1);
    far.bits(1, 2);
    far.code(0x30 + 'a', 8);
    far.code(1, 7);  // length 3
    far.code(1, 5);  // distance 2
    far.code(0, 7);  // end of block
    std::vector<uint8_t> too_far = {0x78, 0x01};
    too_far.insert(too_far.end(), far.bytes.begin(), far.bytes.end());
    auto bad_check = good;
    bad_check.back() ^= 1;

    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
        const char *zlib_msg;
        const char *isal_msg;
    } cases[] = {
        {"header check",
         {0x78, 0x9d, 0x03, 0x00},
         "incorrect header check",
         "incorrect header check"},
        {"method 7", with_header(good, 0x77, 0), "unknown compression method",
         "unknown compression method"},
        {"window of 64K", with_header(good, 0x88, 0), "invalid window size", "invalid window size"},
        {"check value", bad_check, "incorrect data check", "incorrect data check"},
        {"distance before the start", too_far, "invalid distance too far back",
         "invalid distance too far back"},
        // ISA-L reports every bad block header alike; the wrapper tells the
        // reserved type apart in the first block only.
        {"block type 3",
         {0x78, 0x01, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "invalid block type",
         "invalid block type"},
        {"block type 3 after an empty stored block",
         {0x78, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0x07, 0, 0, 0, 0, 0, 0, 0, 0},
         "invalid block type",
         "invalid block header"},
        {"stored lengths",
         {0x78, 0x01, 0x01, 0x05, 0x00, 0xfa, 0xfe, 'h', 'e', 'l', 'l', 'o'},
         "invalid stored block lengths",
         "invalid block header"},
    };
    for (const auto &c : cases) {
        for (size_t piece : {size_t{1}, c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Result r = inflate_all(ctx, GetParam(), c.stream, piece, 1 << 16);
            EXPECT_EQ(r.ret, Z_DATA_ERROR);
            EXPECT_EQ(r.msg, isal ? c.isal_msg : c.zlib_msg);
        }
    }
}

TEST_P(InflateEngine, PresetDictionaryAndTruncation) {
    const auto data = sample_data(20000);
    const auto good = deflated(data, 6, 15, Z_DEFAULT_STRATEGY);
    // A preset dictionary, never used in PNG: zlib asks for it after its
    // 4-byte identifier.
    std::vector<uint8_t> dict = {0x78, 0x20, 1, 2, 3, 4, 0x4b, 0x04, 0x00};
    while ((dict[0] * 256 + dict[1]) % 31 != 0) dict[1]++;
    const Result d = inflate_all(ctx, GetParam(), dict, 1, 64);
    EXPECT_EQ(d.ret, Z_NEED_DICT);
    EXPECT_EQ(d.total_in, 6u);

    // Cut anywhere, the stream neither ends nor fails, and what came out is
    // the start of the data (ISA-L may hold back its last symbols).
    for (size_t cut : {size_t{1}, size_t{2}, size_t{3}, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<uint8_t> part(good.begin(), good.begin() + cut);
        const Result r = inflate_all(ctx, GetParam(), part, 5, 1000);
        EXPECT_TRUE(r.ret == Z_OK || r.ret == Z_BUF_ERROR) << r.ret;
        ASSERT_LE(r.out.size(), data.size());
        EXPECT_EQ(std::memcmp(r.out.data(), data.data(), r.out.size()), 0);
    }
}

TEST_P(InflateEngine, ResetServesTheNextStream) {
    const auto a = sample_data(3000), b = sample_data(9000);
    const auto sa = deflated(a, 1, 15, Z_DEFAULT_STRATEGY), sb = deflated(b, 9, 15, Z_RLE);
    dalk::inflate_engine e;
    ASSERT_EQ(dalk::inflate_engine_init(ctx, &e, GetParam()), Z_OK);
    for (const auto *pair : {&sa, &sb, &sa}) {
        const auto &want = pair == &sb ? b : a;
        std::vector<uint8_t> out(want.size() + 10);
        ASSERT_EQ(dalk::inflate_engine_reset(&e), Z_OK);
        e.next_in = pair->data();
        e.avail_in = static_cast<uint32_t>(pair->size());
        e.next_out = out.data();
        e.avail_out = static_cast<uint32_t>(out.size());
        ASSERT_EQ(dalk::inflate_engine_run(&e), Z_STREAM_END);
        out.resize(e.total_out);
        EXPECT_TRUE(out == want);
    }
    dalk::inflate_engine_end(ctx, &e);
    // Ending twice is harmless; a run after the end is refused.
    dalk::inflate_engine_end(ctx, &e);
    EXPECT_EQ(dalk::inflate_engine_run(&e), Z_STREAM_ERROR);
}

TEST_P(InflateEngine, OutOfMemoryLeavesNothingAllocated) {
    alloc.fail_at = alloc.calls + 1;
    alloc.fail_all_after = true;
    dalk::inflate_engine e;
    EXPECT_EQ(dalk::inflate_engine_init(ctx, &e, GetParam()), Z_MEM_ERROR);
    EXPECT_FALSE(e.ready);
    dalk::inflate_engine_end(ctx, &e);
    alloc.fail_at = 0;
    alloc.fail_all_after = false;
}

INSTANTIATE_TEST_SUITE_P(Engines, InflateEngine,
                         ::testing::Values(dalk::inflate_engine_zlib, dalk::inflate_engine_isal),
                         [](const auto &info) {
                             return info.param == dalk::inflate_engine_zlib ? "zlib" : "isal";
                         });

TEST(InflateEngineKinds, UnknownKindIsRefused) {
    dalk_struct *ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    dalk::inflate_engine e;
    EXPECT_FALSE(dalk::inflate_engine_available(7));
    EXPECT_EQ(dalk::inflate_engine_init(ctx, &e, 7), Z_STREAM_ERROR);
    EXPECT_EQ(dalk::inflate_engine_run(&e), Z_STREAM_ERROR);
    dalk::inflate_engine_end(ctx, &e);
    dalk_destroy_read_struct(&ctx, nullptr, nullptr);
}

}  // namespace
