// Reading with the easy interface: any PNG into one of the nine formats.
//
// The library does what it has a transformation for (palette and low-depth
// expansion, tRNS to alpha, grey to RGB, colour to grey, 16 to 8 bits,
// gamma); this layer then widens 8-bit samples (x 257), composites dropped
// alpha over the background, adds opaque alpha, orders BGRA and stores
// 16-bit samples in host order, all at the target depth.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/easy.hpp"

namespace dalk::easy {

namespace {

constexpr uint32_t classic_dimension_limit = 1000000;
constexpr uint64_t default_pixel_limit = uint64_t{1} << 30;

// Where the bytes come from: memory or a stdio stream.
struct source {
    const uint8_t *data;  // memory, or NULL for fp
    size_t size;
    size_t pos;
    FILE *fp;
};

struct read_job {
    call *c;
    source src;
    const format_info *fmt;
    dalk_info *info;
    uint8_t *pixels;  // caller's block once complete (malloc)
    uint8_t *row;     // one library row (context allocator)
    uint32_t width, height;
    size_t stride;
};

// A short read: the data ended. Bytes that cannot begin a signature mean
// the data was never a PNG.
[[noreturn]] void ran_out(dalk_struct *ctx, source *s, const uint8_t *got, size_t n) {
    if (s->pos == 0 && n < 8 && !dalk_check_sig(got, int(n)))
        fail(ctx, cause::not_png, "Not a PNG file");
    fail(ctx, cause::truncated, "Read Error");
}

void read_bytes(dalk_struct *ctx, uint8_t *dst, size_t count) {
    auto *s = static_cast<source *>(dalk_get_io_ptr(ctx));
    if (s->data != nullptr) {
        const size_t left = s->size - s->pos;
        if (count > left) ran_out(ctx, s, s->data + s->pos, left);
        std::memcpy(dst, s->data + s->pos, count);
    } else {
        const size_t got = std::fread(dst, 1, count, s->fp);
        if (got != count) {
            if (std::ferror(s->fp)) fail(ctx, cause::io, "Read Error");
            ran_out(ctx, s, dst, got);
        }
    }
    s->pos += count;
}

// Samples of one pixel at the target depth, widened or passed through.
inline uint32_t load(const uint8_t *p, uint32_t i, bool wide_in, bool widen) {
    if (wide_in) return uint32_t(p[2 * i]) << 8 | p[2 * i + 1];
    return widen ? p[i] * 257u : p[i];
}

// The background at the target depth, colour samples first (grey in [0]).
struct background {
    uint32_t s[3];
};

// A file's bKGD as 16-bit samples.
bool file_background(dalk_struct *ctx, dalk_info *info, uint32_t rgb16[3]) {
    dalk_color16 *bg = nullptr;
    if (!dalk_get_bKGD(ctx, info, &bg) || bg == nullptr) return false;
    const int ct = dalk_get_color_type(ctx, info);
    const int depth = dalk_get_bit_depth(ctx, info);
    if (ct == DALK_COLOR_TYPE_PALETTE) {
        dalk_palette_entry *pal = nullptr;
        int n = 0;
        if (!dalk_get_PLTE(ctx, info, &pal, &n) || bg->index >= n) return false;
        rgb16[0] = pal[bg->index].red * 257u;
        rgb16[1] = pal[bg->index].green * 257u;
        rgb16[2] = pal[bg->index].blue * 257u;
        return true;
    }
    const uint32_t max = (1u << depth) - 1;
    auto widen = [&](uint32_t v) { return (v & max) * 65535u / max; };
    if (ct & DALK_COLOR_MASK_COLOR) {
        rgb16[0] = widen(bg->red), rgb16[1] = widen(bg->green), rgb16[2] = widen(bg->blue);
    } else {
        rgb16[0] = rgb16[1] = rgb16[2] = widen(bg->gray);
    }
    return true;
}

background choose_background(dalk_struct *ctx, const read_job *job) {
    const dalk_image_options *o = job->c->opt;
    uint32_t rgb16[3] = {0, 0, 0};
    uint32_t gray16 = 0;
    bool from_file = false;
    if (o->background == DALK_BACKGROUND_FILE && file_background(ctx, job->info, rgb16)) {
        from_file = true;
        // Decision: a colour bKGD shown on a grey image takes the usual luma
        // weights (red 0.2126, green 0.7152, blue 0.0722, in 1/32768ths).
        gray16 = (6968 * rgb16[0] + 23434 * rgb16[1] + 2366 * rgb16[2] + 16384) >> 15;
        if (rgb16[0] == rgb16[1] && rgb16[1] == rgb16[2]) gray16 = rgb16[0];
    }
    if (!from_file && o->background != DALK_BACKGROUND_BLACK) {
        rgb16[0] = o->background_color.red;
        rgb16[1] = o->background_color.green;
        rgb16[2] = o->background_color.blue;
        gray16 = o->background_color.gray;
    }
    background b;
    const int shift = job->fmt->depth == 8 ? 8 : 0;
    if (job->fmt->colour) {
        for (int i = 0; i < 3; i++) b.s[i] = rgb16[i] >> shift;
    } else {
        b.s[0] = b.s[1] = b.s[2] = gray16 >> shift;
    }
    return b;
}

// Converts one row from the library's output (lib_channels samples of
// lib_depth bits, big-endian) to the target format. src and dst may be the
// same row, or dst may start at or before src when the target pixel is
// smaller: the direction keeps every source pixel read before it is
// overwritten.
struct converter {
    const format_info *fmt;
    uint32_t lib_channels;
    bool wide_in;  // library samples are 16-bit
    bool widen;    // 8-bit library samples to 16-bit targets
    background bg;

    void pixel(const uint8_t *in, uint8_t *out) const {
        const bool in_alpha = lib_channels == 2 || lib_channels == 4;
        const uint32_t n = in_alpha ? lib_channels - 1 : lib_channels;
        const uint32_t max = fmt->depth == 16 ? 65535u : 255u;
        uint32_t s[4];
        for (uint32_t i = 0; i < n; i++) s[i] = load(in, i, wide_in, widen);
        const uint32_t a = in_alpha ? load(in, n, wide_in, widen) : max;
        if (in_alpha && !fmt->alpha && a != max) {
            for (uint32_t i = 0; i < n; i++)
                s[i] =
                    uint32_t((uint64_t{s[i]} * a + uint64_t{bg.s[i]} * (max - a) + max / 2) / max);
        }
        if (fmt->bgr) {
            const uint32_t t = s[0];
            s[0] = s[2];
            s[2] = t;
        }
        if (fmt->alpha) s[n] = a;
        const uint32_t out_n = fmt->channels;
        if (fmt->depth == 16) {
            for (uint32_t i = 0; i < out_n; i++) {
                const uint16_t v = uint16_t(s[i]);
                std::memcpy(out + 2 * i, &v, 2);
            }
        } else {
            for (uint32_t i = 0; i < out_n; i++) out[i] = uint8_t(s[i]);
        }
    }

    void row(const uint8_t *src, uint8_t *dst, uint32_t width) const {
        const size_t ib = size_t{lib_channels} * (wide_in ? 2 : 1);
        const size_t ob = fmt->bytes();
        uint8_t px[8];
        if (ob <= ib) {
            for (uint32_t x = 0; x < width; x++) {
                std::memcpy(px, src + x * ib, ib);
                pixel(px, dst + x * ob);
            }
        } else {
            for (uint32_t x = width; x-- > 0;) {
                std::memcpy(px, src + x * ib, ib);
                pixel(px, dst + x * ob);
            }
        }
    }
};

void request_conversions(dalk_struct *ctx, read_job *job) {
    const int ct = dalk_get_color_type(ctx, job->info);
    const int depth = dalk_get_bit_depth(ctx, job->info);
    const bool colour = (ct & DALK_COLOR_MASK_COLOR) != 0;
    dalk_set_expand(ctx);
    if (job->fmt->colour && !colour) dalk_set_gray_to_rgb(ctx);
    if (!job->fmt->colour && colour) dalk_set_rgb_to_gray(ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
    if (job->fmt->depth == 8 && depth == 16) dalk_set_strip_16(ctx);
    const double screen = job->c->opt->screen_gamma;
    if (screen > 0) {
        // Decision: a file without gAMA is taken to be sRGB-like (1/2.2).
        double file_gamma = 0;
        if (!dalk_get_gAMA(ctx, job->info, &file_gamma) || file_gamma <= 0) file_gamma = 0.45455;
        dalk_set_gamma(ctx, screen, file_gamma);
    }
}

void read_body(dalk_struct *ctx, read_job *job) {
    const dalk_image_options *o = job->c->opt;
    dalk_set_user_limits(ctx, o->max_width ? o->max_width : classic_dimension_limit,
                         o->max_height ? o->max_height : classic_dimension_limit);
    dalk_read_info(ctx, job->info);
    const uint32_t width = dalk_get_image_width(ctx, job->info);
    const uint32_t height = dalk_get_image_height(ctx, job->info);

    // Every size is settled, and the limit applied, before any pixel
    // memory is taken.
    uint64_t packed = 0;
    if (!mul_fits(width, job->fmt->bytes(), packed))
        fail(ctx, cause::limit, "Image row exceeds the address space");
    uint64_t stride = o->stride != 0 ? o->stride : packed;
    if (stride < packed) fail(ctx, cause::argument, "Stride is smaller than a row of pixels");

    // The file's bKGD is read in the file's own format, before the record
    // turns to the output's.
    const background bg = choose_background(ctx, job);
    request_conversions(ctx, job);
    const int passes = dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, job->info);
    const uint32_t lib_channels = dalk_get_channels(ctx, job->info);
    const uint32_t lib_depth = dalk_get_bit_depth(ctx, job->info);
    const uint32_t lib_rowbytes = dalk_get_rowbytes(ctx, job->info);
    const bool lib_colour = lib_channels >= 3;
    if (lib_depth != 8 && lib_depth != 16) fail(ctx, cause::library, "Unexpected row format");
    if (lib_colour != job->fmt->colour || (lib_depth == 16 && job->fmt->depth == 8) ||
        lib_rowbytes != uint64_t{width} * lib_channels * (lib_depth / 8))
        fail(ctx, cause::library, "Unexpected row format");

    // Interlaced rows are gathered in the buffer itself; a library row wider
    // than the target row then needs a wider buffer for a while.
    const bool gather_wide = passes > 1 && lib_rowbytes > stride;
    const uint64_t work_stride = gather_wide ? lib_rowbytes : stride;
    uint64_t final_bytes = 0, work_bytes = 0;
    if (!mul_fits(stride, height, final_bytes) || !mul_fits(work_stride, height, work_bytes))
        fail(ctx, cause::limit, "Image exceeds the address space");
    const uint64_t limit = o->max_pixel_bytes ? o->max_pixel_bytes : default_pixel_limit;
    if (work_bytes > limit) fail(ctx, cause::limit, "Image exceeds the pixel buffer limit");

    converter conv{job->fmt, lib_channels, lib_depth == 16, lib_depth == 8 && job->fmt->depth == 16,
                   bg};
    job->pixels = static_cast<uint8_t *>(std::malloc(size_t(work_bytes)));
    if (job->pixels == nullptr) fail(ctx, cause::nomem, "Out of Memory!");
    job->width = width;
    job->height = height;
    job->stride = size_t(stride);

    if (passes == 1) {
        job->row = static_cast<uint8_t *>(dalk_malloc(ctx, lib_rowbytes));
        for (uint32_t y = 0; y < height; y++) {
            uint8_t *dst = job->pixels + y * size_t(stride);
            dalk_read_row(ctx, job->row, nullptr);
            conv.row(job->row, dst, width);
        }
    } else {
        // The passes fill rows in place; rows start cleared since a pass
        // combines into what is there.
        std::memset(job->pixels, 0, size_t(work_bytes));
        for (int pass = 0; pass < passes; pass++)
            for (uint32_t y = 0; y < height; y++)
                dalk_read_row(ctx, job->pixels + y * size_t(work_stride), nullptr);
        for (uint32_t y = 0; y < height; y++)
            conv.row(job->pixels + y * size_t(work_stride), job->pixels + y * size_t(stride),
                     width);
        if (gather_wide) {
            // Shrinking cannot fail in practice; the wide block is kept if it does.
            void *smaller = std::realloc(job->pixels, size_t(final_bytes));
            if (smaller != nullptr) job->pixels = static_cast<uint8_t *>(smaller);
        }
    }
    // Padding past each row is cleared so that no byte is left undefined.
    if (stride > packed)
        for (uint32_t y = 0; y < height; y++)
            std::memset(job->pixels + y * size_t(stride) + packed, 0, size_t(stride - packed));
    dalk_read_end(ctx, nullptr);
}

int read_image(dalk_image *img, source src, uint32_t format, const dalk_image_options *options,
               char *message, size_t message_size) {
    call c;
    begin(c, options, message, message_size);
    read_job job{};
    job.c = &c;
    job.src = src;
    job.fmt = find_format(format);
    if (job.fmt == nullptr) return refuse(c, cause::argument, "Unknown pixel format");
    const dalk_image_options *o = c.opt;
    if ((o->malloc_fn == nullptr) != (o->free_fn == nullptr))
        return refuse(c, cause::argument, "Allocator needs both malloc_fn and free_fn");
    if (o->background < DALK_BACKGROUND_BLACK || o->background > DALK_BACKGROUND_FILE)
        return refuse(c, cause::argument, "Unknown background choice");

    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &c, report_error, report_warning,
                                  o->mem_ptr, o->malloc_fn, o->free_fn);
    if (ctx == nullptr) return refuse(c, cause::nomem, "Out of Memory!");
    job.info = dalk_create_info_struct(ctx);
    if (job.info == nullptr) {
        dalk_destroy_read_struct(&ctx, nullptr, nullptr);
        return refuse(c, cause::nomem, "Out of Memory!");
    }
    dalk_set_read_fn(ctx, &job.src, read_bytes);
    const bool ok = guarded(ctx, read_body, &job);
    if (job.row != nullptr) dalk_free(ctx, job.row);
    dalk_destroy_read_struct(&ctx, &job.info, nullptr);
    if (!ok) {
        std::free(job.pixels);
        return finish(c);
    }
    img->width = job.width;
    img->height = job.height;
    img->format = format;
    img->stride = job.stride;
    img->pixels = job.pixels;
    return finish(c);
}

}  // namespace

}  // namespace dalk::easy

using namespace dalk::easy;

extern "C" {

int dalk_image_read_memory(dalk_image *img, const void *data, size_t size, uint32_t format,
                           const dalk_image_options *options, char *message, size_t message_size) {
    call c;
    begin(c, options, message, message_size);
    if (img == nullptr) return refuse(c, cause::argument, "No image record");
    *img = dalk_image{};
    if (data == nullptr || size == 0) return refuse(c, cause::argument, "No data");
    source src{static_cast<const uint8_t *>(data), size, 0, nullptr};
    return read_image(img, src, format, options, message, message_size);
}

int dalk_image_read_file(dalk_image *img, const char *path, uint32_t format,
                         const dalk_image_options *options, char *message, size_t message_size) {
    call c;
    begin(c, options, message, message_size);
    if (img == nullptr) return refuse(c, cause::argument, "No image record");
    *img = dalk_image{};
    if (path == nullptr) return refuse(c, cause::argument, "No file name");
    if (find_format(format) == nullptr) return refuse(c, cause::argument, "Unknown pixel format");
    FILE *fp = std::fopen(path, "rb");
    if (fp == nullptr) {
        char text[256];
        std::snprintf(text, sizeof text, "Cannot open %s: %s", path, std::strerror(errno));
        return refuse(c, cause::io, text);
    }
    source src{nullptr, 0, 0, fp};
    const int status = read_image(img, src, format, options, message, message_size);
    std::fclose(fp);
    return status;
}

}  // extern "C"
