// The part of every teardown that belongs to core: the blocks core
// allocates, the zlib stream, and the wipe of the record. The read and write
// teardowns (read/read_context.cpp, write/write_context.cpp) release the
// state of their own layers first.
#include "core/internal.hpp"

namespace {

// Zero the record but for the recovery point, the reporters, error_ptr and
// the memory callbacks. mem_ptr is kept with free_fn so that a caller's
// release callback called during the rest of the destruction still finds
// its pointer.
void wipe_context(dalk_struct *ctx) {
    jmp_buf point;
    std::memcpy(&point, &ctx->recovery_point, sizeof point);
    dalk_msg_fn error_fn = ctx->msg.error_fn;
    dalk_msg_fn warning_fn = ctx->msg.warning_fn;
    void *error_ptr = ctx->msg.error_ptr;
    dalk_free_fn free_fn = ctx->mem.free_fn;
    void *mem_ptr = ctx->mem.mem_ptr;
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    std::memcpy(&ctx->recovery_point, &point, sizeof point);
    ctx->msg.error_fn = error_fn;
    ctx->msg.warning_fn = warning_fn;
    ctx->msg.error_ptr = error_ptr;
    ctx->mem.free_fn = free_fn;
    ctx->mem.mem_ptr = mem_ptr;
}

}  // namespace

namespace dalk {

// A reading context only ever has an inflate stream and a writing one only
// a deflate stream; each is ended only if zlib set it up.
void teardown_core(dalk_struct *ctx) {
    if (ctx->zs.inflate_ready) inflateEnd(&ctx->zs.zstream);
    if (ctx->zs.zstream_ready) deflateEnd(&ctx->zs.zstream);
    dalk_free(ctx, ctx->zs.compression_buffer);
    dalk_free(ctx, ctx->legacy.time_text_buffer);
    wipe_context(ctx);
}

}  // namespace dalk
