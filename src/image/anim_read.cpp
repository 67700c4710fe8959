// Reading animations with the easy interface: frames composed onto a canvas.
//
// The classic reader walks the animation (dalk_read_frame_head, the frame
// control, each frame's rows at its own size, with the same conversions as
// the image); this layer turns each frame's rows into the caller's format
// and composes them onto the canvas. The context lives in the animation
// between calls, and each call arms its recovery point anew; after a
// failure the context is not touched again, and every later call repeats
// the failure.
#include <cstdlib>
#include <cstring>

#include "image/easy.hpp"

namespace dalk::easy {

namespace {

constexpr uint32_t classic_dimension_limit = 1000000;
constexpr uint64_t default_pixel_limit = uint64_t{1} << 30;

struct region {
    uint32_t w, h, x, y;
    uint16_t delay_num, delay_den;
    uint8_t dispose, blend;
};

struct memory_source {
    const uint8_t *data;
    size_t size, pos;
};

void read_bytes(dalk_struct *ctx, uint8_t *dst, size_t count) {
    auto *s = static_cast<memory_source *>(dalk_get_io_ptr(ctx));
    const size_t left = s->size - s->pos;
    if (count > left) {
        if (s->pos == 0 && left < 8 && !dalk_check_sig(s->data, int(left)))
            fail(ctx, cause::not_png, "Not a PNG file");
        fail(ctx, cause::truncated, "Read Error");
    }
    std::memcpy(dst, s->data + s->pos, count);
    s->pos += count;
}

}  // namespace

}  // namespace dalk::easy

using namespace dalk::easy;

struct dalk_anim {
    call c;                  // the current call; the context reports into it
    dalk_image_options opt;  // the caller's
    memory_source src;
    dalk_struct *ctx;
    dalk_info *info;
    uint32_t format;
    uint32_t bpp;  // bytes per canvas pixel (4 or 8)
    uint32_t width, height, frames, plays;
    bool animated;
    bool idat_is_frame;  // an fcTL before the image data: the IDAT image is frame 0
    bool lib_wide;       // the library's rows have 16-bit samples
    bool filled;         // the library adds the alpha samples
    uint32_t index;      // next frame
    // Context blocks of canvas size: the canvas, the region saved under a
    // frame disposed to "previous", one frame's rows; and the row pointers.
    uint8_t *canvas, *saved, *frame;
    uint8_t **rows;
    size_t stride;
    bool has_pending;
    region pending;       // the last frame, whose dispose op is still to apply
    region pending_next;  // the frame just read, before it is composed
    int status;           // sticky failure, or DALK_OK
    bool done;
    char text[256];
};

namespace dalk::easy {

namespace {

// "Over" in straight alpha, with M the largest sample (255 or 65535), s the
// frame's pixel and d the canvas's:
//   alpha  = sa + da (M - sa) / M
//   colour = (sc sa M + dc da (M - sa)) / (sa M + da (M - sa))
// both exact rationals rounded to the nearest integer, halves upwards. A
// transparent source leaves the canvas pixel as it is (colour samples
// included) and an opaque one replaces it, which the formula gives too
// whenever the canvas alpha is not 0. Every product fits 64 bits at M = 65535.
template <typename T>
void over(T *dst, const T *src) {
    constexpr uint64_t M = T(~T{0});
    const uint64_t sa = src[3], da = dst[3];
    if (sa == 0) return;
    if (sa == M) {
        std::memcpy(dst, src, 4 * sizeof(T));
        return;
    }
    const uint64_t den = sa * M + da * (M - sa);  // > 0 since sa > 0
    for (int i = 0; i < 3; i++) {
        const uint64_t num = src[i] * sa * M + dst[i] * da * (M - sa);
        dst[i] = T((2 * num + den) / (2 * den));
    }
    dst[3] = T((2 * den + M) / (2 * M));
}

// The library's rows of one frame (RGBA, 8 or 16-bit big-endian) to the
// canvas format, in place: each row slot holds a whole canvas-format row.
void convert_frame(dalk_anim *a, uint32_t w, uint32_t h) {
    const size_t slot = size_t(w) * a->bpp;
    for (uint32_t y = 0; y < h; y++) {
        uint8_t *row = a->frame + y * slot;
        if (a->bpp == 4) continue;  // 8-bit samples as delivered
        if (a->lib_wide) {
            for (size_t i = 0; i < size_t(w) * 4; i++) {
                uint16_t v = uint16_t(row[2 * i] << 8 | row[2 * i + 1]);
                if (a->filled && i % 4 == 3) v = 65535;
                std::memcpy(row + 2 * i, &v, 2);
            }
        } else {
            // Widened from the back, so each 8-bit sample is read before
            // its place is overwritten.
            for (size_t i = size_t(w) * 4; i-- > 0;) {
                const uint16_t v = uint16_t(row[i] * 257u);
                std::memcpy(row + 2 * i, &v, 2);
            }
        }
    }
}

void compose(dalk_anim *a, const region &r) {
    const size_t bytes = size_t(r.w) * a->bpp;
    for (uint32_t y = 0; y < r.h; y++) {
        uint8_t *dst = a->canvas + (size_t(r.y) + y) * a->stride + size_t(r.x) * a->bpp;
        const uint8_t *src = a->frame + y * bytes;
        if (r.blend == DALK_BLEND_OP_SOURCE) {
            std::memcpy(dst, src, bytes);
        } else if (a->bpp == 4) {
            for (uint32_t x = 0; x < r.w; x++) over(dst + 4 * x, src + 4 * x);
        } else {
            for (uint32_t x = 0; x < r.w; x++) {
                uint16_t s[4], t[4];
                std::memcpy(s, src + 8 * x, 8);
                std::memcpy(t, dst + 8 * x, 8);
                over(t, s);
                std::memcpy(dst + 8 * x, t, 8);
            }
        }
    }
}

// Copies the region between the canvas and the saved block.
void keep_region(dalk_anim *a, const region &r, bool restore) {
    const size_t bytes = size_t(r.w) * a->bpp;
    for (uint32_t y = 0; y < r.h; y++) {
        uint8_t *c = a->canvas + (size_t(r.y) + y) * a->stride + size_t(r.x) * a->bpp;
        uint8_t *s = a->saved + y * bytes;
        if (restore)
            std::memcpy(c, s, bytes);
        else
            std::memcpy(s, c, bytes);
    }
}

// The last frame's dispose op, applied before the next frame is drawn.
void dispose(dalk_anim *a) {
    if (!a->has_pending) return;
    const region &r = a->pending;
    if (r.dispose == DALK_DISPOSE_OP_BACKGROUND) {
        for (uint32_t y = 0; y < r.h; y++)
            std::memset(a->canvas + (size_t(r.y) + y) * a->stride + size_t(r.x) * a->bpp, 0,
                        size_t(r.w) * a->bpp);
    } else if (r.dispose == DALK_DISPOSE_OP_PREVIOUS) {
        keep_region(a, r, true);
    }
    a->has_pending = false;
}

// Reads the rows of the current image or frame (h rows) into the frame
// block, one canvas-format slot per row, and converts them.
void read_frame_rows(dalk_struct *ctx, dalk_anim *a, uint32_t w, uint32_t h) {
    const uint32_t rowbytes = dalk_get_rowbytes(ctx, a->info);
    if (uint64_t{rowbytes} != uint64_t{w} * (a->lib_wide ? 8 : 4) || w > a->width || h > a->height)
        fail(ctx, cause::library, "Unexpected row format");
    const size_t slot = size_t(w) * a->bpp;
    // Interlaced rows are combined pass by pass into what is there.
    std::memset(a->frame, 0, slot * h);
    for (uint32_t y = 0; y < h; y++) a->rows[y] = a->frame + y * slot;
    dalk_read_image(ctx, a->rows);
    convert_frame(a, w, h);
}

void request_rgba(dalk_struct *ctx, dalk_anim *a) {
    const dalk_image_options *o = &a->opt;
    dalk_set_user_limits(ctx, o->max_width ? o->max_width : classic_dimension_limit,
                         o->max_height ? o->max_height : classic_dimension_limit);
    dalk_read_info(ctx, a->info);
    const int ct = dalk_get_color_type(ctx, a->info);
    const int depth = dalk_get_bit_depth(ctx, a->info);
    dalk_set_expand(ctx);
    if (!(ct & DALK_COLOR_MASK_COLOR)) dalk_set_gray_to_rgb(ctx);
    if (a->format == DALK_FORMAT_RGBA8 && depth == 16) dalk_set_strip_16(ctx);
    a->lib_wide = a->format == DALK_FORMAT_RGBA16 && depth == 16;
    // The library's 16-bit filler is 0x00ff: the conversion makes an added
    // alpha sample opaque itself.
    a->filled = !(ct & DALK_COLOR_MASK_ALPHA) && !dalk_get_valid(ctx, a->info, DALK_VALID_tRNS);
    dalk_set_add_alpha(ctx, 0xff, DALK_FILLER_TRAILING);
    if (o->screen_gamma > 0) {
        // As for still images: a file without gAMA is taken to be sRGB-like.
        double file_gamma = 0;
        if (!dalk_get_gAMA(ctx, a->info, &file_gamma) || file_gamma <= 0) file_gamma = 0.45455;
        dalk_set_gamma(ctx, o->screen_gamma, file_gamma);
    }
    dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, a->info);
    if (dalk_get_channels(ctx, a->info) != 4 ||
        dalk_get_bit_depth(ctx, a->info) != (a->lib_wide ? 16 : 8))
        fail(ctx, cause::library, "Unexpected row format");
}

void open_body(dalk_struct *ctx, dalk_anim *a) {
    request_rgba(ctx, a);
    a->width = dalk_get_image_width(ctx, a->info);
    a->height = dalk_get_image_height(ctx, a->info);
    uint32_t frames = 0, plays = 0;
    a->animated = dalk_get_acTL(ctx, a->info, &frames, &plays) != 0;
    a->frames = a->animated ? frames : 1;
    a->plays = a->animated ? plays : 1;
    a->idat_is_frame = a->animated && dalk_get_valid(ctx, a->info, DALK_VALID_fcTL) != 0;

    // Every size is settled, and the limit applied, before pixel memory.
    uint64_t stride = 0, bytes = 0;
    if (!mul_fits(a->width, a->bpp, stride) || !mul_fits(stride, a->height, bytes))
        fail(ctx, cause::limit, "Image exceeds the address space");
    const uint64_t limit = a->opt.max_pixel_bytes ? a->opt.max_pixel_bytes : default_pixel_limit;
    if (bytes > limit) fail(ctx, cause::limit, "Image exceeds the pixel buffer limit");
    uint64_t index_bytes = 0;
    if (!mul_fits(a->height, sizeof(uint8_t *), index_bytes))
        fail(ctx, cause::limit, "Image exceeds the address space");
    a->stride = size_t(stride);
    a->rows = static_cast<uint8_t **>(dalk_malloc(ctx, size_t(index_bytes)));
    a->frame = static_cast<uint8_t *>(dalk_malloc(ctx, size_t(bytes)));
    if (a->animated) {
        a->canvas = static_cast<uint8_t *>(dalk_malloc(ctx, size_t(bytes)));
        a->saved = static_cast<uint8_t *>(dalk_malloc(ctx, size_t(bytes)));
        std::memset(a->canvas, 0, size_t(bytes));  // transparent black
    } else {
        // A still image is read whole now; its rows are the canvas.
        read_frame_rows(ctx, a, a->width, a->height);
        dalk_read_end(ctx, nullptr);
        a->canvas = a->frame;
        a->frame = nullptr;
    }
}

// Reads the next frame's control and rows.
void frame_body(dalk_struct *ctx, dalk_anim *a) {
    // The IDAT image that is frame 0 has its control already.
    if (!(a->index == 0 && a->idat_is_frame)) dalk_read_frame_head(ctx, a->info);
    region r{};
    if (!dalk_get_next_frame_fcTL(ctx, a->info, &r.w, &r.h, &r.x, &r.y, &r.delay_num, &r.delay_den,
                                  &r.dispose, &r.blend))
        fail(ctx, cause::library, "Frame without a frame control");
    if (r.w == 0 || r.h == 0 || r.x > a->width || r.w > a->width - r.x || r.y > a->height ||
        r.h > a->height - r.y || r.dispose > DALK_DISPOSE_OP_PREVIOUS ||
        r.blend > DALK_BLEND_OP_OVER)
        fail(ctx, cause::library, "Invalid frame control");
    read_frame_rows(ctx, a, r.w, r.h);
    a->pending_next = r;
}

void end_body(dalk_struct *ctx, dalk_anim *) {
    dalk_read_end(ctx, nullptr);
}

// A failure of the context, kept: every later call repeats it.
int stick_failure(dalk_anim *a) {
    a->status = finish(a->c);
    std::memcpy(a->text, a->c.text, sizeof a->text);
    return a->status;
}

int next_frame(dalk_anim *a, dalk_frame *frame) {
    if (a->status != DALK_OK) {
        if (a->c.message != nullptr && a->c.message_size > 0) {
            std::strncpy(a->c.message, a->text, a->c.message_size - 1);
            a->c.message[a->c.message_size - 1] = '\0';
        }
        return a->status;
    }
    region r{};
    if (!a->animated) {
        if (a->done) return 0;
        r.delay_den = 100;
    } else {
        if (a->index == a->frames) {
            // After the last frame the rest of the file is read once; a
            // fault there comes after every frame was delivered.
            if (!a->done && !guarded(a->ctx, end_body, a)) return stick_failure(a);
            a->done = true;
            return 0;
        }
        if (!guarded(a->ctx, frame_body, a)) return stick_failure(a);
        r = a->pending_next;
        dispose(a);
        // The first frame's "previous" is the empty canvas: clearing it.
        if (a->index == 0 && r.dispose == DALK_DISPOSE_OP_PREVIOUS)
            r.dispose = DALK_DISPOSE_OP_BACKGROUND;
        if (r.dispose == DALK_DISPOSE_OP_PREVIOUS) keep_region(a, r, false);
        compose(a, r);
        a->pending = r;
        a->has_pending = true;
    }
    frame->index = a->index++;
    frame->delay_num = r.delay_num;
    frame->delay_den = r.delay_den == 0 ? 100 : r.delay_den;
    frame->pixels = a->canvas;
    frame->stride = a->stride;
    // A still image is done with its one frame; an animation after the end.
    if (!a->animated) a->done = true;
    return 1;
}

void release(dalk_anim *a) {
    if (a->ctx != nullptr) {
        dalk_struct *ctx = a->ctx;
        if (a->canvas != nullptr) dalk_free(ctx, a->canvas);
        if (a->saved != nullptr) dalk_free(ctx, a->saved);
        if (a->frame != nullptr) dalk_free(ctx, a->frame);
        if (a->rows != nullptr) dalk_free(ctx, a->rows);
        dalk_destroy_read_struct(&a->ctx, &a->info, nullptr);
    }
    std::free(a);
}

}  // namespace

}  // namespace dalk::easy

extern "C" {

int dalk_anim_open_memory(dalk_anim **anim, const void *data, size_t size, uint32_t format,
                          const dalk_image_options *options, char *message, size_t message_size) {
    call c;
    begin(c, options, message, message_size);
    if (anim == nullptr) return refuse(c, cause::argument, "No animation record");
    *anim = nullptr;
    if (data == nullptr || size == 0) return refuse(c, cause::argument, "No data");
    if (format != DALK_FORMAT_RGBA8 && format != DALK_FORMAT_RGBA16)
        return refuse(c, cause::argument, "Animations are read as RGBA8 or RGBA16");
    const dalk_image_options *o = c.opt;
    if ((o->malloc_fn == nullptr) != (o->free_fn == nullptr))
        return refuse(c, cause::argument, "Allocator needs both malloc_fn and free_fn");
    // The record itself comes from malloc: the caller's allocator works
    // through a context, which the record holds.
    auto *a = static_cast<dalk_anim *>(std::malloc(sizeof(dalk_anim)));
    if (a == nullptr) return refuse(c, cause::nomem, "Out of Memory!");
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    a->opt = *o;
    begin(a->c, &a->opt, message, message_size);
    a->src = memory_source{static_cast<const uint8_t *>(data), size, 0};
    a->format = format;
    a->bpp = format == DALK_FORMAT_RGBA8 ? 4 : 8;
    a->ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &a->c, report_error, report_warning,
                                       o->mem_ptr, o->malloc_fn, o->free_fn);
    if (a->ctx != nullptr) a->info = dalk_create_info_struct(a->ctx);
    if (a->ctx == nullptr || a->info == nullptr) {
        release(a);
        return refuse(c, cause::nomem, "Out of Memory!");
    }
    dalk_set_read_fn(a->ctx, &a->src, read_bytes);
    if (!guarded(a->ctx, open_body, a)) {
        const int status = finish(a->c);
        release(a);
        return status;
    }
    *anim = a;
    return DALK_OK;
}

uint32_t dalk_anim_width(const dalk_anim *anim) {
    return anim != nullptr ? anim->width : 0;
}
uint32_t dalk_anim_height(const dalk_anim *anim) {
    return anim != nullptr ? anim->height : 0;
}
uint32_t dalk_anim_frame_count(const dalk_anim *anim) {
    return anim != nullptr ? anim->frames : 0;
}
uint32_t dalk_anim_plays(const dalk_anim *anim) {
    return anim != nullptr ? anim->plays : 0;
}

int dalk_anim_next(dalk_anim *anim, dalk_frame *frame, char *message, size_t message_size) {
    if (anim == nullptr || frame == nullptr) {
        call c;
        begin(c, nullptr, message, message_size);
        return refuse(c, cause::argument, "No animation or frame record");
    }
    *frame = dalk_frame{};
    begin(anim->c, &anim->opt, message, message_size);
    return next_frame(anim, frame);
}

void dalk_anim_close(dalk_anim *anim) {
    if (anim != nullptr) release(anim);
}

}  // extern "C"
