// Stored unknown chunks are read into a block that grows with the data, so
// the declared length alone never decides how much is allocated.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/support.hpp"

using namespace dalk_test;

namespace {

// Feeds in-memory streams holding one uninterpreted chunk through the reader and gathers the
// outcome, the stored bytes and the allocator's figures in one result. One test checks that a 3
// MiB chunk comes back byte for byte. The other declares a length far beyond the bytes supplied
// and checks that the read fails without a large allocation. Both expect nothing to be left
// allocated.
struct Result {
    bool failed = false;
    std::string error;
    std::vector<uint8_t> stored;
    uint32_t largest_allocation = 0;
    int64_t live_after = 0;
};

Result read_with_unknown_chunk(const std::vector<uint8_t> &file) {
    Result r;
    Allocator alloc;
    Reporter rep;
    MemSource src(file);
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning,
                                  &alloc, Allocator::malloc_fn, Allocator::free_fn);
    dalk_info *info = dalk_create_info_struct(ctx);
    // Library errors jump back here with a nonzero value. ctx and info are set before this point
    // and not changed until the destroy call, so cleanup can use them on both paths.
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_read_fn(ctx, &src, MemSource::read);
        dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, nullptr, 0);
        dalk_read_info(ctx, info);
        dalk_unknown_chunk *u = nullptr;
        if (dalk_get_unknown_chunks(ctx, info, &u) == 1)
            r.stored.assign(u[0].data, u[0].data + u[0].size);
    } else {
        r.failed = true;
        r.error = rep.errors.empty() ? "" : rep.errors.back();
    }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    for (uint32_t s : alloc.sizes) r.largest_allocation = std::max(r.largest_allocation, s);
    // Taken after the destroy call, so anything still counted is a leak.
    r.live_after = alloc.live;
    return r;
}

}  // namespace

TEST(UnknownChunkGrowth, LargeChunkIsStoredWhole) {
    std::vector<uint8_t> data(3u << 20);
    // i * 7 alone repeats every 256 bytes; adding i >> 12 shifts the pattern by one in each
    // 4096-byte block, so data put back in the wrong block shows up.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + (i >> 12));
    ChunkBuilder b;
    b.signature().ihdr(1, 1, 8, 0).chunk("prVt", data).idat_rows({0, 0}).iend();
    Result r = read_with_unknown_chunk(b.bytes());
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.stored, data);
    EXPECT_EQ(r.live_after, 0);
}

TEST(UnknownChunkGrowth, HugeDeclaredLengthOnShortStreamAllocatesLittle) {
    ChunkBuilder b;
    b.signature().ihdr(1, 1, 8, 0);
    std::vector<uint8_t> bytes = b.bytes();
    put_be32(bytes, 0x7fffffff);
    put_str(bytes, "prVt");
    bytes.insert(bytes.end(), 100, 0xab);  // far fewer bytes than declared
    Result r = read_with_unknown_chunk(bytes);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "Read Error");
    EXPECT_LE(r.largest_allocation, 1u << 20);
    EXPECT_EQ(r.live_after, 0);
}
