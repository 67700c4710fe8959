// The pull-mode read driver: signature and chunks up to the image data,
// the row readers, and the chunks after the image up to IEND.
#include "core/adam7.hpp"
#include "core/call_guard.hpp"
#include "read/read.hpp"
#include "transform/transform.hpp"

namespace dalk {

namespace {

void check_signature(dalk_struct *ctx, dalk_info *info) {
    const uint32_t n = ctx->stream.sig_bytes;
    read_data(ctx, info->signature + n, 8 - n);
    ctx->stream.sig_bytes = 8;
    if (dalk_sig_cmp(info->signature, n, 8 - n) != 0) {
        if (n < 4 && dalk_sig_cmp(info->signature, n, 4 - n) != 0)
            dalk_error(ctx, "Not a PNG file");
        dalk_error(ctx, "PNG file corrupted by ASCII conversion");
    }
    if (n < 3) ctx->mode |= DALK_MODE_HAVE_SIGNATURE;
}

// The pass row held in row_buffer, left unwidened by the last row read,
// widened as that row's pass would have (a display row shows it now).
void widen_held_row(dalk_struct *ctx) {
    if (ctx->rows.unwidened_pass == 0) return;
    const uint8_t pass = ctx->geom.pass;
    ctx->geom.pass = uint8_t(ctx->rows.unwidened_pass - 1);
    expand_interlaced_row(ctx);
    ctx->geom.pass = pass;
    ctx->rows.unwidened_pass = 0;
}

}  // namespace

}  // namespace dalk

using namespace dalk;

void dalk_read_info(dalk_struct *ctx, dalk_info *info) {
    if (ctx == nullptr || info == nullptr) return;
    require_reader(ctx, "dalk_read_info");
    // The stream stands in the image data (or past it): what follows is not
    // a chunk header.
    if (ctx->mode & DALK_MODE_HAVE_IDAT)
        call_error(ctx, "dalk_read_info", "called again after the header was read");
    if (ctx->stream.sig_bytes < 8) check_signature(ctx, info);

    for (;;) {
        const uint32_t length = read_chunk_header(ctx);
        switch (dispatch_chunk(ctx, info, length, false)) {
            case chunk_step::image_data:
                return;  // the stream stands at the first byte of image data
            case chunk_step::idat_taken:
                // That IDAT is finished; the image data, if any, comes with
                // the next chunk.
                ctx->stream.idat_remaining = 0;
                ctx->stream.idat_chunk_done = 1;
                return;
            case chunk_step::skip:        // only past the image
            case chunk_step::frame_data:  // likewise
            case chunk_step::done:
            case chunk_step::end:
                break;
        }
    }
}

void dalk_read_update_info(dalk_struct *ctx, dalk_info *info) {
    if (ctx == nullptr) return;
    require_header_read(ctx, "dalk_read_update_info");
    if (!(ctx->flags & DALK_FLAG_ROWS_READY))
        prepare_rows(ctx);
    else
        dalk_warning(ctx,
                     "Ignoring extra dalk_read_update_info() call; row buffer not reallocated");
    if (info != nullptr) update_output_format(ctx, info);
}

void dalk_start_read_image(dalk_struct *ctx) {
    if (ctx == nullptr) return;
    require_header_read(ctx, "dalk_start_read_image");
    if (!(ctx->flags & DALK_FLAG_ROWS_READY)) prepare_rows(ctx);
}

void dalk_read_row(dalk_struct *ctx, uint8_t *row, uint8_t *display_row) {
    if (ctx == nullptr) return;
    require_reader(ctx, "dalk_read_row");
    // Before dalk_read_info there is no header to size the rows by.
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT)) dalk_error(ctx, "Invalid attempt to read row data");
    if (!(ctx->flags & DALK_FLAG_ROWS_READY)) prepare_rows(ctx);

    // More rows than the image has: there is no pass to index and no data
    // left; refuse rather than read on into whatever follows.
    if (image_complete(ctx)) dalk_error(ctx, "Not enough image data");

    const bool deinterlace = ctx->geom.interlaced && (ctx->transformations & DALK_XF_DEINTERLACE);
    if (deinterlace) {
        if (!pass_row_is_read(ctx)) {
            if (display_row != nullptr && adam7::row_shown(ctx->geom.row_number, ctx->geom.pass)) {
                widen_held_row(ctx);
                combine_row(ctx, display_row, adam7::display_mask[ctx->geom.pass]);
            }
            finish_row(ctx);
            return;
        }
    }

    uint8_t *data = next_row_data(ctx);

    describe_pass_row(ctx);
    dalk_row_info *ri = &ctx->geom.row_info;

    // The row is unfiltered where it was inflated.
    const uint32_t stored = ctx->geom.pass_rowbytes;
    unfilter_staged_row(ctx, data);

    const bool intrapixel = (ctx->legacy.mng_features & DALK_MNG_ALLOW_FILTER_64) &&
                            ctx->geom.filter_type == DALK_INTRAPIXEL_DIFFERENCING;
    const bool transform = ctx->transformations != 0 || (ctx->flags & DALK_FLAG_STRIP_ALPHA);
    if (!intrapixel && !transform && ctx->geom.pass_width == ctx->geom.width) {
        // Nothing changes the row: it goes to the caller straight from the
        // staging buffer. (A narrower pass row handed to a caller who
        // de-interlaces is copied at the full width, as always, so it goes
        // through row_buffer below.)
        if (row != nullptr) copy_row_out(ctx, row, data + 1);
        if (display_row != nullptr) copy_row_out(ctx, display_row, data + 1);
        finish_row(ctx);
        if (ctx->io.read_status_fn != nullptr)
            ctx->io.read_status_fn(ctx, ctx->geom.row_number, ctx->geom.pass);
        return;
    }
    // A one-pass chain takes the row from the staging buffer to its output
    // format: straight into the caller's row when the row is delivered
    // whole, otherwise into row_buffer for the pass steps below. A pass row
    // narrower than the image, delivered without de-interlacing, keeps the
    // general path: the caller gets the full width of row_buffer, bytes
    // past the pass row included.
    const fused_chain *fused = intrapixel ? nullptr : fused_for_row(ctx);
    if (fused != nullptr && !deinterlace && ctx->geom.pass_width == ctx->geom.width) {
        uint8_t *out = row != nullptr ? row : display_row;
        if (out != nullptr) {
            run_fused(ctx, fused, data + 1, out);
            if (display_row != nullptr && display_row != out)
                std::memcpy(display_row, out, ri->rowbytes);
        } else {
            run_fused(ctx, fused, data + 1, ctx->rows.row_buffer + 1);
        }
        finish_row(ctx);
        if (ctx->io.read_status_fn != nullptr)
            ctx->io.read_status_fn(ctx, ctx->geom.row_number, ctx->geom.pass);
        return;
    }
    if (fused != nullptr && deinterlace) {
        ctx->rows.row_buffer[0] = data[0];
        run_fused(ctx, fused, data + 1, ctx->rows.row_buffer + 1);
    } else {
        std::memcpy(ctx->rows.row_buffer, data, stored);
        if (intrapixel) undo_intrapixel(ri, ctx->rows.row_buffer + 1);
        if (transform) transform_row(ctx);
    }

    if (deinterlace) {
        ctx->rows.unwidened_pass = 0;
        // Without a display row the pass's pixels go straight to their
        // columns; widening the row first would write every column twice.
        if (display_row == nullptr && row != nullptr && combine_pass_row(ctx, row)) {
            ctx->rows.unwidened_pass = uint8_t(ctx->geom.pass + 1);
        } else {
            if (ctx->geom.pass <= 5) expand_interlaced_row(ctx);
            if (display_row != nullptr)
                combine_row(ctx, display_row, adam7::display_mask[ctx->geom.pass]);
            if (row != nullptr) combine_row(ctx, row, adam7::column_mask[ctx->geom.pass]);
        }
    } else {
        if (row != nullptr) combine_row(ctx, row, 0xff);
        if (display_row != nullptr) combine_row(ctx, display_row, 0xff);
    }

    finish_row(ctx);
    if (ctx->io.read_status_fn != nullptr)
        ctx->io.read_status_fn(ctx, ctx->geom.row_number, ctx->geom.pass);
}

void dalk_read_rows(dalk_struct *ctx, uint8_t **rows, uint8_t **display_rows, uint32_t num_rows) {
    if (ctx == nullptr || (rows == nullptr && display_rows == nullptr)) return;
    for (uint32_t i = 0; i < num_rows; i++)
        dalk_read_row(ctx, rows ? rows[i] : nullptr, display_rows ? display_rows[i] : nullptr);
}

void dalk_read_image(dalk_struct *ctx, uint8_t **image) {
    if (ctx == nullptr) return;
    require_header_read(ctx, "dalk_read_image");
    int passes = 1;
    if (!(ctx->flags & DALK_FLAG_ROWS_READY)) {
        passes = dalk_set_interlace_handling(ctx);
    } else if (ctx->geom.interlaced) {
        // The rows were prepared without library de-interlacing. The row
        // buffers are full-width either way, so it is turned on here as
        // long as no row was read; once pass rows were read, the image can
        // no longer be read whole.
        if (!(ctx->transformations & DALK_XF_DEINTERLACE)) {
            if (ctx->geom.row_number != 0 || ctx->geom.pass != 0)
                call_error(ctx, "dalk_read_image", "called after rows were read pass by pass");
            ctx->transformations |= DALK_XF_DEINTERLACE;
        }
        passes = 7;
    }
    ctx->geom.num_rows = ctx->geom.height;
    for (int p = 0; p < passes; p++)
        for (uint32_t i = 0; i < ctx->geom.height; i++)
            dalk_read_row(ctx, image != nullptr ? image[i] : nullptr, nullptr);
}

void dalk_read_end(dalk_struct *ctx, dalk_info *info) {
    if (ctx == nullptr) return;
    require_reader(ctx, "dalk_read_end");
    // Before the header, or after IEND, the stream holds no chunks to read.
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT))
        call_error(ctx, "dalk_read_end", "called before dalk_read_info");
    if (ctx->mode & DALK_MODE_HAVE_IEND)
        call_error(ctx, "dalk_read_end", "called after the end of the file was read");
    // The IDAT chunk in which the image data ended: skip what inflate did
    // not need, check its CRC (unless it was finished already).
    if (!ctx->stream.idat_chunk_done) finish_chunk(ctx, ctx->stream.idat_remaining);
    ctx->stream.idat_remaining = 0;
    ctx->stream.idat_chunk_done = 1;
    // Frames left unread are passed over, their faults unraised: the caller
    // has read all it wanted.
    ctx->anim.walking = 0;

    do {
        const uint32_t length = read_chunk_header(ctx);
        if (dispatch_chunk(ctx, info, length, true) == chunk_step::skip) finish_chunk(ctx, length);
    } while (!(ctx->mode & DALK_MODE_HAVE_IEND));
}

namespace {

// The IDAT image or frame that is not read (further): its remaining data
// chunks are passed over without inflating them (a frame's still have
// their sequence numbers checked). Returns the length of the chunk after
// them, whose header has been read.
uint32_t skip_image_data(dalk_struct *ctx) {
    if (!ctx->stream.idat_chunk_done) finish_chunk(ctx, ctx->stream.idat_remaining);
    ctx->stream.idat_remaining = 0;
    ctx->stream.idat_chunk_done = 1;
    const bool fdat = ctx->anim.fdat;
    uint32_t length;
    while (length = read_chunk_header(ctx),
           chunk_is(ctx->stream.chunk_name, fdat ? dalk_fdAT : dalk_IDAT))
        finish_chunk(ctx, fdat ? take_fdat_sequence(ctx, length) : length);
    z_stream *zs = &ctx->zs.zstream;
    if (ctx->zs.inflate_ready) inflateReset(zs);
    image_check_done(ctx);
    zs->avail_in = 0;
    zs->next_in = nullptr;
    ctx->mode |= DALK_MODE_AFTER_IDAT;
    return length;
}

}  // namespace

void dalk_read_frame_head(dalk_struct *ctx, dalk_info *info) {
    if (ctx == nullptr) return;
    animation_reader &a = ctx->anim;
    if (!a.active) dalk_error(ctx, "Not an animation: no frames to read");
    a.walking = 1;
    if (a.fault != nullptr) dalk_error(ctx, a.fault);
    if (a.frames_begun >= a.num_frames) dalk_error(ctx, "No more animation frames");

    bool held = false;  // a chunk header read by skip_image_data
    uint32_t length = 0;
    const bool frame_unfinished = a.fdat && !(ctx->flags & DALK_FLAG_STREAM_ENDED);
    if (!(ctx->mode & DALK_MODE_AFTER_IDAT) || frame_unfinished) {
        // Still at the IDAT image: it is frame 0 when an fcTL came before
        // it and none of its rows has been read; otherwise what is left of
        // it is passed over (frame 0 read as the image, or a default image).
        const bool untouched =
            !(ctx->flags & DALK_FLAG_ROWS_READY) ||
            (ctx->geom.row_number == 0 && ctx->geom.pass == 0 && ctx->ahead.ahead_pos == 0);
        if (a.frames_begun == 0 && a.fctl_before && untouched && !frame_unfinished) {
            begin_frame(ctx, info, false);
            return;
        }
        length = skip_image_data(ctx);
        held = true;
    } else {
        if (!ctx->stream.idat_chunk_done) finish_chunk(ctx, ctx->stream.idat_remaining);
        ctx->stream.idat_remaining = 0;
        ctx->stream.idat_chunk_done = 1;
    }
    if (a.frames_begun == 0 && a.fctl_before) {
        a.frames_begun = 1;  // frame 0 was the image, read or passed over
        a.pending = 0;
        if (a.frames_begun >= a.num_frames) dalk_error(ctx, "No more animation frames");
    }

    for (;;) {
        if (!held) length = read_chunk_header(ctx);
        held = false;
        switch (dispatch_chunk(ctx, info, length, true)) {
            case chunk_step::frame_data:
                ctx->stream.idat_remaining = take_fdat_sequence(ctx, length);
                begin_frame(ctx, info, true);
                return;
            case chunk_step::skip:
                finish_chunk(ctx, length);
                break;
            case chunk_step::end:
                // Not reached with a fault kept: IEND raises it.
                dalk_error(ctx, a.fault != nullptr ? a.fault : "Fewer frames than acTL declares");
            case chunk_step::image_data:
            case chunk_step::idat_taken:
            case chunk_step::done:
                break;
        }
    }
}

void dalk_set_read_status_fn(dalk_struct *ctx, dalk_status_fn read_row_fn) {
    if (ctx == nullptr) return;
    ctx->io.read_status_fn = read_row_fn;
}
