// Public entry points of the push reader and its state dispatch.
#include "core/adam7.hpp"
#include "core/call_guard.hpp"
#include "progressive/push.hpp"
#include "read/read.hpp"

using namespace dalk;

namespace dalk {

void push_dispatch(dalk_struct *ctx, dalk_info *info) {
    switch (ctx->push.push_state) {
        case DALK_PUSH_SIGNATURE:
            push_read_signature(ctx, info);
            break;
        case DALK_PUSH_CHUNK:
            push_read_chunk(ctx, info);
            break;
        case DALK_PUSH_IMAGE_DATA:
            push_read_image_data(ctx);
            break;
        case DALK_PUSH_SKIP:
            push_skip_chunk(ctx);
            break;
        default:
            ctx->push.bytes_available = 0;
            break;  // done: later input is ignored
    }
}

}  // namespace dalk

extern "C" {

void dalk_set_progressive_read_fn(dalk_struct *ctx, void *progressive_ptr,
                                  dalk_progressive_info_fn info_fn, dalk_progressive_row_fn row_fn,
                                  dalk_progressive_end_fn end_fn) {
    if (!ctx) return;
    ctx->push.progressive_info_fn = info_fn;
    ctx->push.progressive_row_fn = row_fn;
    ctx->push.progressive_end_fn = end_fn;
    ctx->feed.push = 1;
    dalk_set_read_fn(ctx, progressive_ptr, push_take_input);
}

void dalk_set_progressive_frame_fn(dalk_struct *ctx,
                                   void (*frame_info_fn)(dalk_struct *, uint32_t frame),
                                   void (*frame_end_fn)(dalk_struct *, uint32_t frame)) {
    if (!ctx) return;
    ctx->anim.frame_info_fn = frame_info_fn;
    ctx->anim.frame_end_fn = frame_end_fn;
    // With frame callbacks the caller reads the frames (and hears of their
    // faults); without, an animation is read as its IDAT image.
    ctx->anim.walking = frame_info_fn != nullptr || frame_end_fn != nullptr;
}

void *dalk_get_progressive_ptr(const dalk_struct *ctx) {
    return ctx ? ctx->io.io_ptr : nullptr;
}

void dalk_process_data(dalk_struct *ctx, dalk_info *info, uint8_t *buffer, uint32_t size) {
    if (!ctx || !info) return;
    require_reader(ctx, "dalk_process_data");
    if (!buffer) size = 0;
    push_start_input(ctx, buffer, size);
    while (ctx->push.bytes_available != 0) push_dispatch(ctx, info);
    // Whatever was not consumed has been saved; nothing may point into the
    // caller's buffer once this returns.
    ctx->push.current_buffer = ctx->push.current_buffer_next = nullptr;
    ctx->push.current_buffer_fill = 0;
}

void dalk_progressive_combine_row(dalk_struct *ctx, uint8_t *old_row, const uint8_t *new_row) {
    // Only meaningful inside the row callback, when a row exists.
    if (!ctx || !new_row || !old_row || !ctx->rows.row_buffer) return;
    int pass = ctx->geom.pass < 7 ? ctx->geom.pass : 6;
    combine_row(ctx, old_row, adam7::display_mask[pass]);
}

}  // extern "C"
