// Readers of the animation chunks (acTL, fcTL, fdAT) and the frame
// bookkeeping both readers share: the sequence counter, the frame whose
// data is read next, and the faults of a broken animation.
//
// Whether the file is an animation is decided when the image data starts:
// exactly one valid acTL before it. Otherwise it is a still image and the
// animation chunks are passed over with a warning. A fault of the animation
// itself (sequence, missing chunks, bad frame control) is kept, not raised,
// so that the IDAT image stays readable; it is raised once the caller walks
// the frames past the IDAT image (animation_fault).
#include "core/adam7.hpp"
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

constexpr uint32_t max_count = 0x7fffffffu;

// Messages of the faults; the same in both modes, since both come here.
constexpr const char *bad_fctl_length = "Incorrect fcTL chunk length";
constexpr const char *bad_fdat_length = "Incorrect fdAT chunk length";
constexpr const char *bad_fctl_sequence = "Invalid fcTL sequence number";
constexpr const char *bad_fdat_sequence = "Invalid fdAT sequence number";
constexpr const char *bad_region = "Invalid fcTL frame region";
constexpr const char *bad_first_region = "fcTL of the IDAT image does not cover the canvas";
constexpr const char *bad_dispose = "Invalid fcTL dispose op";
constexpr const char *bad_blend = "Invalid fcTL blend op";
constexpr const char *no_fdat = "Missing fdAT for an animation frame";
constexpr const char *no_fctl = "Missing fcTL before fdAT";
constexpr const char *extra_frame = "More frames than acTL declares";
constexpr const char *early_fdat = "Invalid fdAT before IDAT";
constexpr const char *not_animation_fctl = "Ignoring fcTL: not an animation";
constexpr const char *not_animation_fdat = "Ignoring fdAT: not an animation";

bool past_image(const dalk_struct *ctx) {
    return (ctx->mode & DALK_MODE_AFTER_IDAT) != 0;
}

// Past the image data, a chunk marks the image's end (as the other chunk
// readers do for the pull reader).
void mark_after_image(dalk_struct *ctx) {
    if (ctx->mode & DALK_MODE_HAVE_IDAT) ctx->mode |= DALK_MODE_AFTER_IDAT;
}

void drop_animation(dalk_struct *ctx, dalk_info *info) {
    ctx->anim.dropped = 1;
    ctx->anim.active = 0;
    if (info != nullptr) info->valid_bits &= ~uint32_t{DALK_VALID_acTL | DALK_VALID_fcTL};
}

uint32_t canvas_width(const dalk_struct *ctx) {
    return ctx->anim.canvas_width != 0 ? ctx->anim.canvas_width : ctx->geom.width;
}

uint32_t canvas_height(const dalk_struct *ctx) {
    return ctx->anim.canvas_height != 0 ? ctx->anim.canvas_height : ctx->geom.height;
}

// The first fault of the fcTL's values, or null.
const char *check_fctl(const dalk_struct *ctx, const uint8_t *b) {
    const uint32_t w = read_be_uint32(b + 4), h = read_be_uint32(b + 8);
    const uint32_t x = read_be_uint32(b + 12), y = read_be_uint32(b + 16);
    const uint32_t cw = canvas_width(ctx), ch = canvas_height(ctx);
    // In 64 bits: an offset near 2^32 plus the size must not wrap.
    if (w == 0 || h == 0 || uint64_t{x} + w > cw || uint64_t{y} + h > ch) return bad_region;
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT) && (x != 0 || y != 0 || w != cw || h != ch))
        return bad_first_region;
    if (b[24] > DALK_DISPOSE_OP_PREVIOUS) return bad_dispose;
    if (b[25] > DALK_BLEND_OP_OVER) return bad_blend;
    return nullptr;
}

}  // namespace

void animation_fault(dalk_struct *ctx, const char *message) {
    animation_reader &a = ctx->anim;
    if (a.fault == nullptr) a.fault = message;
    a.pending = 0;
    if (a.active && a.walking && past_image(ctx)) dalk_error(ctx, a.fault);
}

void read_acTL(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    animation_reader &a = ctx->anim;
    if (a.dropped || a.actl_seen) {
        // A second acTL leaves the file's animation in doubt: read it as a
        // still image.
        drop_animation(ctx, info);
        skip_chunk(ctx, length, "Duplicate acTL chunk");
        return;
    }
    if (length != 8) {
        drop_animation(ctx, info);
        skip_chunk(ctx, length, "Incorrect acTL chunk length");
        return;
    }
    uint8_t b[8];
    read_chunk_data(ctx, b, 8);
    if (finish_chunk(ctx, 0) != 0) return;
    a.actl_seen = 1;
    const uint32_t frames = read_be_uint32(b), plays = read_be_uint32(b + 4);
    const char *bad = frames == 0 || frames > max_count ? "Invalid acTL frame count"
                      : plays > max_count               ? "Invalid acTL play count"
                                                        : nullptr;
    if (bad != nullptr) {
        dalk_warning(ctx, bad);
        drop_animation(ctx, info);
        return;
    }
    a.num_frames = frames;
    if (info != nullptr) dalk_set_acTL(ctx, info, frames, plays);
}

void read_fcTL(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    animation_reader &a = ctx->anim;
    mark_after_image(ctx);
    // Before the image data an fcTL may precede the acTL; whether it counts
    // is decided when the image data starts.
    const bool still = a.dropped || ((ctx->mode & DALK_MODE_HAVE_IDAT) && !a.active);
    if (still) {
        skip_chunk(ctx, length, not_animation_fctl);
        return;
    }
    // Even a faulty one: without an acTL it earns the warning, and with one
    // its fault is raised before the IDAT image could pass for frame 0.
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT)) a.fctl_before = 1;
    if (a.fault != nullptr || a.overflow) {
        finish_chunk(ctx, length);  // the animation has ended
        return;
    }
    if (a.active && a.frames_seen >= a.num_frames) {
        // Frames past the declared count: the declared ones are the
        // animation, the rest is passed over (in both modes alike, whether
        // the caller still walks frames or not).
        a.overflow = 1;
        skip_chunk(ctx, length, extra_frame);
        return;
    }
    if (length != 26) {
        finish_chunk(ctx, length);
        animation_fault(ctx, bad_fctl_length);
        return;
    }
    uint8_t b[26];
    read_chunk_data(ctx, b, 26);
    if (finish_chunk(ctx, 0) != 0) return;
    const char *fault = nullptr;
    if (read_be_uint32(b) != a.sequence)
        fault = bad_fctl_sequence;
    else if (a.pending)
        fault = no_fdat;
    else
        fault = check_fctl(ctx, b);
    if (fault != nullptr) {
        animation_fault(ctx, fault);
        return;
    }
    a.sequence++;
    a.frames_seen++;
    a.pending = 1;
    a.frame_width = read_be_uint32(b + 4);
    a.frame_height = read_be_uint32(b + 8);
    if (info != nullptr) {
        info->fctl_width = a.frame_width;
        info->fctl_height = a.frame_height;
        info->fctl_x_offset = read_be_uint32(b + 12);
        info->fctl_y_offset = read_be_uint32(b + 16);
        info->fctl_delay_num = uint16_t(b[20] << 8 | b[21]);
        info->fctl_delay_den = uint16_t(b[22] << 8 | b[23]);
        // Stored as in the file: dispose op 2 on the first frame is reported
        // as 2, and a compositor acts on it as 1 (there is no canvas before
        // the first frame to restore).
        info->fctl_dispose_op = b[24];
        info->fctl_blend_op = b[25];
        info->valid_bits |= DALK_VALID_fcTL;
    }
}

void read_fdAT(dalk_struct *ctx, dalk_info *, uint32_t length) {
    animation_reader &a = ctx->anim;
    mark_after_image(ctx);
    if (a.dropped || ((ctx->mode & DALK_MODE_HAVE_IDAT) && !a.active)) {
        skip_chunk(ctx, length, not_animation_fdat);
        return;
    }
    finish_chunk(ctx, length);
    // Frame data the caller does not walk is passed over (the dispatch hands
    // the data of a walked frame back to the reader).
    if (a.fault != nullptr || a.overflow) return;
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT))
        animation_fault(ctx, early_fdat);
    else if (!a.pending)
        animation_fault(ctx, no_fctl);
}

void animation_image_data_starts(dalk_struct *ctx, dalk_info *info) {
    animation_reader &a = ctx->anim;
    a.canvas_width = ctx->geom.width;
    a.canvas_height = ctx->geom.height;
    if (a.actl_seen && !a.dropped) {
        a.active = 1;
        return;
    }
    if (a.fctl_before && !a.dropped) {
        dalk_warning(ctx, not_animation_fctl);
        drop_animation(ctx, info);
    }
    a.pending = 0;
}

bool fdat_starts_frame(const dalk_struct *ctx) {
    const animation_reader &a = ctx->anim;
    return a.active && a.walking && a.pending && a.fault == nullptr && past_image(ctx) &&
           chunk_is(ctx->stream.chunk_name, dalk_fdAT);
}

uint32_t take_fdat_sequence(dalk_struct *ctx, uint32_t length) {
    animation_reader &a = ctx->anim;
    if (length < 4) {
        animation_fault(ctx, bad_fdat_length);
    } else {
        uint8_t b[4];
        read_chunk_data(ctx, b, 4);
        if (read_be_uint32(b) != a.sequence) animation_fault(ctx, bad_fdat_sequence);
    }
    // Only frames being walked come here, so animation_fault has raised
    // it already; the frame is never read past its fault in any case.
    if (a.fault != nullptr) dalk_error(ctx, a.fault);
    a.sequence++;
    return length - 4;
}

void animation_at_end(dalk_struct *ctx) {
    animation_reader &a = ctx->anim;
    if (!a.active || a.fault != nullptr) return;
    if (a.pending)
        animation_fault(ctx, no_fdat);
    else if (a.frames_seen < a.num_frames)
        animation_fault(ctx, "Fewer frames than acTL declares");
}

void begin_frame(dalk_struct *ctx, dalk_info *info, bool fdat) {
    animation_reader &a = ctx->anim;
    a.pending = 0;
    a.fdat = fdat;
    const uint32_t frame = a.frames_begun++;
    if (fdat) {
        // The buffers are sized once for the canvas, which holds every
        // frame: only the geometry changes, and the transformations asked
        // for stay as they are.
        if (!(ctx->flags & DALK_FLAG_ROWS_READY)) prepare_rows(ctx);
        geometry_state &g = ctx->geom;
        g.width = a.frame_width;
        g.height = a.frame_height;
        g.rowbytes = rowbytes_for(g.width, g.pixel_depth);
        g.row_number = 0;
        g.pass = 0;
        if (g.interlaced) {
            g.num_rows =
                (ctx->transformations & DALK_XF_DEINTERLACE) ? g.height : adam7::rows(g.height, 0);
            g.pass_width = adam7::columns(g.width, 0);
            g.pass_rowbytes = rowbytes_for(g.pass_width, g.pixel_depth) + 1;
        } else {
            g.num_rows = g.height;
            g.pass_width = g.width;
            g.pass_rowbytes = g.rowbytes + 1;
        }
        std::memset(ctx->rows.previous_row, 0, size_t{g.rowbytes} + 1);
        ctx->rows.unwidened_pass = 0;
        inflate_ahead_state &ah = ctx->ahead;
        ah.ahead_pos = ah.ahead_fill = 0;
        ah.ahead_prev = 0;
        ah.ahead_error = 0;
        ah.image_data_left = adam7::filtered_bytes(g.width, g.height, g.pixel_depth, g.interlaced);
        z_stream *zs = &ctx->zs.zstream;
        if (ctx->zs.inflate_ready) inflateReset(zs);
        zs->avail_in = 0;
        zs->next_in = nullptr;
        start_image_stream(ctx);  // the image stream's engine, as for IDAT
        ctx->flags &= ~uint32_t{DALK_FLAG_STREAM_ENDED};
        ctx->stream.idat_chunk_done = 0;
        if (info != nullptr) info->rowbytes = rowbytes_for(g.width, info->pixel_depth);
    }
    if (ctx->feed.push) {
        a.in_frame = 1;
        if (a.frame_info_fn != nullptr) a.frame_info_fn(ctx, frame);
    }
}

void frame_data_ended(dalk_struct *ctx) {
    animation_reader &a = ctx->anim;
    if (a.in_frame) {
        a.in_frame = 0;
        if (a.frame_end_fn != nullptr) a.frame_end_fn(ctx, a.frames_begun - 1);
    }
    // Faults of chunks that turned out to be no animation (no acTL) stay unsaid.
    if (a.active && a.walking && a.fault != nullptr) dalk_error(ctx, a.fault);
}

}  // namespace dalk
