// Writing animations with the easy interface: whole canvases in, each frame
// stored as the smallest region that changes, with the dispose and blend
// ops that keep every composed canvas exactly the caller's.
//
// Each frame is planned one ahead, since its dispose op goes out in its own
// head: frame i + 1 may be drawn on canvas i as it is (frame i disposed as
// "none"), with frame i's region cleared ("background", for formats with
// alpha), or as the canvas was before frame i ("previous"); the choice
// whose difference from canvas i + 1 has the smallest bounding box wins,
// "none" first on a tie. Frame 0 is the whole canvas. The frame
// then replaces that box ("source"), or, when every changed pixel in it is
// opaque, is drawn "over" with the unchanged pixels left fully transparent,
// which leaves them as they are and compresses well.
#include <cstdlib>
#include <cstring>

#include "image/easy.hpp"

namespace dalk::easy {

namespace {

struct box {
    uint32_t x, y, w, h;
    uint64_t area() const { return uint64_t(w) * h; }
};

struct frame_plan {
    box r;
    uint8_t dispose, blend;
};

struct sink {
    uint8_t *data;
    size_t size, capacity;
};

void write_bytes(dalk_struct *ctx, uint8_t *src, size_t count) {
    auto *s = static_cast<sink *>(dalk_get_io_ptr(ctx));
    if (count > SIZE_MAX - s->size) fail(ctx, cause::nomem, "Out of Memory!");
    if (s->size + count > s->capacity) {
        size_t want = s->capacity < 4096 ? 4096 : s->capacity;
        while (want < s->size + count) want = want > SIZE_MAX / 2 ? s->size + count : want * 2;
        void *grown = std::realloc(s->data, want);
        if (grown == nullptr) fail(ctx, cause::nomem, "Out of Memory!");
        s->data = static_cast<uint8_t *>(grown);
        s->capacity = want;
    }
    std::memcpy(s->data + s->size, src, count);
    s->size += count;
}

void flush_bytes(dalk_struct *) {}

struct anim_job {
    call *c;
    const dalk_image *frames;
    const uint16_t *delay_num, *delay_den;
    uint32_t count, plays;
    const format_info *fmt;
    size_t canvas_bytes;
    sink out;
    dalk_info *info;
    // Context blocks: one file row, the base of the next frame, the base of
    // the frame being written.
    uint8_t *row, *before, *base;
};

// Where the pixels of canvas i's candidate base come from.
enum base_kind : uint8_t { base_last, base_cleared, base_before };

inline const uint8_t *pixel(const dalk_image &img, uint32_t x, uint32_t y, uint32_t bpp) {
    return img.pixels + y * img.stride + size_t(x) * bpp;
}

inline bool inside(const box &b, uint32_t x, uint32_t y) {
    return x >= b.x && x - b.x < b.w && y >= b.y && y - b.y < b.h;
}

// The candidate base pixel at (x, y): the last canvas, that canvas with the
// last region cleared, or the base the last frame was drawn on.
inline const uint8_t *base_pixel(base_kind k, const dalk_image &last, const uint8_t *before,
                                 size_t before_stride, const box &last_r, uint32_t x, uint32_t y,
                                 uint32_t bpp, const uint8_t *zero) {
    if (k == base_before) return before + y * before_stride + size_t(x) * bpp;
    if (k == base_cleared && inside(last_r, x, y)) return zero;
    return pixel(last, x, y, bpp);
}

// Bounding box of the pixels where the base differs from canvas `next`;
// w == 0 when none does.
box changed_box(base_kind k, const dalk_image &last, const uint8_t *before, size_t before_stride,
                const box &last_r, const dalk_image &next, uint32_t bpp) {
    static constexpr uint8_t zero[8] = {};
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < next.height; y++)
        for (uint32_t x = 0; x < next.width; x++) {
            const uint8_t *b = base_pixel(k, last, before, before_stride, last_r, x, y, bpp, zero);
            if (std::memcmp(b, pixel(next, x, y, bpp), bpp) == 0) continue;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
        }
    if (x0 == UINT32_MAX) return box{0, 0, 0, 0};
    return box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

inline bool opaque(const format_info *f, const uint8_t *p) {
    if (!f->alpha) return true;
    if (f->depth == 8) return p[f->channels - 1] == 255;
    uint16_t a;
    std::memcpy(&a, p + 2 * (f->channels - 1), 2);
    return a == 65535;
}

// The plan for frame i + 1, with `before` holding the base frame i is drawn
// on: frame i's dispose op, then frame i + 1's region and blend op, with
// `before` turned into frame i + 1's base. Frame 0 is the whole canvas
// drawn on transparent black.
void plan_next(const dalk_image *frames, uint32_t i, const format_info *f, frame_plan &cur,
               frame_plan &next, uint8_t *before) {
    const uint32_t bpp = f->bytes();
    const uint32_t w = frames[0].width, h = frames[0].height;
    const size_t stride = size_t(w) * bpp;
    const dalk_image &last = frames[i], &canvas = frames[i + 1];
    const box last_r = cur.r;
    // Clearing makes transparent pixels, which a format without alpha
    // cannot hold; "previous" on the first frame acts as clearing.
    base_kind best = base_last;
    box best_box = changed_box(base_last, last, before, stride, last_r, canvas, bpp);
    if (f->alpha) {
        const box b = changed_box(base_cleared, last, before, stride, last_r, canvas, bpp);
        if (b.area() < best_box.area()) best = base_cleared, best_box = b;
    }
    if (i >= 1) {
        const box b = changed_box(base_before, last, before, stride, last_r, canvas, bpp);
        if (b.area() < best_box.area()) best = base_before, best_box = b;
    }
    cur.dispose = best == base_last      ? DALK_DISPOSE_OP_NONE
                  : best == base_cleared ? DALK_DISPOSE_OP_BACKGROUND
                                         : DALK_DISPOSE_OP_PREVIOUS;
    static constexpr uint8_t zero[8] = {};
    if (best != base_before)
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                std::memcpy(before + y * stride + size_t(x) * bpp,
                            base_pixel(best, last, before, stride, last_r, x, y, bpp, zero), bpp);
    // Nothing changed: one pixel drawn as it already is.
    if (best_box.w == 0) best_box = box{0, 0, 1, 1};
    bool all_opaque = f->alpha, some_same = false;
    for (uint32_t y = best_box.y; y < best_box.y + best_box.h && all_opaque; y++)
        for (uint32_t x = best_box.x; x < best_box.x + best_box.w; x++) {
            const uint8_t *p = pixel(canvas, x, y, bpp);
            if (std::memcmp(p, before + y * stride + size_t(x) * bpp, bpp) == 0)
                some_same = true;
            else if (!opaque(f, p))
                all_opaque = false;
        }
    next = frame_plan{best_box, DALK_DISPOSE_OP_NONE,
                      uint8_t(all_opaque && some_same ? DALK_BLEND_OP_OVER : DALK_BLEND_OP_SOURCE)};
}

// Row y of frame i's region in the file's layout; pixels drawn "over" that
// the base (before_row, a whole canvas row) already has are written fully
// transparent.
void region_row(const anim_job *job, uint32_t i, const frame_plan &p, const uint8_t *before_row,
                uint32_t y, uint8_t *out) {
    const format_info *f = job->fmt;
    const uint32_t bpp = f->bytes();
    const dalk_image &img = job->frames[i];
    for (uint32_t x = p.r.x; x < p.r.x + p.r.w; x++) {
        const uint8_t *px = pixel(img, x, p.r.y + y, bpp);
        const bool keep = p.blend == DALK_BLEND_OP_OVER && before_row != nullptr &&
                          std::memcmp(px, before_row + size_t(x) * bpp, bpp) == 0;
        for (uint32_t s = 0; s < f->channels; s++) {
            // Blue-green-red input is stored red first.
            uint32_t from = s;
            if (f->bgr && s != 3) from = 2 - s;
            if (f->depth == 8) {
                *out++ = keep ? 0 : px[from];
            } else {
                uint16_t v;
                std::memcpy(&v, px + 2 * from, 2);
                if (keep) v = 0;
                *out++ = uint8_t(v >> 8);
                *out++ = uint8_t(v);
            }
        }
    }
}

void write_body(dalk_struct *ctx, anim_job *job) {
    const format_info *f = job->fmt;
    const dalk_image &first = job->frames[0];
    const uint32_t bpp = f->bytes();
    const size_t stride = size_t(first.width) * bpp;
    const int color_type =
        (f->colour ? DALK_COLOR_MASK_COLOR : 0) | (f->alpha ? DALK_COLOR_MASK_ALPHA : 0);
    dalk_set_IHDR(ctx, job->info, first.width, first.height, f->depth, color_type,
                  job->c->opt->interlace ? DALK_INTERLACE_ADAM7 : DALK_INTERLACE_NONE,
                  DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
    dalk_set_acTL(ctx, job->info, job->count, job->plays);
    apply_write_options(ctx, job->info, job->c->opt);
    dalk_write_info(ctx, job->info);
    const int passes = job->c->opt->interlace ? dalk_set_interlace_handling(ctx) : 1;
    job->row = static_cast<uint8_t *>(dalk_malloc(ctx, stride));
    job->before = static_cast<uint8_t *>(dalk_malloc(ctx, job->canvas_bytes));
    job->base = static_cast<uint8_t *>(dalk_malloc(ctx, job->canvas_bytes));
    std::memset(job->before, 0, job->canvas_bytes);
    frame_plan cur{box{0, 0, first.width, first.height}, DALK_DISPOSE_OP_NONE,
                   DALK_BLEND_OP_SOURCE};
    for (uint32_t i = 0; i < job->count; i++) {
        // Frame i's base stays in `base` for its rows; `before` moves on.
        std::memcpy(job->base, job->before, job->canvas_bytes);
        frame_plan next{};
        if (i + 1 < job->count) plan_next(job->frames, i, f, cur, next, job->before);
        const uint16_t num = job->delay_num != nullptr ? job->delay_num[i] : 1;
        const uint16_t den = job->delay_den != nullptr ? job->delay_den[i] : 10;
        dalk_write_frame_head(ctx, job->info, cur.r.w, cur.r.h, cur.r.x, cur.r.y, num, den,
                              cur.dispose, cur.blend);
        for (int pass = 0; pass < passes; pass++)
            for (uint32_t y = 0; y < cur.r.h; y++) {
                region_row(job, i, cur, job->base + (size_t(cur.r.y) + y) * stride, y, job->row);
                dalk_write_row(ctx, job->row);
            }
        dalk_write_frame_tail(ctx, job->info);
        cur = next;
    }
    dalk_write_end(ctx, job->info);
}

}  // namespace

}  // namespace dalk::easy

using namespace dalk::easy;

extern "C" {

int dalk_anim_write_memory(void **png, size_t *png_size, const dalk_image *frames,
                           const uint16_t *delay_num, const uint16_t *delay_den, uint32_t count,
                           uint32_t num_plays, const dalk_image_options *options, char *message,
                           size_t message_size) {
    call c;
    begin(c, options, message, message_size);
    if (png == nullptr || png_size == nullptr)
        return refuse(c, cause::argument, "No place for the PNG data");
    *png = nullptr;
    *png_size = 0;
    if (frames == nullptr || count == 0) return refuse(c, cause::argument, "No frames");
    if (count > 0x7fffffffu) return refuse(c, cause::argument, "Too many frames");
    if (num_plays > 0x7fffffffu) return refuse(c, cause::argument, "Too many plays");
    const format_info *fmt = find_format(frames[0].format);
    if (fmt == nullptr) return refuse(c, cause::argument, "Unknown pixel format");
    for (uint32_t i = 0; i < count; i++) {
        const dalk_image &img = frames[i];
        if (img.format != frames[0].format || img.width != frames[0].width ||
            img.height != frames[0].height)
            return refuse(c, cause::argument, "Frames differ in size or format");
        if (img.pixels == nullptr || img.width == 0 || img.height == 0)
            return refuse(c, cause::argument, "Image has no pixels");
        uint64_t packed = 0, total = 0;
        if (!mul_fits(img.width, fmt->bytes(), packed) || img.stride < packed ||
            !mul_fits(img.stride, img.height, total))
            return refuse(c, cause::argument, "Stride is smaller than a row of pixels");
    }
    const dalk_image_options *o = c.opt;
    if ((o->malloc_fn == nullptr) != (o->free_fn == nullptr))
        return refuse(c, cause::argument, "Allocator needs both malloc_fn and free_fn");
    if (o->engine != DALK_ENGINE_ZLIB && o->engine != DALK_ENGINE_FAST)
        return refuse(c, cause::argument, "Unknown compression engine");
    if (o->level != 0 && o->level != DALK_LEVEL_NONE && (o->level < 1 || o->level > 9))
        return refuse(c, cause::argument, "Compression level out of range");
    if (o->filter & ~DALK_FILTER_ALL) return refuse(c, cause::argument, "Unknown filter bits");
    if (o->srgb && (o->srgb_intent < 0 || o->srgb_intent > 3))
        return refuse(c, cause::argument, "Unknown sRGB rendering intent");
    uint64_t canvas_bytes = 0;
    if (!mul_fits(uint64_t(frames[0].width) * fmt->bytes(), frames[0].height, canvas_bytes))
        return refuse(c, cause::limit, "Image exceeds the address space");

    anim_job job{};
    c.writing = true;
    job.c = &c;
    job.frames = frames;
    job.delay_num = delay_num;
    job.delay_den = delay_den;
    job.count = count;
    job.plays = num_plays;
    job.fmt = fmt;
    job.canvas_bytes = size_t(canvas_bytes);
    dalk_struct *ctx =
        dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, &c, report_error, report_warning,
                                   o->mem_ptr, o->malloc_fn, o->free_fn);
    if (ctx == nullptr) return refuse(c, cause::nomem, "Out of Memory!");
    job.info = dalk_create_info_struct(ctx);
    if (job.info == nullptr) {
        dalk_destroy_write_struct(&ctx, nullptr);
        return refuse(c, cause::nomem, "Out of Memory!");
    }
    dalk_set_write_fn(ctx, &job.out, write_bytes, flush_bytes);
    guarded(ctx, write_body, &job);
    if (job.row != nullptr) dalk_free(ctx, job.row);
    if (job.before != nullptr) dalk_free(ctx, job.before);
    if (job.base != nullptr) dalk_free(ctx, job.base);
    dalk_destroy_write_struct(&ctx, &job.info);
    const int status = finish(c);
    if (status != DALK_OK) {
        std::free(job.out.data);
        return status;
    }
    *png = job.out.data;
    *png_size = job.out.size;
    return DALK_OK;
}

}  // extern "C"
