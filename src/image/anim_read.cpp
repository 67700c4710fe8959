// Reading animations with the easy interface: frames composed onto a canvas.
//
// The animation chunks are walked here, frame by frame, as the caller asks
// for frames. Each frame's image data is handed to the easy reader as a
// PNG of its own: the file's signature, its IHDR with the frame's size, the
// chunks between IHDR and the image data (palette, transparency, colour
// information) and the frame's data as IDAT. Every conversion, interlace
// and check of a still image thus applies to each frame unchanged, and the
// frame arrives in the caller's format, ready to compose.
//
// Nothing here jumps: every failure is a status.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "image/easy.hpp"

namespace dalk::easy {

namespace {

constexpr uint32_t classic_dimension_limit = 1000000;
constexpr uint64_t default_pixel_limit = uint64_t{1} << 30;
constexpr uint32_t max_chunk_length = 0x7fffffffu;
constexpr uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// One chunk in the data: where its length field starts, its type and data.
struct chunk {
    size_t at;
    uint32_t length;
    char type[5];
    const uint8_t *data;
    size_t next() const { return at + 12 + size_t(length); }
    bool is(const char *t) const { return std::memcmp(type, t, 4) == 0; }
};

enum class walk { ok, end, truncated };

walk chunk_at(const uint8_t *d, size_t size, size_t at, chunk &out) {
    if (at == size) return walk::end;
    if (size - at < 12) return walk::truncated;
    out.at = at;
    out.length = be32(d + at);
    if (out.length > max_chunk_length || size - at - 12 < out.length) return walk::truncated;
    std::memcpy(out.type, d + at + 4, 4);
    out.type[4] = '\0';
    out.data = d + at + 8;
    return walk::ok;
}

bool crc_ok(const chunk &ch) {
    const uLong crc = crc32(crc32(0, nullptr, 0), ch.data - 4, uInt(ch.length) + 4);
    return uint32_t(crc) == be32(ch.data + ch.length);
}

struct region {
    uint32_t w, h, x, y;
    uint16_t delay_num, delay_den;
    uint8_t dispose, blend;
};

// Blocks of the animation itself (the record, the canvas, the saved region,
// each frame's PNG) come from malloc, as the pixels the still reader hands
// out do: the caller's allocator works through a context, and the
// animation keeps none between calls. Every block a frame's decoding takes
// goes through the caller's allocator.
void *take(const dalk_image_options *, size_t n) {
    return std::malloc(n);
}
void give(const dalk_image_options *, void *p) {
    std::free(p);
}

}  // namespace

}  // namespace dalk::easy

using namespace dalk::easy;

struct dalk_anim {
    dalk_image_options opt;  // the caller's, with a packed stride for frames
    const uint8_t *data;
    size_t size;
    uint32_t format;
    uint32_t bpp;  // bytes per canvas pixel
    uint32_t width, height, frames, plays;
    bool animated;
    bool idat_is_frame;  // an fcTL before the image data
    region first;        // that fcTL
    size_t ihdr_at;      // the IHDR chunk
    size_t idat_at;      // the first IDAT chunk
    size_t pos;          // where the walk for the next frame starts
    uint32_t sequence;   // next expected sequence number
    uint32_t index;      // next frame
    uint8_t *canvas;
    uint8_t *saved;  // the region under a frame that is disposed to previous
    size_t stride;
    bool has_pending;
    region pending;  // the last frame, whose dispose op is still to apply
    int status;      // sticky failure, or DALK_OK
    bool done;
    char text[256];
};

namespace dalk::easy {

namespace {

// Records a failure that sticks to the animation: every later call repeats it.
int stick(dalk_anim *a, call &c, int status, const char *text) {
    a->status = status;
    std::strncpy(a->text, text, sizeof a->text - 1);
    a->text[sizeof a->text - 1] = '\0';
    // Copy out through the call's usual path.
    if (c.message != nullptr && c.message_size > 0) {
        std::strncpy(c.message, text, c.message_size - 1);
        c.message[c.message_size - 1] = '\0';
    }
    return status;
}

void warn(const dalk_image_options *o, const char *text) {
    if (o->warning_fn != nullptr) o->warning_fn(o->warning_ptr, text);
}

// Reads an fcTL into r; a text naming the fault, or NULL.
const char *read_fctl(const dalk_anim *a, const chunk &ch, region &r) {
    if (ch.length != 26) return "fcTL: invalid length";
    if (!crc_ok(ch)) return "fcTL: CRC error";
    const uint8_t *p = ch.data + 4;
    r.w = be32(p), r.h = be32(p + 4), r.x = be32(p + 8), r.y = be32(p + 12);
    r.delay_num = be16(p + 16), r.delay_den = be16(p + 18);
    r.dispose = p[20], r.blend = p[21];
    if (r.w == 0 || r.h == 0) return "fcTL: frame width or height is zero";
    if (r.x > a->width || r.w > a->width - r.x || r.y > a->height || r.h > a->height - r.y)
        return "fcTL: frame region lies outside the canvas";
    if (r.dispose > DALK_DISPOSE_OP_PREVIOUS) return "fcTL: invalid dispose op";
    if (r.blend > DALK_BLEND_OP_OVER) return "fcTL: invalid blend op";
    return nullptr;
}

// Checks a chunk's sequence number against the shared counter.
const char *take_sequence(dalk_anim *a, const chunk &ch) {
    if (ch.length < 4) return "fdAT: invalid length";
    if (be32(ch.data) != a->sequence) return "Animation chunks out of sequence";
    a->sequence++;
    return nullptr;
}

// Walks the chunks up to the first IDAT: the header and the animation
// control. A file that does not walk cleanly is left to the still reader,
// which reports its fault in its own words.
bool survey(dalk_anim *a) {
    const uint8_t *d = a->data;
    if (a->size < 8 || std::memcmp(d, png_signature, 8) != 0) return false;
    chunk ch{};
    if (chunk_at(d, a->size, 8, ch) != walk::ok || !ch.is("IHDR") || ch.length != 13) return false;
    a->ihdr_at = 8;
    a->width = be32(ch.data);
    a->height = be32(ch.data + 4);
    uint32_t actl_count = 0, frames = 0, plays = 0;
    bool fctl_seen = false, fctl_before = false;
    const char *first_fault = nullptr;
    region first{};
    size_t at = ch.next();
    for (;;) {
        if (chunk_at(d, a->size, at, ch) != walk::ok) return false;
        if (ch.is("IDAT")) break;
        if (ch.is("IEND")) return false;
        if (ch.is("acTL")) {
            actl_count++;
            if (ch.length == 8 && crc_ok(ch)) frames = be32(ch.data), plays = be32(ch.data + 4);
        } else if (ch.is("fcTL") && !fctl_seen) {
            fctl_seen = true;
            first_fault = read_fctl(a, ch, first);
            if (first_fault == nullptr && be32(ch.data) != 0)
                first_fault = "Animation chunks out of sequence";
            fctl_before = first_fault == nullptr;
        } else if (ch.is("fdAT")) {
            fctl_seen = true;
        }
        at = ch.next();
    }
    a->idat_at = at;
    // Decision: an acTL that is not the only one, or whose frame count is 0
    // or above 2^31 - 1, or whose length or CRC is wrong, makes a still
    // image, as does an acTL met only after the image data (the walk stops
    // at the first IDAT, so such a file is simply read as a still image).
    if (actl_count != 1 || frames == 0 || frames > 0x7fffffffu || plays > 0x7fffffffu) {
        // Animation chunks after the image data are passed over too.
        for (size_t after = at; !fctl_seen && chunk_at(d, a->size, after, ch) == walk::ok;
             after = ch.next())
            fctl_seen = ch.is("acTL") || ch.is("fcTL") || ch.is("fdAT");
        if (actl_count > 0 || fctl_seen)
            warn(&a->opt, "acTL: animation chunks ignored; read as a still image");
        return false;
    }
    a->animated = true;
    a->frames = frames;
    a->plays = plays;
    a->pos = at;
    if (fctl_before) {
        if (first.w != a->width || first.h != a->height || first.x != 0 || first.y != 0) {
            // An IDAT frame that is not the whole canvas is broken: the
            // first call reports it.
            a->status = DALK_E_CORRUPT;
            std::strcpy(a->text, "fcTL: the image data frame must cover the whole canvas");
        }
        a->idat_is_frame = true;
        a->first = first;
        a->sequence = 1;
    } else if (fctl_seen) {
        // An fcTL before the data that could not be taken, or an fdAT there.
        a->status = DALK_E_CORRUPT;
        std::strcpy(a->text, first_fault != nullptr ? first_fault
                                                    : "fdAT: frame data before the image data");
    }
    return true;
}

// The PNG of one frame: the file's header chunks with the frame's size, and
// the data chunks [from, to) as IDAT (fdAT without their sequence numbers).
// NULL when there is no memory or the size does not fit.
uint8_t *frame_png(const dalk_anim *a, const region &r, size_t from, size_t to, size_t &out_size) {
    const uint8_t *d = a->data;
    chunk ihdr{};
    chunk_at(d, a->size, a->ihdr_at, ihdr);
    // Header chunks between IHDR and the first IDAT, except the animation's.
    const size_t header_from = ihdr.next(), header_to = a->idat_at;
    uint64_t total = 8 + 25 + 12;
    chunk ch{};
    for (size_t at = header_from; at < header_to; at = ch.next()) {
        chunk_at(d, a->size, at, ch);
        if (!ch.is("acTL") && !ch.is("fcTL") && !ch.is("fdAT")) total += ch.next() - ch.at;
    }
    for (size_t at = from; at < to; at = ch.next()) {
        chunk_at(d, a->size, at, ch);
        if (ch.is("IDAT")) total += ch.next() - ch.at;
        if (ch.is("fdAT")) total += ch.next() - ch.at - 4;
    }
    if (total > SIZE_MAX) return nullptr;
    auto *png = static_cast<uint8_t *>(take(&a->opt, size_t(total)));
    if (png == nullptr) return nullptr;
    uint8_t *p = png;
    std::memcpy(p, d, 8 + 25);
    put32(p + 16, r.w);
    put32(p + 20, r.h);
    put32(p + 29, uint32_t(crc32(crc32(0, nullptr, 0), p + 12, 17)));
    p += 33;
    for (size_t at = header_from; at < header_to; at = ch.next()) {
        chunk_at(d, a->size, at, ch);
        if (ch.is("acTL") || ch.is("fcTL") || ch.is("fdAT")) continue;
        std::memcpy(p, d + at, ch.next() - at);
        p += ch.next() - at;
    }
    for (size_t at = from; at < to; at = ch.next()) {
        chunk_at(d, a->size, at, ch);
        if (ch.is("IDAT")) {
            std::memcpy(p, d + at, ch.next() - at);
            p += ch.next() - at;
        } else if (ch.is("fdAT")) {
            const uint32_t n = ch.length - 4;
            put32(p, n);
            std::memcpy(p + 4, "IDAT", 4);
            std::memcpy(p + 8, ch.data + 4, n);
            put32(p + 8 + n, uint32_t(crc32(crc32(0, nullptr, 0), p + 4, uInt(n) + 4)));
            p += 12 + size_t(n);
        }
    }
    static constexpr uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    std::memcpy(p, iend, 12);
    out_size = size_t(total);
    return png;
}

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

void compose(dalk_anim *a, const region &r, const dalk_image &img) {
    const size_t bytes = size_t(r.w) * a->bpp;
    for (uint32_t y = 0; y < r.h; y++) {
        uint8_t *dst = a->canvas + (size_t(r.y) + y) * a->stride + size_t(r.x) * a->bpp;
        const uint8_t *src = img.pixels + y * img.stride;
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

// Finds the next frame's control and data chunks [from, to); DALK_OK, or a
// status with its text in fault.
int find_frame(dalk_anim *a, region &r, size_t &from, size_t &to, const char *&fault) {
    chunk ch{};
    if (a->index == 0 && a->idat_is_frame) {
        r = a->first;
        from = a->idat_at;
        size_t at = from;
        while (chunk_at(a->data, a->size, at, ch) == walk::ok && ch.is("IDAT")) at = ch.next();
        to = a->pos = at;
        return DALK_OK;
    }
    size_t at = a->pos;
    for (;;) {
        const walk w = chunk_at(a->data, a->size, at, ch);
        if (w == walk::truncated) {
            fault = "Animation data ends inside a chunk";
            return DALK_E_TRUNCATED;
        }
        if (w == walk::end || ch.is("IEND")) {
            fault = "Animation has fewer frames than its acTL declares";
            return w == walk::end ? DALK_E_TRUNCATED : DALK_E_CORRUPT;
        }
        if (ch.is("fdAT")) {
            fault = "fdAT: frame data without a frame control";
            return DALK_E_CORRUPT;
        }
        if (ch.is("fcTL")) break;
        at = ch.next();  // the default image and other chunks
    }
    if (ch.length != 26) {
        fault = "fcTL: invalid length";
        return DALK_E_CORRUPT;
    }
    if ((fault = take_sequence(a, ch)) != nullptr || (fault = read_fctl(a, ch, r)) != nullptr)
        return DALK_E_CORRUPT;
    from = at = ch.next();
    uint32_t parts = 0;
    for (;;) {
        const walk w = chunk_at(a->data, a->size, at, ch);
        if (w == walk::truncated) {
            fault = "Animation data ends inside a chunk";
            return DALK_E_TRUNCATED;
        }
        if (w == walk::end || !ch.is("fdAT")) break;
        if (!crc_ok(ch)) {
            fault = "fdAT: CRC error";
            return DALK_E_CORRUPT;
        }
        if ((fault = take_sequence(a, ch)) != nullptr) return DALK_E_CORRUPT;
        parts++;
        at = ch.next();
    }
    if (parts == 0) {
        fault = "fcTL: frame without image data";
        return DALK_E_CORRUPT;
    }
    to = a->pos = at;
    return DALK_OK;
}

int next_frame(dalk_anim *a, call &c, dalk_frame *frame) {
    if (a->status != DALK_OK) return stick(a, c, a->status, a->text);
    region r{};
    if (!a->animated) {
        if (a->done) return 0;
        r.delay_den = 100;
    } else {
        if (a->index == a->frames) return 0;
        size_t from = 0, to = 0;
        const char *fault = nullptr;
        const int s = find_frame(a, r, from, to, fault);
        if (s != DALK_OK) return stick(a, c, s, fault);
        size_t png_size = 0;
        uint8_t *png = frame_png(a, r, from, to, png_size);
        if (png == nullptr) return stick(a, c, DALK_E_NOMEM, "Out of Memory!");
        dalk_image img{};
        char text[256];
        const int got =
            dalk_image_read_memory(&img, png, png_size, a->format, &a->opt, text, sizeof text);
        give(&a->opt, png);
        if (got != DALK_OK) return stick(a, c, got, text);
        dispose(a);
        // The first frame's "previous" is the empty canvas: clearing it.
        if (a->index == 0 && r.dispose == DALK_DISPOSE_OP_PREVIOUS)
            r.dispose = DALK_DISPOSE_OP_BACKGROUND;
        if (r.dispose == DALK_DISPOSE_OP_PREVIOUS) keep_region(a, r, false);
        compose(a, r, img);
        dalk_image_free(&img);
        a->pending = r;
        a->has_pending = true;
    }
    frame->index = a->index++;
    frame->delay_num = r.delay_num;
    frame->delay_den = r.delay_den == 0 ? 100 : r.delay_den;
    frame->pixels = a->canvas;
    frame->stride = a->stride;
    a->done = true;
    return 1;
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
    auto *a = static_cast<dalk_anim *>(take(o, sizeof(dalk_anim)));
    if (a == nullptr) return refuse(c, cause::nomem, "Out of Memory!");
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    a->opt = *o;
    a->opt.stride = 0;
    a->data = static_cast<const uint8_t *>(data);
    a->size = size;
    a->format = format;
    a->bpp = format == DALK_FORMAT_RGBA8 ? 4 : 8;
    a->plays = 1;
    a->frames = 1;
    if (!survey(a)) {
        // A still image (or not a PNG at all): read whole, now, so that its
        // faults come from the still reader.
        dalk_image img{};
        const int s =
            dalk_image_read_memory(&img, data, size, format, &a->opt, message, message_size);
        if (s != DALK_OK) {
            give(o, a);
            return s;
        }
        a->animated = false;
        a->frames = 1;
        a->plays = 1;
        a->width = img.width;
        a->height = img.height;
        a->canvas = img.pixels;
        a->stride = img.stride;
        *anim = a;
        return DALK_OK;
    }
    // The canvas is held to the same limits as a still image.
    const uint32_t max_w = o->max_width ? o->max_width : classic_dimension_limit;
    const uint32_t max_h = o->max_height ? o->max_height : classic_dimension_limit;
    uint64_t stride = 0, bytes = 0;
    if (a->width == 0 || a->height == 0) {
        give(o, a);
        return refuse(c, cause::library, "IHDR: invalid image size");
    }
    if (a->width > max_w || a->height > max_h) {
        give(o, a);
        return refuse(c, cause::limit, "Image size exceeds user limits in IHDR");
    }
    const uint64_t limit = o->max_pixel_bytes ? o->max_pixel_bytes : default_pixel_limit;
    if (!mul_fits(a->width, a->bpp, stride) || !mul_fits(stride, a->height, bytes) ||
        bytes > limit) {
        give(o, a);
        return refuse(c, cause::limit, "Image exceeds the pixel buffer limit");
    }
    a->stride = size_t(stride);
    // The canvas starts transparent black; the saved block holds at most a
    // whole canvas.
    a->canvas = static_cast<uint8_t *>(take(o, size_t(bytes)));
    a->saved = static_cast<uint8_t *>(take(o, size_t(bytes)));
    if (a->canvas == nullptr || a->saved == nullptr) {
        give(o, a->canvas);
        give(o, a->saved);
        give(o, a);
        return refuse(c, cause::nomem, "Out of Memory!");
    }
    std::memset(a->canvas, 0, size_t(bytes));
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
    call c;
    begin(c, nullptr, message, message_size);
    if (anim == nullptr || frame == nullptr)
        return refuse(c, cause::argument, "No animation or frame record");
    *frame = dalk_frame{};
    return next_frame(anim, c, frame);
}

void dalk_anim_close(dalk_anim *anim) {
    if (anim == nullptr) return;
    const dalk_image_options o = anim->opt;
    give(&o, anim->canvas);
    give(&o, anim->saved);
    give(&o, anim);
}

}  // extern "C"
