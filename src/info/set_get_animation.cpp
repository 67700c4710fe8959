// The animation part of the record: acTL (frame and play counts), whether
// the IDAT image is a frame, and the frame control of the next frame.
#include "info/info.hpp"

namespace {

// Counts of an animation are 31-bit numbers.
constexpr uint32_t max_count = 0x7fffffffu;

}  // namespace

extern "C" {

void dalk_set_acTL(dalk_struct *ctx, dalk_info *info, uint32_t num_frames, uint32_t num_plays) {
    if (ctx == nullptr || info == nullptr) return;
    // Accepted counts run from 1 to 2147483647. A refusal returns before anything is stored, so
    // earlier counts stay valid.
    if (num_frames == 0 || num_frames > max_count) {
        dalk_warning(ctx, "Invalid acTL frame count");
        return;
    }
    // Zero passes, since in APNG it means that the animation repeats without end.
    if (num_plays > max_count) {
        dalk_warning(ctx, "Invalid acTL play count");
        return;
    }
    info->num_frames = num_frames;
    info->num_plays = num_plays;
    info->valid_bits |= DALK_VALID_acTL;
}

uint32_t dalk_get_acTL(const dalk_struct *ctx, const dalk_info *info, uint32_t *num_frames,
                       uint32_t *num_plays) {
    // When 0 is returned the output variables are left untouched, so callers must test the result
    // before reading them.
    if (ctx == nullptr || info == nullptr || (info->valid_bits & DALK_VALID_acTL) == 0) return 0;
    dalk::put_out(num_frames, info->num_frames);
    dalk::put_out(num_plays, info->num_plays);
    return DALK_VALID_acTL;
}

void dalk_set_first_frame_is_hidden(dalk_struct *ctx, dalk_info *info, int hidden) {
    if (ctx == nullptr || info == nullptr) return;
    // Any non-zero argument counts as hidden. No validity bit goes with this flag, and it can be
    // set whether or not acTL is present.
    info->first_frame_hidden = hidden != 0;
}

uint32_t dalk_get_next_frame_fcTL(const dalk_struct *ctx, const dalk_info *info, uint32_t *width,
                                  uint32_t *height, uint32_t *x_offset, uint32_t *y_offset,
                                  uint16_t *delay_num, uint16_t *delay_den, uint8_t *dispose_op,
                                  uint8_t *blend_op) {
    // The frame control has its own validity bit, so having acTL is not enough to get an answer
    // here.
    if (ctx == nullptr || info == nullptr || (info->valid_bits & DALK_VALID_fcTL) == 0) return 0;
    dalk::put_out(width, info->fctl_width);
    dalk::put_out(height, info->fctl_height);
    dalk::put_out(x_offset, info->fctl_x_offset);
    dalk::put_out(y_offset, info->fctl_y_offset);
    dalk::put_out(delay_num, info->fctl_delay_num);
    dalk::put_out(delay_den, info->fctl_delay_den);
    dalk::put_out(dispose_op, info->fctl_dispose_op);
    dalk::put_out(blend_op, info->fctl_blend_op);
    // Success is reported as the chunk's validity bit rather than 1, so callers should test for
    // non-zero.
    return DALK_VALID_fcTL;
}

}  // extern "C"
