// Destroyers and teardowns: release everything a context owns, then the
// records, each through the allocator that made it.
#include "core/internal.hpp"
#include "info/info.hpp"
#include "write/write.hpp"

namespace {

void release(dalk_struct *ctx, void *ptr) {
    dalk_free(ctx, ptr);
}

// A 16-bit gamma table is an array of 2^(8 - gamma_16_shift) sub-tables,
// each released before the array. The array is zero-filled before its
// sub-tables are made, so a part-built one holds nulls.
void release_table_16(dalk_struct *ctx, uint16_t **table) {
    if (table == nullptr) return;
    int shift = ctx->gamma.gamma_16_shift;
    uint32_t count = 1u << (8 - (shift < 0 ? 0 : shift > 8 ? 8 : shift));
    for (uint32_t i = 0; i < count; ++i) release(ctx, table[i]);
    release(ctx, table);
}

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

// Besides the blocks the destroyer is documented to release, the keep list
// (without a record to wipe it went nowhere), the block and work array of a
// chunk being parsed, and the dithering set-up's temporaries (both left
// behind when an error interrupts them) are released too.
void teardown_read_context(dalk_struct *ctx, dalk_info *info, dalk_info *end_info) {
    if (info != nullptr) wipe_info(ctx, info);
    if (end_info != nullptr) wipe_info(ctx, end_info);
    release(ctx, ctx->zs.compression_buffer);
    release(ctx, ctx->rows.row_allocation);
    release(ctx, ctx->rows.previous_row);
    release(ctx, ctx->ahead.inflate_ahead);
    release(ctx, ctx->dither.rgb_to_index);
    release(ctx, ctx->dither.index_remap);
    release(ctx, ctx->gamma.gamma_8);
    release(ctx, ctx->gamma.gamma_8_from_linear);
    release(ctx, ctx->gamma.gamma_8_to_linear);
    release_table_16(ctx, ctx->gamma.gamma_16);
    release_table_16(ctx, ctx->gamma.gamma_16_from_linear);
    release_table_16(ctx, ctx->gamma.gamma_16_to_linear);
    release(ctx, ctx->legacy.time_text_buffer);
    if (ctx->zs.inflate_ready) inflateEnd(&ctx->zs.zstream);
    release(ctx, ctx->push.save_buffer);
    release(ctx, ctx->push.current_text);
    release(ctx, ctx->unknown.keep_list);
    release(ctx, ctx->stream.chunk_block);
    release(ctx, ctx->stream.chunk_work);
    release(ctx, ctx->dither.popularity_order);
    release(ctx, ctx->dither.entry_slot);
    release(ctx, ctx->dither.slot_entry);
    wipe_context(ctx);
}

void teardown_write_context(dalk_struct *ctx) {
    if (ctx->zs.zstream_ready) deflateEnd(&ctx->zs.zstream);
    release_pending_text(ctx);
    release(ctx, ctx->zs.compression_buffer);
    release(ctx, ctx->rows.row_buffer);
    release(ctx, ctx->rows.previous_row);
    release(ctx, ctx->filter.filtered_sub);
    release(ctx, ctx->filter.filtered_up);
    release(ctx, ctx->filter.filtered_average);
    release(ctx, ctx->filter.filtered_paeth);
    release(ctx, ctx->legacy.time_text_buffer);
    release(ctx, ctx->filter.filter_history);
    release(ctx, ctx->filter.history_weight);
    release(ctx, ctx->filter.history_weight_inverse);
    release(ctx, ctx->filter.filter_cost);
    release(ctx, ctx->filter.filter_cost_inverse);
    release(ctx, ctx->unknown.keep_list);
    wipe_context(ctx);
}

}  // namespace dalk

extern "C" {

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
    dalk::teardown_read_context(ctx, info, end_info);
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

void dalk_destroy_write_struct(dalk_struct **ctx_ref, dalk_info **info_ref) {
    dalk_struct *ctx = ctx_ref ? *ctx_ref : nullptr;
    if (ctx == nullptr) return;
    dalk_info *info = info_ref ? *info_ref : nullptr;
    dalk_free_fn free_fn = ctx->mem.free_fn;
    void *mem_ptr = ctx->mem.mem_ptr;
    if (info != nullptr) {
        dalk_free_data(ctx, info, DALK_OWN_ALL, -1);
        if (ctx->unknown.keep_list_count != 0) {
            dalk_free(ctx, ctx->unknown.keep_list);
            ctx->unknown.keep_list = nullptr;
            ctx->unknown.keep_list_count = 0;
        }
        dalk::free_library_record(info, free_fn, mem_ptr);
        *info_ref = nullptr;
    }
    dalk::teardown_write_context(ctx);
    dalk::free_library_record(ctx, free_fn, mem_ptr);
    *ctx_ref = nullptr;
}

}  // extern "C"
