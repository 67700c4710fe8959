// The allocation layer: every block the library allocates passes through
// dalk_malloc on its context, so a caller's allocator sees all of them.
#include <cstdlib>

#include "core/internal.hpp"

extern "C" {

void *dalk_malloc(dalk_struct *ctx, uint32_t size) {
    if (ctx == nullptr || size == 0) return nullptr;
    void *ret = ctx->mem.malloc_fn ? ctx->mem.malloc_fn(ctx, size) : dalk_malloc_default(ctx, size);
    if (ret == nullptr && !(ctx->flags & DALK_FLAG_NULL_ALLOC_OK))
        dalk_error(ctx, "Out of Memory!");
    return ret;
}

void *dalk_malloc_warn(dalk_struct *ctx, uint32_t size) {
    if (ctx == nullptr || size == 0) return nullptr;
    uint32_t saved = ctx->flags;
    ctx->flags |= DALK_FLAG_NULL_ALLOC_OK;
    void *ret = dalk_malloc(ctx, size);
    ctx->flags = saved;
    return ret;
}

void dalk_free(dalk_struct *ctx, void *ptr) {
    if (ctx == nullptr || ptr == nullptr) return;
    if (ctx->mem.free_fn)
        ctx->mem.free_fn(ctx, ptr);
    else
        dalk_free_default(ctx, ptr);
}

void *dalk_malloc_default(dalk_struct *ctx, uint32_t size) {
    if (ctx == nullptr || size == 0) return nullptr;
    return std::malloc(size);
}

void dalk_free_default(dalk_struct *ctx, void *ptr) {
    if (ctx == nullptr || ptr == nullptr) return;
    std::free(ptr);
}

void *dalk_memcpy_check(dalk_struct *, void *dst, const void *src, uint32_t size) {
    if (size != 0) std::memcpy(dst, src, size);
    return dst;
}

void *dalk_memset_check(dalk_struct *, void *dst, int value, uint32_t size) {
    if (size != 0) std::memset(dst, value, size);
    return dst;
}

void dalk_set_mem_fn(dalk_struct *ctx, void *mem_ptr, dalk_malloc_fn malloc_fn,
                     dalk_free_fn free_fn) {
    if (ctx == nullptr) return;
    ctx->mem.mem_ptr = mem_ptr;
    ctx->mem.malloc_fn = malloc_fn;
    ctx->mem.free_fn = free_fn;
}

void *dalk_get_mem_ptr(const dalk_struct *ctx) {
    return ctx ? ctx->mem.mem_ptr : nullptr;
}

}  // extern "C"

namespace dalk {

namespace {

// Size of a count * elem + extra request, or false when it needs more than
// 32 bits.
bool array_size(uint32_t count, uint32_t elem, uint32_t extra, uint32_t *size) {
    uint32_t product;
    return mul_fits(count, elem, &product) && add_fits(product, extra, size);
}

}  // namespace

void *malloc_array(dalk_struct *ctx, uint32_t count, uint32_t elem, uint32_t extra) {
    uint32_t size;
    if (array_size(count, elem, extra, &size)) return dalk_malloc(ctx, size);
    // A size that does not fit is a failed allocation, reported the same way.
    if (ctx != nullptr && !(ctx->flags & DALK_FLAG_NULL_ALLOC_OK))
        dalk_error(ctx, "Out of Memory!");
    return nullptr;
}

void *malloc_array_warn(dalk_struct *ctx, uint32_t count, uint32_t elem, uint32_t extra) {
    uint32_t size;
    if (!array_size(count, elem, extra, &size)) return nullptr;
    return dalk_malloc_warn(ctx, size);
}

// The caller's allocator gets a stand-in context on which only mem_ptr is
// meaningful, so dalk_get_mem_ptr works inside the callback. Its recovery
// point is zero, so an error raised on it ends the process.
void *alloc_library_record(int kind, dalk_malloc_fn malloc_fn, void *mem_ptr) {
    size_t size;
    if (kind == record_context)
        size = sizeof(dalk_struct);
    else if (kind == record_info)
        size = sizeof(dalk_info);
    else
        return nullptr;
    void *rec;
    if (malloc_fn) {
        dalk_struct tmp;
        std::memset(&tmp, 0, sizeof tmp);
        tmp.mem.mem_ptr = mem_ptr;
        rec = malloc_fn(&tmp, static_cast<uint32_t>(size));
    } else {
        rec = std::malloc(size);
    }
    if (rec) std::memset(rec, 0, size);
    return rec;
}

void free_library_record(void *record, dalk_free_fn free_fn, void *mem_ptr) {
    if (record == nullptr) return;
    if (free_fn) {
        dalk_struct tmp;
        std::memset(&tmp, 0, sizeof tmp);
        tmp.mem.mem_ptr = mem_ptr;
        free_fn(&tmp, record);
    } else {
        std::free(record);
    }
}

// zlib never asks for items of size 0; such a request gets nothing rather
// than a division by zero.
voidpf zalloc(voidpf opaque, uInt items, uInt size) {
    auto *ctx = static_cast<dalk_struct *>(opaque);
    if (ctx == nullptr || size == 0) return Z_NULL;
    if (items > 0xffffffffu / size) {
        dalk_warning(ctx, "Potential overflow in dalk_zalloc()");
        return Z_NULL;
    }
    uint32_t saved = ctx->flags;
    ctx->flags |= DALK_FLAG_NULL_ALLOC_OK;
    void *ret = dalk_malloc(ctx, items * size);
    ctx->flags = saved;
    return ret;
}

void zfree(voidpf opaque, voidpf ptr) {
    dalk_free(static_cast<dalk_struct *>(opaque), ptr);
}

}  // namespace dalk
