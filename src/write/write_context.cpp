// Life cycle of a writing context: creation, the deprecated re-initialiser,
// and the teardown and destroyer, which release the writer's state (text
// being compressed, row buffers, filter candidates and heuristics) before
// core's own.
#include "core/internal.hpp"
#include "write/write.hpp"

namespace {

// Serves both a failed creation and dalk_destroy_write_struct. The writer's buffers go first
// because dalk_free needs a working context, which teardown_core then takes down. The context
// record itself stays allocated, so the caller must still pass it to free_library_record. The
// freed fields are not reset here, so run this once per context.
void teardown_write_context(dalk_struct *ctx) {
    dalk::release_pending_text(ctx);
    dalk_free(ctx, ctx->rows.row_buffer);
    dalk_free(ctx, ctx->rows.previous_row);
    dalk_free(ctx, ctx->filter.filtered_sub);
    dalk_free(ctx, ctx->filter.filtered_up);
    dalk_free(ctx, ctx->filter.filtered_average);
    dalk_free(ctx, ctx->filter.filtered_paeth);
    dalk_free(ctx, ctx->filter.filter_history);
    dalk_free(ctx, ctx->filter.history_weight);
    dalk_free(ctx, ctx->filter.history_weight_inverse);
    dalk_free(ctx, ctx->filter.filter_cost);
    dalk_free(ctx, ctx->filter.filter_cost_inverse);
    dalk_free(ctx, ctx->unknown.keep_list);
    dalk_free(ctx, ctx->engines.fast_stream);
    dalk::teardown_core(ctx);
}

// Brings a caller-supplied context back to writer defaults. The caller's warning_fn is cleared
// before the version warning, so that handler does not receive it. The reset comes before the
// setup calls so that it cannot undo them.
void reinit_write_context(dalk_struct *ctx, const char *user_ver) {
    if (dalk::version_differs(user_ver)) {
        ctx->msg.warning_fn = nullptr;
        dalk_warning(ctx,
                     "Application uses deprecated dalk_write_init() and should be recompiled.");
    }
    dalk::reset_for_reinit(ctx);
    dalk::clear_processor_features(ctx);
    dalk_set_write_fn(ctx, nullptr, nullptr, nullptr);
    dalk::alloc_compression_buffer(ctx);
    dalk_set_filter_heuristics(ctx, 0, 1, nullptr, nullptr);
}

}  // namespace

extern "C" {

// As dalk_create_read_struct_2 (read/read_context.cpp) for the recovery
// point. No deflate stream yet: the writer starts one when it begins
// compressing.
dalk_struct *dalk_create_write_struct_2(const char *user_ver, void *error_ptr, dalk_msg_fn error_fn,
                                        dalk_msg_fn warning_fn, void *mem_ptr,
                                        dalk_malloc_fn malloc_fn, dalk_free_fn free_fn) {
    dalk_struct *volatile ctx = dalk::new_context(malloc_fn, mem_ptr);  // read after the jump
    if (ctx == nullptr) return nullptr;
    // The first pass returns 0 and continues; an error during the setup below jumps back here with
    // a nonzero value. Cleanup uses the free_fn and mem_ptr parameters, not ctx->mem, since setup
    // may have failed before storing them. They are not modified after setjmp, so their values
    // survive the jump.
    if (setjmp(ctx->recovery_point)) {
        teardown_write_context(ctx);
        dalk::free_library_record(ctx, free_fn, mem_ptr);
        return nullptr;
    }
    dalk::init_common(ctx, error_ptr, error_fn, warning_fn, mem_ptr, malloc_fn, free_fn, user_ver);
    dalk_set_write_fn(ctx, nullptr, nullptr, nullptr);
    dalk_set_filter_heuristics(ctx, 0, 1, nullptr, nullptr);
    // The recovery point refers to this function's stack frame, which is gone after the return, so
    // a later error must not jump to it.
    dalk::disarm_recovery_point(ctx);
    return ctx;
}

dalk_struct *dalk_create_write_struct(const char *user_ver, void *error_ptr, dalk_msg_fn error_fn,
                                      dalk_msg_fn warning_fn) {
    return dalk_create_write_struct_2(user_ver, error_ptr, error_fn, warning_fn, nullptr, nullptr,
                                      nullptr);
}

// The size check must come before the re-initialisation, which writes into a structure the caller
// allocated.
void dalk_write_init_2(dalk_struct *ctx, const char *user_ver, size_t ctx_size, size_t info_size) {
    if (ctx == nullptr) return;
    dalk::check_caller_sizes(ctx, user_ver, ctx_size, info_size, false);
    reinit_write_context(ctx, user_ver);
}

void dalk_write_init(dalk_struct *ctx) {
    dalk_write_init_2(ctx, "1.0.6 or earlier", 0, 0);
}

// A null context ends the call at once, so an info passed along with it is not released. Otherwise
// info goes first, because freeing its data needs the context, and both caller pointers are
// cleared.
void dalk_destroy_write_struct(dalk_struct **ctx_ref, dalk_info **info_ref) {
    dalk_struct *ctx = ctx_ref ? *ctx_ref : nullptr;
    if (ctx == nullptr) return;
    dalk_info *info = info_ref ? *info_ref : nullptr;
    // Copied out now because they are still needed to free the record after teardown_core has run
    // on the context.
    dalk_free_fn free_fn = ctx->mem.free_fn;
    void *mem_ptr = ctx->mem.mem_ptr;
    if (info != nullptr) {
        ctx->calls.rows_in_use = nullptr;  // an error may have left it set
        dalk_free_data(ctx, info, DALK_OWN_ALL, -1);
        // Clearing the pointer and count matters: teardown_write_context frees keep_list too and
        // would otherwise free the same block twice.
        if (ctx->unknown.keep_list_count != 0) {
            dalk_free(ctx, ctx->unknown.keep_list);
            ctx->unknown.keep_list = nullptr;
            ctx->unknown.keep_list_count = 0;
        }
        dalk::free_library_record(info, free_fn, mem_ptr);
        *info_ref = nullptr;
    }
    teardown_write_context(ctx);
    dalk::free_library_record(ctx, free_fn, mem_ptr);
    *ctx_ref = nullptr;
}

}  // extern "C"
