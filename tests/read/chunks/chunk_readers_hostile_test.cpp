// Hostile and degenerate input for the chunk readers: lengths the stream
// does not hold, CRC failures, failing allocations and a missing record.
// Every run must end with the data, a warning or an error at the recovery
// point, with nothing left allocated once the context is destroyed.
#include "chunk_readers_fixture.hpp"

namespace chunk_test {
namespace {

using Strings = std::vector<std::string>;

// The readers that take a chunk whole into a block of length + 1 bytes.
const char *const whole_chunk_types[] = {"iCCP", "sPLT", "pCAL", "sCAL", "tEXt", "zTXt"};

// A chunk declaring 2^31 - 1 data bytes with only a few present: reading
// fails on the short stream, without the block ever approaching the
// declared size.
TEST(ChunkReadersHostile, HugeDeclaredLengthOnShortStream) {
    for (const char *type : whole_chunk_types) {
        Session s;
        Bytes stream = header(2).bytes();
        stream.insert(stream.end(), {0x7f, 0xff, 0xff, 0xff});
        stream.insert(stream.end(), type, type + 4);
        stream.insert(stream.end(), 5000, 'a');
        EXPECT_TRUE(s.read(stream, s.info)) << type;
        EXPECT_EQ(s.last_error(), "Read Error") << type;
        EXPECT_LT(s.alloc.peak_bytes, 4u << 20) << type;
        s.destroy();
    }
}

// A large chunk that is all there grows its block to exactly length + 1
// and reads back intact.
TEST(ChunkReadersHostile, LargeChunkGrowsToItsLength) {
    const std::string big((3u << 20) + 17, 'k');
    Session s;
    ASSERT_FALSE(s.read(header(0).chunk("tEXt", cat({text("Key"), bytes({0}), text(big)}))))
        << s.last_error();
    ASSERT_EQ(s.info->text_count, 1);
    EXPECT_EQ(s.info->text[0].text_length, big.size());
    EXPECT_EQ(std::string(s.info->text[0].text), big);
    EXPECT_LT(s.alloc.peak_bytes, 4 * big.size());
}

// Streams that end inside a chunk's data: the error leaves no block behind.
TEST(ChunkReadersHostile, TruncatedChunkDataLeaksNothing) {
    const struct {
        const char *type;
        Bytes data;
    } chunks[] = {
        {"iCCP", cat({text("name"), bytes({0, 0}), dalk_test::zlib_compress(Bytes(100, 1))})},
        {"sPLT", cat({text("p"), bytes({0, 8}), Bytes(60, 3)})},
        {"pCAL", cat({text("x"), bytes({0}), Bytes(8, 0), bytes({0, 2}), text(lit("u\0a\0b"))})},
        {"sCAL", cat({bytes({1}), text(lit("1\0"
                                           "2"))})},
        {"tEXt", text(lit("key\0value"))},
        {"zTXt", cat({text("key"), bytes({0, 0}), dalk_test::zlib_compress(text("value"))})},
        {"cHRM", Bytes(32, 0)},
        {"PLTE", Bytes(30, 0)},
    };
    for (const auto &c : chunks) {
        const Bytes full = header(2).chunk(c.type, c.data).bytes();
        // Cut inside the data, and inside the CRC.
        for (long cut : {7L, 2L}) {
            Session s;
            const Bytes stream(full.begin(), full.end() - cut);
            EXPECT_TRUE(s.read(stream, s.info)) << c.type;
            EXPECT_EQ(s.last_error(), "Read Error") << c.type;
            s.destroy();
        }
    }
}

// Under the policy that makes an ancillary CRC failure an error, the error
// comes after the block was read; it must not stay allocated.
TEST(ChunkReadersHostile, CrcErrorWhileHoldingBlock) {
    for (const char *type : whole_chunk_types) {
        Session s;
        dalk_set_crc_action(s.ctx, DALK_CRC_ACTION_DEFAULT, DALK_CRC_ACTION_ERROR);
        EXPECT_TRUE(s.read(header(2).chunk_bad_crc(type, text(lit("k\0\0\0\0\0\0\0\0\0")))));
        EXPECT_EQ(s.last_error(), std::string(type) + ": CRC error");
        s.destroy();
    }
}

// Under the default policy a rejected ancillary chunk is dropped whole.
TEST(ChunkReadersHostile, RejectedCrcStoresNothing) {
    const struct {
        const char *type;
        Bytes data;
        uint32_t valid;
    } chunks[] = {
        {"gAMA", be32(45455), DALK_VALID_gAMA},
        {"sBIT", {8, 8, 8}, DALK_VALID_sBIT},
        {"sRGB", {0}, DALK_VALID_sRGB},
        {"iCCP", cat({text("n"), bytes({0, 0}), dalk_test::zlib_compress(be32(4))}),
         DALK_VALID_iCCP},
        {"bKGD", Bytes(6, 1), DALK_VALID_bKGD},
        {"pHYs", Bytes(9, 1), DALK_VALID_pHYs},
        {"oFFs", Bytes(9, 1), DALK_VALID_oFFs},
        {"sCAL",
         cat({bytes({1}), text(lit("1\0"
                                   "2"))}),
         DALK_VALID_sCAL},
        {"sPLT", cat({text("p"), bytes({0, 8})}), DALK_VALID_sPLT},
        {"tIME", Bytes(7, 1), DALK_VALID_tIME},
    };
    for (const auto &c : chunks) {
        Session s;
        ASSERT_FALSE(s.read(header(2).chunk_bad_crc(c.type, c.data).chunk("tEXt", text("after"))));
        EXPECT_EQ(s.rep.warnings, Strings{std::string(c.type) + ": CRC error"});
        EXPECT_EQ(s.info->valid_bits & c.valid, 0u) << c.type;
        EXPECT_EQ(s.info->text_count, 1);  // the next chunk was read in step
    }
    Session s;
    ASSERT_FALSE(s.read(header(2).chunk_bad_crc("tEXt", text(lit("k\0v")))));
    EXPECT_EQ(s.info->text_count, 0);
}

// A stream holding every chunk kind the readers store.
Bytes every_chunk_stream() {
    ChunkBuilder b = header(3);
    b.chunk("gAMA", be32(45455))
        .chunk("cHRM", cat({be32(31270), be32(32900), be32(64000), be32(33000), be32(30000),
                            be32(60000), be32(15000), be32(6000)}))
        .chunk("sBIT", {4, 4, 4})
        .chunk("iCCP", cat({text("icc"), bytes({0, 0}),
                            dalk_test::zlib_compress(cat({be32(12), Bytes(20, 5)}))}))
        .chunk("PLTE", Bytes(12, 7))
        .chunk("tRNS", {0, 128, 255})
        .chunk("bKGD", {1})
        .chunk("hIST", cat({be16(1), be16(2), be16(3), be16(4)}))
        .chunk("pHYs", cat({be32(1), be32(1), bytes({0})}))
        .chunk("oFFs", cat({be32(1), be32(2), bytes({0})}))
        .chunk("pCAL",
               cat({text("x"), bytes({0}), Bytes(8, 0), bytes({0, 2}), text(lit("u\0a\0b"))}))
        .chunk("sCAL", cat({bytes({1}), text(lit("1\0"
                                                 "2"))}))
        .chunk("sPLT", cat({text("p"), bytes({0, 8}), Bytes(12, 1)}))
        .chunk("tIME", cat({be16(2000), bytes({1, 1, 0, 0, 0})}))
        .chunk("tEXt", text(lit("k\0v")))
        .chunk("zTXt", cat({text("z"), bytes({0, 0}), dalk_test::zlib_compress(Bytes(100, 'z'))}));
    return b.bytes();
}

// The Nth allocation fails, for every N until reading succeeds: each run
// ends in the data (perhaps with warnings) or an error, never a crash, and
// the books balance after destruction.
TEST(ChunkReadersHostile, FailingAllocationAtEveryStep) {
    const Bytes stream = every_chunk_stream();
    bool succeeded = false;
    for (uint64_t n = 1; n < 500 && !succeeded; ++n) {
        Session s;
        s.alloc.fail_at = s.alloc.calls + n;
        const bool raised = s.read(stream, s.info);
        if (raised) {
            const std::string e = s.last_error();
            EXPECT_TRUE(e == "Out of Memory!" || e == "Insufficient memory to store zTXt chunk." ||
                        e.rfind("Not enough memory", 0) == 0)
                << "allocation " << n << ": " << e;
        }
        succeeded = !raised && s.alloc.calls < s.alloc.fail_at;
        s.destroy();
    }
    EXPECT_TRUE(succeeded);
}

// Without a record (the end chunks read into none) every chunk is read and
// checked and the stream stays in step, but nothing is stored: neither in a
// record nor in the context's copies.
TEST(ChunkReadersHostile, NullRecordStoresNothing) {
    Session s;
    ASSERT_FALSE(s.read(every_chunk_stream(), nullptr)) << s.last_error();
    // The palette went nowhere, so the alpha values and the histogram match
    // no palette.
    EXPECT_EQ(s.rep.warnings,
              (Strings{"Incorrect tRNS chunk length", "Incorrect hIST chunk length"}));
    EXPECT_EQ(s.info->valid_bits, 0u);
    EXPECT_EQ(s.info->text_count, 0);
    EXPECT_EQ(s.ctx->xf.palette, nullptr);
    EXPECT_EQ(s.ctx->xf.palette_count, 0);
    EXPECT_EQ(s.ctx->xf.trans_count, 0);
    EXPECT_EQ(s.ctx->xf.palette_alpha, nullptr);
    EXPECT_EQ(s.ctx->gamma.file_gamma, 0.0f);
    EXPECT_EQ(s.ctx->gamma.background.index, 0);
    EXPECT_EQ(s.ctx->xf.significant_bits.red, 0);
    EXPECT_EQ(s.ctx->geom.width, 4u);  // the header's copies are the stream's geometry
}

// The same stream into a record stores everything without a warning; the
// baseline for the two tests above.
TEST(ChunkReadersHostile, EveryChunkStored) {
    Session s;
    ASSERT_FALSE(s.read(every_chunk_stream(), s.info)) << s.last_error();
    EXPECT_TRUE(s.rep.warnings.empty()) << s.last_warning();
    const uint32_t all = DALK_VALID_gAMA | DALK_VALID_sBIT | DALK_VALID_cHRM | DALK_VALID_PLTE |
                         DALK_VALID_tRNS | DALK_VALID_bKGD | DALK_VALID_hIST | DALK_VALID_pHYs |
                         DALK_VALID_oFFs | DALK_VALID_tIME | DALK_VALID_pCAL | DALK_VALID_iCCP |
                         DALK_VALID_sPLT | DALK_VALID_sCAL;
    EXPECT_EQ(s.info->valid_bits, all);
    EXPECT_EQ(s.info->text_count, 2);
}

}  // namespace
}  // namespace chunk_test

namespace chunk_test {
namespace {

// Large chunks are read into a block that doubles from 1 MiB; a length of
// exactly 1 MiB times a power of two fills such a block to its last byte,
// and the NUL after the data must still land inside it (AddressSanitizer
// sees the difference).
TEST(ChunkReadersHostile, LargeTextAtTheBlockSizes) {
    for (const uint32_t length : {(1u << 20) - 1, 1u << 20, (1u << 20) + 1, 1u << 21}) {
        Session s;
        Bytes body = text("Big");
        body.push_back(0);
        body.resize(length, 'x');
        ASSERT_FALSE(s.read(header(0).chunk("tEXt", body))) << s.last_error();
        ASSERT_EQ(s.info->text_count, 1) << length;
        EXPECT_EQ(s.info->text[0].text_length, length - 4);
        EXPECT_EQ(s.info->text[0].text[length - 4], 0);
    }
}

}  // namespace
}  // namespace chunk_test
