// Life cycle of a reading context: creation, the deprecated re-initialiser,
// and the teardown and destroyer, which release the state of every layer a
// reader uses (its records, the transformation tables, the row staging, the
// chunk in progress and the push input) before core's own.
#include "core/internal.hpp"
#include "info/info.hpp"
#include "read/read.hpp"
#include "transform/transform.hpp"

namespace {

// Everything the context owns is released, including the blocks an error
// can leave behind: the keep list (without a record to wipe it went
// nowhere), the block and work array of a chunk being parsed, and the
// dithering set-up's temporaries. The push reader's input buffers are
// released here too: a push reader is a reading context, and this is its
// only teardown.
void teardown_read_context(dalk_struct *ctx, dalk_info *info, dalk_info *end_info) {
    if (info != nullptr) dalk::wipe_info(ctx, info);
    if (end_info != nullptr) dalk::wipe_info(ctx, end_info);
    dalk_free(ctx, ctx->rows.row_allocation);
    dalk_free(ctx, ctx->rows.previous_row);
    dalk_free(ctx, ctx->ahead.inflate_ahead);
    dalk::release_image_engine(ctx);
    dalk::release_dither_tables(ctx);
    dalk::release_gamma_tables(ctx);
    dalk_free(ctx, ctx->push.save_buffer);
    dalk_free(ctx, ctx->unknown.keep_list);
    dalk_free(ctx, ctx->stream.chunk_block);
    dalk_free(ctx, ctx->stream.chunk_work);
    dalk::teardown_core(ctx);
}

void reinit_read_context(dalk_struct *ctx, const char *user_ver) {
    if (dalk::version_differs(user_ver)) {
        ctx->msg.warning_fn = nullptr;
        dalk_warning(ctx, "Application uses deprecated dalk_read_init() and should be recompiled.");
    }
    dalk::reset_for_reinit(ctx);
    dalk::alloc_compression_buffer(ctx);
    dalk::init_inflate(ctx, {"zlib memory", "zlib version"});
    dalk_set_read_fn(ctx, nullptr, nullptr);
}

}  // namespace

extern "C" {

// An error during creation comes back to the setjmp below while this frame
// is alive; the partly built context is torn down and released through the
// allocator it came from. Before returning, the recovery point is disarmed
// (zeroed): an error that finds it so ends the process, because a caller
// that never armed its own has nowhere to return to.
dalk_struct *dalk_create_read_struct_2(const char *user_ver, void *error_ptr, dalk_msg_fn error_fn,
                                       dalk_msg_fn warning_fn, void *mem_ptr,
                                       dalk_malloc_fn malloc_fn, dalk_free_fn free_fn) {
    dalk_struct *volatile ctx = dalk::new_context(malloc_fn, mem_ptr);  // read after the jump
    if (ctx == nullptr) return nullptr;
    if (setjmp(ctx->recovery_point)) {
        teardown_read_context(ctx, nullptr, nullptr);
        dalk::free_library_record(ctx, free_fn, mem_ptr);
        return nullptr;
    }
    dalk::init_common(ctx, error_ptr, error_fn, warning_fn, mem_ptr, malloc_fn, free_fn, user_ver);
    dalk::init_inflate(ctx, {"zlib memory error", "zlib version error"});
    dalk_set_read_fn(ctx, nullptr, nullptr);
    dalk::disarm_recovery_point(ctx);
    return ctx;
}

dalk_struct *dalk_create_read_struct(const char *user_ver, void *error_ptr, dalk_msg_fn error_fn,
                                     dalk_msg_fn warning_fn) {
    return dalk_create_read_struct_2(user_ver, error_ptr, error_fn, warning_fn, nullptr, nullptr,
                                     nullptr);
}

void dalk_read_init_2(dalk_struct *ctx, const char *user_ver, size_t ctx_size, size_t info_size) {
    if (ctx == nullptr) return;
    dalk::check_caller_sizes(ctx, user_ver, ctx_size, info_size, true);
    reinit_read_context(ctx, user_ver);
}

void dalk_read_init(dalk_struct *ctx) {
    dalk_read_init_2(ctx, "1.0.6 or earlier", 0, 0);
}

// Records are released through their context's allocator; without a context
// there is no safe way to release them, so they are left alone (and their
// references untouched). The same record given twice is released once.
void dalk_destroy_read_struct(dalk_struct **ctx_ref, dalk_info **info_ref,
                              dalk_info **end_info_ref) {
    dalk_struct *ctx = ctx_ref ? *ctx_ref : nullptr;
    if (ctx == nullptr) return;
    dalk_info *info = info_ref ? *info_ref : nullptr;
    dalk_info *end_info = end_info_ref ? *end_info_ref : nullptr;
    bool end_is_info = end_info == info;
    if (end_is_info) end_info = nullptr;
    dalk_free_fn free_fn = ctx->mem.free_fn;
    void *mem_ptr = ctx->mem.mem_ptr;
    teardown_read_context(ctx, info, end_info);
    if (info != nullptr) {
        dalk_free_data(ctx, info, DALK_OWN_TEXT, -1);
        dalk::free_library_record(info, free_fn, mem_ptr);
        *info_ref = nullptr;
    }
    if (end_info != nullptr) {
        dalk_free_data(ctx, end_info, DALK_OWN_TEXT, -1);
        dalk::free_library_record(end_info, free_fn, mem_ptr);
    }
    if (end_info_ref != nullptr && *end_info_ref != nullptr && (end_info || end_is_info))
        *end_info_ref = nullptr;
    dalk::free_library_record(ctx, free_fn, mem_ptr);
    *ctx_ref = nullptr;
}

}  // extern "C"
