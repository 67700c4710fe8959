// Writing with the easy interface: one of the nine formats as a PNG file or
// PNG data in memory, in the smallest colour type that keeps every pixel.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/easy.hpp"

namespace dalk::easy {

namespace {

// The caller's sink: a growing malloc block, or a stdio stream.
struct sink {
    uint8_t *data;
    size_t size, capacity;
    FILE *fp;
};

void write_bytes(dalk_struct *ctx, uint8_t *src, size_t count) {
    auto *s = static_cast<sink *>(dalk_get_io_ptr(ctx));
    if (s->fp != nullptr) {
        if (std::fwrite(src, 1, count, s->fp) != count) fail(ctx, cause::io, "Write Error");
        return;
    }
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

void flush_bytes(dalk_struct *ctx) {
    auto *s = static_cast<sink *>(dalk_get_io_ptr(ctx));
    if (s->fp != nullptr && std::fflush(s->fp) != 0) fail(ctx, cause::io, "Write Error");
}

// How the file stores the pixels.
struct layout {
    int color_type;
    int depth;
    uint32_t palette_count;
    uint32_t trans_count;
    dalk_palette_entry palette[256];
    uint8_t alpha[256];
};

// An open-addressed set of up to 256 packed RGBA8 colours, in the order
// first met; an index for each.
struct colour_set {
    static constexpr uint32_t slots = 1024;
    uint32_t key[slots];  // colour + 1 (0: empty)
    uint16_t index[slots];
    uint32_t colours[256];
    uint32_t count;

    static uint32_t hash(uint32_t c) { return (c * 2654435761u) >> 22; }
    // The colour's index; -1 when a 257th colour is met.
    int find_or_add(uint32_t c) {
        for (uint32_t h = hash(c);; h = (h + 1) & (slots - 1)) {
            if (key[h] == c + 1) return index[h];
            if (key[h] == 0) {
                if (count == 256) return -1;
                key[h] = c + 1;
                index[h] = uint16_t(count);
                colours[count] = c;
                return int(count++);
            }
        }
    }
};

struct write_job {
    call *c;
    const dalk_image *img;
    const format_info *fmt;
    sink out;
    dalk_info *info;
    uint8_t *row;     // one file row (context allocator)
    colour_set *set;  // palette lookup (context allocator)
    layout lay;
};

// One pixel's samples as 16-bit values in R, G, B, A order (grey in all
// three colour places), alpha full when the format has none.
void samples(const format_info *f, const uint8_t *p, uint32_t s[4]) {
    uint32_t v[4];
    for (uint32_t i = 0; i < f->channels; i++) {
        if (f->depth == 16) {
            uint16_t w;
            std::memcpy(&w, p + 2 * i, 2);
            v[i] = w;
        } else {
            v[i] = p[i] * 257u;
        }
    }
    if (f->colour) {
        s[0] = f->bgr ? v[2] : v[0], s[1] = v[1], s[2] = f->bgr ? v[0] : v[2];
        s[3] = f->alpha ? v[3] : 65535;
    } else {
        s[0] = s[1] = s[2] = v[0];
        s[3] = f->alpha ? v[1] : 65535;
    }
}

inline uint32_t pack8(const uint32_t s[4]) {
    return (s[0] >> 8) << 24 | (s[1] >> 8) << 16 | (s[2] >> 8) << 8 | (s[3] >> 8);
}

// The format's own colour type, or with analysis the smallest one that
// keeps every pixel: no alpha when all are opaque, grey when no pixel has
// colour, 8 bits when every 16-bit sample is a widened 8-bit one, a
// palette for at most 256 colours, fewer grey bits when they suffice.
void choose_layout(write_job *job) {
    const format_info *f = job->fmt;
    layout &l = job->lay;
    l.palette_count = l.trans_count = 0;
    bool alpha = f->alpha, colour = f->colour;
    int depth = f->depth;
    bool palette = false;
    int grey_depth = 8;
    if (job->c->opt->analyse) {
        const dalk_image *img = job->img;
        bool any_alpha = false, any_colour = false, wide = false, many = false;
        uint32_t grey_gcd_ok = 7;  // grey of 1, 2, 4 bits (bits 0, 1, 2) still possible
        colour_set *set = job->set;
        for (uint32_t y = 0; y < img->height; y++) {
            const uint8_t *p = img->pixels + y * img->stride;
            for (uint32_t x = 0; x < img->width; x++, p += f->bytes()) {
                uint32_t s[4];
                samples(f, p, s);
                if (s[3] != 65535) any_alpha = true;
                if (s[0] != s[1] || s[1] != s[2]) any_colour = true;
                for (uint32_t s_i : s)
                    if ((s_i >> 8) != (s_i & 0xff)) wide = true;
                if (!many && set->find_or_add(pack8(s)) < 0) many = true;
                const uint32_t g = s[0] >> 8;
                if (g % 255) grey_gcd_ok &= ~1u;
                if (g % 85) grey_gcd_ok &= ~2u;
                if (g % 17) grey_gcd_ok &= ~4u;
            }
        }
        alpha = any_alpha;
        colour = any_colour;
        if (depth == 16 && !wide) depth = 8;
        if (depth == 8 && !many && (colour || alpha)) palette = true;
        if (depth == 8 && !colour && !alpha)
            grey_depth = (grey_gcd_ok & 1) ? 1 : (grey_gcd_ok & 2) ? 2 : (grey_gcd_ok & 4) ? 4 : 8;
    }
    if (palette) {
        // Entries with alpha below 255 first, so tRNS holds only those.
        colour_set *set = job->set;
        uint32_t order[256], n = 0;
        for (uint32_t i = 0; i < set->count; i++)
            if ((set->colours[i] & 0xff) != 0xff) order[n++] = i;
        l.trans_count = n;
        for (uint32_t i = 0; i < set->count; i++)
            if ((set->colours[i] & 0xff) == 0xff) order[n++] = i;
        uint16_t new_index[256];
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t c = set->colours[order[i]];
            l.palette[i] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8)};
            l.alpha[i] = uint8_t(c);
            new_index[order[i]] = uint16_t(i);
        }
        for (uint32_t h = 0; h < colour_set::slots; h++)
            if (set->key[h] != 0) set->index[h] = new_index[set->index[h]];
        l.palette_count = n;
        l.color_type = DALK_COLOR_TYPE_PALETTE;
        l.depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
        return;
    }
    l.color_type = (colour ? DALK_COLOR_MASK_COLOR : 0) | (alpha ? DALK_COLOR_MASK_ALPHA : 0);
    l.depth = (!colour && !alpha && depth == 8) ? grey_depth : depth;
}

// Image row y in the file's layout (big-endian 16-bit samples, low depths
// packed from the high bits).
void file_row(write_job *job, uint32_t y, uint8_t *out) {
    const format_info *f = job->fmt;
    const layout &l = job->lay;
    const uint8_t *p = job->img->pixels + y * job->img->stride;
    const uint32_t width = job->img->width;
    const bool colour = (l.color_type & DALK_COLOR_MASK_COLOR) != 0;
    const bool alpha = (l.color_type & DALK_COLOR_MASK_ALPHA) != 0;
    if (l.depth < 8 || l.color_type == DALK_COLOR_TYPE_PALETTE) {
        const uint32_t per_byte = 8u / uint32_t(l.depth);
        std::memset(out, 0, (size_t{width} * uint32_t(l.depth) + 7) / 8);
        for (uint32_t x = 0; x < width; x++, p += f->bytes()) {
            uint32_t s[4];
            samples(f, p, s);
            uint32_t v;
            if (l.color_type == DALK_COLOR_TYPE_PALETTE)
                v = uint32_t(job->set->find_or_add(pack8(s)));
            else
                v = (s[0] >> 8) >> (8 - l.depth);
            const uint32_t shift = uint32_t(8 - l.depth) - (x % per_byte) * uint32_t(l.depth);
            out[x / per_byte] = uint8_t(out[x / per_byte] | (v << shift));
        }
        return;
    }
    const bool wide = l.depth == 16;
    for (uint32_t x = 0; x < width; x++, p += f->bytes()) {
        uint32_t s[4];
        samples(f, p, s);
        uint32_t o[4], n = 0;
        o[n++] = s[0];
        if (colour) o[n++] = s[1], o[n++] = s[2];
        if (alpha) o[n++] = s[3];
        for (uint32_t i = 0; i < n; i++) {
            if (wide) {
                *out++ = uint8_t(o[i] >> 8);
                *out++ = uint8_t(o[i]);
            } else {
                *out++ = uint8_t(o[i] >> 8);
            }
        }
    }
}

void write_body(dalk_struct *ctx, write_job *job) {
    const dalk_image *img = job->img;
    if (job->c->opt->analyse) {
        job->set = static_cast<colour_set *>(dalk_malloc(ctx, sizeof(colour_set)));
        std::memset(job->set, 0, sizeof(colour_set));
    }
    choose_layout(job);
    const layout &l = job->lay;
    if (l.color_type == DALK_COLOR_TYPE_PALETTE && job->set == nullptr)
        fail(ctx, cause::library, "Palette without colours");
    dalk_set_IHDR(ctx, job->info, img->width, img->height, l.depth, l.color_type,
                  job->c->opt->interlace ? DALK_INTERLACE_ADAM7 : DALK_INTERLACE_NONE,
                  DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
    if (l.color_type == DALK_COLOR_TYPE_PALETTE) {
        dalk_set_PLTE(ctx, job->info, l.palette, int(l.palette_count));
        if (l.trans_count > 0) dalk_set_tRNS(ctx, job->info, l.alpha, int(l.trans_count), nullptr);
    }
    apply_write_options(ctx, job->info, job->c->opt);
    dalk_write_info(ctx, job->info);
    const uint32_t rowbytes = dalk_get_rowbytes(ctx, job->info);
    if (rowbytes == 0) fail(ctx, cause::limit, "Row has too many bytes to allocate in memory.");
    job->row = static_cast<uint8_t *>(dalk_malloc(ctx, rowbytes));
    const int passes = job->c->opt->interlace ? dalk_set_interlace_handling(ctx) : 1;
    for (int pass = 0; pass < passes; pass++)
        for (uint32_t y = 0; y < img->height; y++) {
            file_row(job, y, job->row);
            dalk_write_row(ctx, job->row);
        }
    dalk_write_end(ctx, job->info);
}

// Checks the record and options; a status, or DALK_OK.
int check_image(call &c, const dalk_image *img, const format_info *&fmt) {
    if (img == nullptr) return refuse(c, cause::argument, "No image record");
    fmt = find_format(img->format);
    if (fmt == nullptr) return refuse(c, cause::argument, "Unknown pixel format");
    if (img->pixels == nullptr || img->width == 0 || img->height == 0)
        return refuse(c, cause::argument, "Image has no pixels");
    uint64_t packed = 0, total = 0;
    if (!mul_fits(img->width, fmt->bytes(), packed) || img->stride < packed ||
        !mul_fits(img->stride, img->height, total))
        return refuse(c, cause::argument, "Stride is smaller than a row of pixels");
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
    return DALK_OK;
}

int write_image(call &c, const dalk_image *img, const format_info *fmt, sink &out) {
    write_job job{};
    c.writing = true;
    job.c = &c;
    job.img = img;
    job.fmt = fmt;
    job.out = out;
    const dalk_image_options *o = c.opt;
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
    if (job.set != nullptr) dalk_free(ctx, job.set);
    dalk_destroy_write_struct(&ctx, &job.info);
    out = job.out;
    return finish(c);
}

}  // namespace

}  // namespace dalk::easy

using namespace dalk::easy;

namespace dalk::easy {

// The options every easy writer honours: engine, level, filter and the
// metadata chunks, set on the context and the record before the header goes
// out.
void apply_write_options(dalk_struct *ctx, dalk_info *info, const dalk_image_options *o) {
    if (o->engine != DALK_ENGINE_ZLIB) dalk_set_compression_engine(ctx, o->engine);
    if (o->level != 0) dalk_set_compression_level(ctx, o->level == DALK_LEVEL_NONE ? 0 : o->level);
    if (o->filter != 0) dalk_set_filter(ctx, DALK_FILTER_TYPE_BASE, o->filter);
    if (o->gamma > 0) dalk_set_gAMA(ctx, info, o->gamma);
    // sRGB comes with its own gAMA and cHRM, which replace a gamma given too.
    if (o->srgb) dalk_set_sRGB_gAMA_and_cHRM(ctx, info, o->srgb_intent);
    if (o->phys_x != 0 && o->phys_y != 0)
        dalk_set_pHYs(ctx, info, o->phys_x, o->phys_y, o->phys_unit);
    if (o->icc_profile != nullptr)
        dalk_set_iCCP(ctx, info, o->icc_name != nullptr ? o->icc_name : "ICC profile",
                      DALK_COMPRESSION_TYPE_BASE, o->icc_profile, o->icc_length);
    if (o->text != nullptr && o->text_count > 0) dalk_set_text(ctx, info, o->text, o->text_count);
}

}  // namespace dalk::easy

extern "C" {

int dalk_image_write_memory(void **png, size_t *png_size, const dalk_image *img,
                            const dalk_image_options *options, char *message, size_t message_size) {
    call c;
    begin(c, options, message, message_size);
    if (png == nullptr || png_size == nullptr)
        return refuse(c, cause::argument, "No place for the PNG data");
    *png = nullptr;
    *png_size = 0;
    const format_info *fmt = nullptr;
    if (int status = check_image(c, img, fmt); status != DALK_OK) return status;
    sink out{nullptr, 0, 0, nullptr};
    const int status = write_image(c, img, fmt, out);
    if (status != DALK_OK) {
        std::free(out.data);
        return status;
    }
    *png = out.data;
    *png_size = out.size;
    return DALK_OK;
}

int dalk_image_write_file(const char *path, const dalk_image *img,
                          const dalk_image_options *options, char *message, size_t message_size) {
    call c;
    begin(c, options, message, message_size);
    if (path == nullptr) return refuse(c, cause::argument, "No file name");
    const format_info *fmt = nullptr;
    if (int status = check_image(c, img, fmt); status != DALK_OK) return status;
    FILE *fp = std::fopen(path, "wb");
    if (fp == nullptr) {
        char text[256];
        std::snprintf(text, sizeof text, "Cannot create %s: %s", path, std::strerror(errno));
        return refuse(c, cause::io, text);
    }
    // Only a regular file is removed after a failure: the path may name a
    // device (/dev/full, a pipe, a terminal) that must outlive the call.
    struct stat st;
    const bool regular = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
    sink out{nullptr, 0, 0, fp};
    int status = write_image(c, img, fmt, out);
    if (std::fclose(fp) != 0 && status == DALK_OK) status = refuse(c, cause::io, "Write Error");
    // Decision: a failed write leaves no partial file behind.
    if (status != DALK_OK && regular) std::remove(path);
    return status;
}

}  // extern "C"
