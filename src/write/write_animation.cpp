// Writing an animation: acTL, then for every frame an fcTL and its image
// data, as IDAT for a first frame that is the IDAT image and as fdAT for
// the others. fcTL and fdAT share one sequence counter from 0.
//
// A frame's rows go through the same row writer as the image: the frame
// head narrows the context's geometry to the frame and drops the row
// buffers, so that the first row sizes them afresh (filters, interlacing
// and write transformations then apply to the frame as to an image).
#include "write/write.hpp"

namespace dalk {

namespace {

// Sequence numbers are 31-bit.
constexpr uint32_t max_sequence = 0x7fffffffu;

uint32_t next_sequence(dalk_struct *ctx) {
    if (ctx->apng.sequence > max_sequence) dalk_error(ctx, "Too many animation chunks");
    return ctx->apng.sequence++;
}

// Every row of the current image or frame (of every pass) was written and
// its zlib stream finished.
bool rows_complete(const dalk_struct *ctx) {
    if (ctx->rows.row_buffer == nullptr) return false;
    return ctx->geom.interlaced ? ctx->geom.pass > 6 : ctx->geom.row_number >= ctx->geom.num_rows;
}

void write_fcTL(dalk_struct *ctx, uint32_t width, uint32_t height, uint32_t x_offset,
                uint32_t y_offset, uint16_t delay_num, uint16_t delay_den, uint8_t dispose_op,
                uint8_t blend_op) {
    uint8_t buf[26];
    write_be_uint32(buf, next_sequence(ctx));
    write_be_uint32(buf + 4, width);
    write_be_uint32(buf + 8, height);
    write_be_uint32(buf + 12, x_offset);
    write_be_uint32(buf + 16, y_offset);
    write_be_uint16(buf + 20, delay_num);
    write_be_uint16(buf + 22, delay_den);
    buf[24] = dispose_op;
    buf[25] = blend_op;
    dalk_write_chunk(ctx, dalk_fcTL, buf, 26);
}

}  // namespace

void write_acTL(dalk_struct *ctx, const dalk_info *info) {
    // The setter refuses these; the record may have been changed directly.
    if (info->num_frames == 0 || info->num_frames > max_sequence ||
        info->num_plays > max_sequence) {
        dalk_warning(ctx, "Invalid acTL values");
        return;
    }
    uint8_t buf[8];
    write_be_uint32(buf, info->num_frames);
    write_be_uint32(buf + 4, info->num_plays);
    dalk_write_chunk(ctx, dalk_acTL, buf, 8);

    animation_writer &a = ctx->apng;
    a = animation_writer{};
    a.active = 1;
    a.num_frames = info->num_frames;
    a.hidden = info->first_frame_hidden != 0;
    a.canvas_width = ctx->geom.width;
    a.canvas_height = ctx->geom.height;
}

void write_fdAT(dalk_struct *ctx, const uint8_t *data, uint32_t length) {
    // A compression buffer of nearly 2^31 bytes would not fit one chunk with
    // its sequence number: it is split.
    do {
        const uint32_t piece = length < max_chunk_length - 4 ? length : max_chunk_length - 4;
        uint8_t seq[4];
        write_be_uint32(seq, next_sequence(ctx));
        dalk_write_chunk_start(ctx, dalk_fdAT, piece + 4);
        dalk_write_chunk_data(ctx, seq, 4);
        dalk_write_chunk_data(ctx, data, piece);
        dalk_write_chunk_end(ctx);
        data += piece;
        length -= piece;
    } while (length != 0);
}

void check_animation_row(dalk_struct *ctx) {
    const animation_writer &a = ctx->apng;
    // With a hidden first frame the rows outside a frame are the default
    // image's; the row writer itself refuses rows past its end.
    if (a.active && !a.in_frame && !a.hidden)
        dalk_error(ctx, "Animation rows written outside a frame");
}

void check_animation_end(dalk_struct *ctx) {
    const animation_writer &a = ctx->apng;
    if (!a.active) return;
    if (a.in_frame) dalk_error(ctx, "Animation ended inside a frame");
    if (a.frames_done != a.num_frames)
        dalk_error(ctx, "Animation ended with fewer frames than its acTL declares");
}

}  // namespace dalk

using namespace dalk;

void dalk_write_frame_head(dalk_struct *ctx, dalk_info *info, uint32_t width, uint32_t height,
                           uint32_t x_offset, uint32_t y_offset, uint16_t delay_num,
                           uint16_t delay_den, uint8_t dispose_op, uint8_t blend_op) {
    if (ctx == nullptr) return;
    animation_writer &a = ctx->apng;
    if (!a.active) dalk_error(ctx, "Frame written without an acTL");
    if (a.in_frame) dalk_error(ctx, "Frame head inside an unfinished frame");
    if (a.frames_done >= a.num_frames)
        dalk_error(ctx, "More frames written than the acTL declares");

    const bool idat_frame = a.frames_done == 0 && !a.hidden;
    // Every frame but the IDAT image follows complete image data: the
    // default image, or the previous frame (its tail checked it).
    if (!idat_frame && !((ctx->mode & DALK_MODE_HAVE_IDAT) && rows_complete(ctx)))
        dalk_error(ctx, "The default image must be written before the first frame");

    if (width == 0 || height == 0) dalk_error(ctx, "Frame width or height is zero");
    if (x_offset > a.canvas_width || width > a.canvas_width - x_offset ||
        y_offset > a.canvas_height || height > a.canvas_height - y_offset)
        dalk_error(ctx, "Frame region lies outside the canvas");
    if (idat_frame &&
        (x_offset != 0 || y_offset != 0 || width != a.canvas_width || height != a.canvas_height))
        dalk_error(ctx, "The first frame must cover the whole canvas");
    if (dispose_op > DALK_DISPOSE_OP_PREVIOUS) dalk_error(ctx, "Invalid frame dispose op");
    if (blend_op > DALK_BLEND_OP_OVER) dalk_error(ctx, "Invalid frame blend op");

    write_fcTL(ctx, width, height, x_offset, y_offset, delay_num, delay_den, dispose_op, blend_op);
    // The record keeps the frame control of the frame being written.
    if (info != nullptr) {
        info->fctl_width = width;
        info->fctl_height = height;
        info->fctl_x_offset = x_offset;
        info->fctl_y_offset = y_offset;
        info->fctl_delay_num = delay_num;
        info->fctl_delay_den = delay_den;
        info->fctl_dispose_op = dispose_op;
        info->fctl_blend_op = blend_op;
        info->valid_bits |= DALK_VALID_fcTL;
    }

    ctx->geom.width = width;
    ctx->geom.height = height;
    ctx->geom.rowbytes = rowbytes_for(width, ctx->geom.pixel_depth);
    ctx->geom.caller_width = width;
    ctx->geom.row_number = 0;
    ctx->geom.pass = 0;
    ctx->io.rows_since_flush = 0;
    // The first row of the frame sizes the row buffers again.
    dalk_free(ctx, ctx->rows.row_buffer);
    ctx->rows.row_buffer = nullptr;
    ctx->rows.row_buffer_size = 0;
    a.fdat = !idat_frame;
    a.in_frame = 1;
}

void dalk_write_frame_tail(dalk_struct *ctx, dalk_info *info) {
    (void)info;
    if (ctx == nullptr) return;
    animation_writer &a = ctx->apng;
    if (!a.in_frame) dalk_error(ctx, "Frame tail without a frame head");
    if (!rows_complete(ctx)) dalk_error(ctx, "Not all rows of the frame were written");
    a.in_frame = 0;
    ++a.frames_done;
}
