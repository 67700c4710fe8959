// The allocation layer: dalk_malloc and friends, checked array sizes, the
// zlib hooks and the record allocator.
#include <cstdlib>

#include "core_fixture.hpp"

using namespace dalk_test;

namespace {

TEST(Memory, MallocEdgeCases) {
    Reporter rep;
    Allocator alloc;
    Context ctx(true, &rep, &alloc);
    // Taken after construction, so that allocations made while creating the context do not count.
    uint64_t calls = alloc.calls;
    EXPECT_EQ(dalk_malloc(ctx, 0), nullptr);
    EXPECT_EQ(dalk_malloc(nullptr, 16), nullptr);
    EXPECT_EQ(dalk_malloc_warn(ctx, 0), nullptr);
    EXPECT_EQ(dalk_malloc_default(ctx, 0), nullptr);
    EXPECT_EQ(dalk_malloc_default(nullptr, 16), nullptr);
    dalk_free(ctx, nullptr);
    // The pointer is to a local object, which must not reach a real free: with a null context both
    // calls have to return without touching it.
    dalk_free(nullptr, &alloc);
    dalk_free_default(nullptr, &alloc);
    EXPECT_EQ(alloc.calls, calls);  // none of those reached the allocator
    EXPECT_TRUE(rep.errors.empty());

    void *p = dalk_malloc(ctx, 24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(alloc.sizes.back(), 24u);
    dalk_free(ctx, p);

    // Failure: an error, or nothing with the null-result flag; the warning
    // variant restores the whole flags word.
    alloc.fail_at = alloc.calls + 1;
    // Failure has to last beyond a single call, because the three requests below must each fail.
    alloc.fail_all_after = true;
    EXPECT_TRUE(raises(ctx, [&] { dalk_malloc(ctx, 24); }));
    EXPECT_EQ(rep.errors, std::vector<std::string>{"Out of Memory!"});
    // Assigns the whole word without DALK_FLAG_NULL_ALLOC_OK. The comparison after
    // dalk_malloc_warn then shows that the flag is not left set, which would turn later errors
    // into silent null results.
    ctx->flags = DALK_FLAG_CRC_ANC_USE | DALK_FLAG_STRIP_ALPHA;
    EXPECT_EQ(dalk_malloc_warn(ctx, 24), nullptr);
    EXPECT_EQ(ctx->flags, DALK_FLAG_CRC_ANC_USE | DALK_FLAG_STRIP_ALPHA);
    ctx->flags |= DALK_FLAG_NULL_ALLOC_OK;
    EXPECT_EQ(dalk_malloc(ctx, 24), nullptr);
    // Still the one error from the first failure: neither null result added another.
    EXPECT_EQ(rep.errors.size(), 1u);
    EXPECT_TRUE(rep.warnings.empty());
}

TEST(Memory, ArraySizesThatDoNotFitAreAllocationFailures) {
    Reporter rep;
    Allocator alloc;
    Context ctx(true, &rep, &alloc);
    uint64_t calls = alloc.calls;
    // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32 bits. The next line reaches 2^32 only
    // through the extra byte: 0xffffffff * 1 + 1.
    EXPECT_EQ(dalk::malloc_array_warn(ctx, 0x10000, 0x10000), nullptr);
    EXPECT_EQ(dalk::malloc_array_warn(ctx, 0xffffffffu, 1, 1), nullptr);
    EXPECT_TRUE(raises(ctx, [&] { dalk::malloc_array(ctx, 0x80000000u, 2); }));
    EXPECT_EQ(rep.errors, std::vector<std::string>{"Out of Memory!"});
    EXPECT_EQ(alloc.calls, calls);  // refused before the allocator
    ctx->flags |= DALK_FLAG_NULL_ALLOC_OK;
    // 3 * 0x60000000 is 0x120000000, which would wrap to 0x20000000, a plausible size for a block
    // that is far too small.
    EXPECT_EQ(dalk::malloc_array(ctx, 3, 0x60000000u), nullptr);
    ctx->flags &= ~DALK_FLAG_NULL_ALLOC_OK;

    void *p = dalk::malloc_array(ctx, 7, 3, 2);
    ASSERT_NE(p, nullptr);
    // 7 * 3 elements plus 2 extra bytes.
    EXPECT_EQ(alloc.sizes.back(), 23u);
    dalk_free(ctx, p);
}

TEST(Memory, ZlibHooks) {
    Reporter rep;
    Allocator alloc;
    Context ctx(true, &rep, &alloc);
    // A flag unrelated to allocation, so the final comparison shows that the hook leaves the word
    // as it found it even after a failure.
    ctx->flags = DALK_FLAG_KEEP_UNKNOWN;
    void *p = dalk::zalloc(ctx.get(), 10, 12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(alloc.sizes.back(), 120u);
    dalk::zfree(ctx.get(), p);

    // A product that does not fit is a warning and a null result, never an error, so control
    // returns to zlib normally.
    EXPECT_EQ(dalk::zalloc(ctx.get(), 0x10000, 0x10000), nullptr);
    EXPECT_EQ(rep.warnings, std::vector<std::string>{"Potential overflow in dalk_zalloc()"});
    EXPECT_EQ(dalk::zalloc(ctx.get(), 1, 0), nullptr);

    // zlib gets nothing on failure, and reports its own memory error.
    alloc.fail_at = alloc.calls + 1;
    EXPECT_EQ(dalk::zalloc(ctx.get(), 1, 64), nullptr);
    EXPECT_TRUE(rep.errors.empty());
    EXPECT_EQ(ctx->flags, DALK_FLAG_KEEP_UNKNOWN);
}

TEST(Memory, CopyFillAndMemoryCallbacks) {
    Context ctx(true);
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
    EXPECT_EQ(dalk_memcpy_check(ctx, b, a, 4), b);
    EXPECT_EQ(b[3], 4);
    // Only three bytes are filled, so b[3] keeps the 4 copied above.
    EXPECT_EQ(dalk_memset_check(ctx, b, 0x5a, 3), b);
    EXPECT_EQ(b[0], 0x5a);
    EXPECT_EQ(b[3], 4);

    Allocator alloc;
    dalk_set_mem_fn(ctx, &alloc, Allocator::malloc_fn, Allocator::free_fn);
    EXPECT_EQ(dalk_get_mem_ptr(ctx), &alloc);
    void *p = dalk_malloc(ctx, 8);
    EXPECT_EQ(alloc.live, 1);
    dalk_free(ctx, p);
    EXPECT_EQ(alloc.live, 0);
    // Back to the defaults before the test ends: alloc is declared after ctx and is destroyed
    // first, so the context's own cleanup would otherwise go through a dead allocator.
    dalk_set_mem_fn(ctx, nullptr, nullptr, nullptr);
    EXPECT_EQ(dalk_get_mem_ptr(nullptr), nullptr);
}

// The caller's allocator may hand back dirty memory; records are zeroed.
struct DirtyAllocator {
    // Size of the latest request; the test resets it to 0 to detect whether a call was made.
    uint32_t last_size = 0;
    static void *malloc_fn(dalk_struct *ctx, uint32_t size) {
        // The allocator finds itself through the context, so alloc_library_record must pass one
        // that carries the memory pointer even while the first context is still being created.
        auto *self = static_cast<DirtyAllocator *>(dalk_get_mem_ptr(ctx));
        self->last_size = size;
        void *p = std::malloc(size);
        // A nonzero fill, so the zeros checked later can only come from the library.
        std::memset(p, 0xCD, size);
        return p;
    }
    static void free_fn(dalk_struct *, void *p) { std::free(p); }
};

TEST(Memory, LibraryRecords) {
    DirtyAllocator dirty;
    for (int kind : {dalk::record_context, dalk::record_info}) {
        size_t size = kind == dalk::record_context ? sizeof(dalk_struct) : sizeof(dalk_info);
        auto *rec = static_cast<uint8_t *>(
            dalk::alloc_library_record(kind, DirtyAllocator::malloc_fn, &dirty));
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(dirty.last_size, size);
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(rec[i], 0) << i;
        dalk::free_library_record(rec, DirtyAllocator::free_fn, &dirty);
    }
    dirty.last_size = 0;
    // Neither 3 nor 0 is a record kind, and both must be refused before any allocation, as
    // last_size staying 0 shows for the first.
    EXPECT_EQ(dalk::alloc_library_record(3, DirtyAllocator::malloc_fn, &dirty), nullptr);
    EXPECT_EQ(dalk::alloc_library_record(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(dirty.last_size, 0u);
    void *plain = dalk::alloc_library_record(dalk::record_info, nullptr, nullptr);
    EXPECT_NE(plain, nullptr);
    // Allocated without a callback, so it is released without one too. The call after it shows
    // that a null record is accepted.
    dalk::free_library_record(plain, nullptr, nullptr);
    dalk::free_library_record(nullptr, DirtyAllocator::free_fn, &dirty);
}

}  // namespace
