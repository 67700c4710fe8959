// How far libdalk is from zlib itself. The program makes its own corpus
// (photo-like and screenshot-like images in the common formats, of
// DALK_BENCH_PIXELS pixels each, default 4 Mi; each made when a benchmark
// first needs it), writes each once with the default settings and checks
// that it reads back, then measures for each image, side by side in every
// iteration:
//
//   pull/<image>    pull decode of every row  vs  zlib inflating the IDAT data
//   push/<image>    push decode in 64 KiB pieces  vs  pull decode
//   rgba8/<image>   decode with expand, gray-to-RGB, strip-16, add alpha  vs
//                   plain decode
//   encode/<image>  write with default settings  vs  zlib deflating the
//                   filtered rows with the same level and strategy; and the
//                   size against the smallest single-filter encoding
//   memory/<image>  peak bytes taken through the context's allocator while
//                   decoding row by row (and at a quarter of the height)
//   push_chunks     large non-image chunks fed to the push reader one byte
//                   per call: a kept unknown chunk of 1 MB against one of
//                   4 MB (time and peak; linear cost gives about 4), and a
//                   20 MB sPLT, dropped by the default size limit as it
//                   arrives and read whole with the limit off
//
// Ratios use the fastest iteration of each side (the least disturbed by
// other work on the machine) and are printed as user counters.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench_io.hpp"
#include "dalk.h"

namespace {

// ---- allocator that keeps the peak ------------------------------------------

struct Counting {
    uint64_t live = 0;
    uint64_t peak = 0;
};

constexpr size_t header = 16;  // keeps the caller's block 16-byte aligned

void *counting_malloc(dalk_struct *ctx, uint32_t size) {
    auto *c = static_cast<Counting *>(dalk_get_mem_ptr(ctx));
    auto *p = static_cast<uint8_t *>(std::malloc(size_t{size} + header));
    if (p == nullptr) return nullptr;
    std::memcpy(p, &size, sizeof size);
    c->live += size;
    c->peak = std::max(c->peak, c->live);
    return p + header;
}

void counting_free(dalk_struct *ctx, void *ptr) {
    if (ptr == nullptr) return;
    auto *c = static_cast<Counting *>(dalk_get_mem_ptr(ctx));
    auto *p = static_cast<uint8_t *>(ptr) - header;
    uint32_t size;
    std::memcpy(&size, p, sizeof size);
    c->live -= size;
    std::free(p);
}

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "dalk_bench: %s\n", what.c_str());
    std::exit(1);
}

void on_error(dalk_struct *, const char *msg) {
    fail(std::string("libdalk error: ") + msg);
}

void on_warning(dalk_struct *, const char *msg) {
    std::fprintf(stderr, "dalk_bench: libdalk warning: %s\n", msg);
}

using dalk_bench::Sink;
using dalk_bench::sink_flush;
using dalk_bench::sink_write;
using dalk_bench::Source;
using dalk_bench::source_read;

// ---- corpus ----------------------------------------------------------------------

struct Format {
    const char *name;
    int depth, color_type, interlace;
};

const Format formats[] = {
    {"rgb8", 8, DALK_COLOR_TYPE_RGB, 0},          {"rgba8", 8, DALK_COLOR_TYPE_RGB_ALPHA, 0},
    {"rgba16", 16, DALK_COLOR_TYPE_RGB_ALPHA, 0}, {"palette8", 8, DALK_COLOR_TYPE_PALETTE, 0},
    {"gray1", 1, DALK_COLOR_TYPE_GRAY, 0},        {"rgba8_adam7", 8, DALK_COLOR_TYPE_RGB_ALPHA, 1},
    {"gray8", 8, DALK_COLOR_TYPE_GRAY, 0},        {"graya8", 8, DALK_COLOR_TYPE_GRAY_ALPHA, 0},
};

int channels_of(int color_type) {
    switch (color_type) {
        case DALK_COLOR_TYPE_RGB:
            return 3;
        case DALK_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case DALK_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

uint32_t hash3(uint32_t x, uint32_t y, uint32_t z) {
    uint32_t h = x * 0x9e3779b1u ^ (y + 0x7f4a7c15u) * 0x85ebca77u ^ z * 0xc2b2ae3du;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// Photo: smooth colour fields with a little sensor noise, a few objects
// with soft edges and a band of fine texture, in 0..1.
double photo_sample(uint32_t x, uint32_t y, int c, uint32_t w, uint32_t h) {
    const double fx = x, fy = y;
    double v = 0.5 + 0.22 * std::sin(fx * 0.0031 * (c + 1) + fy * 0.0017) +
               0.18 * std::cos(fy * 0.0043 - fx * 0.0011 * (c + 2)) +
               0.06 * std::sin((fx + fy) * 0.021 + c);
    for (uint32_t i = 0; i < 6; i++) {
        const double cx = double(hash3(i, 11, 3) % 1000) / 1000.0 * w;
        const double cy = double(hash3(i, 12, 3) % 1000) / 1000.0 * h;
        const double r = (0.05 + double(hash3(i, 13, 3) % 100) / 1000.0) * (w + h);
        const double d = std::hypot(fx - cx, fy - cy);
        if (d < r + 2) {
            const double inside = std::clamp((r + 2 - d) / 4, 0.0, 1.0);
            const double colour = double(hash3(i, 14, uint32_t(c)) % 256) / 255.0 - 0.3 * d / r;
            v = v * (1 - inside) + colour * inside;
        }
    }
    if (fy > h * 0.6)
        v += 0.07 * std::sin(fx * 0.9 + 2 * std::sin(fy * 0.35)) * std::sin(fy * 0.21);
    v += (double(hash3(x, y, uint32_t(c)) % 1024) / 1024.0 - 0.5) * 0.02;
    return std::clamp(v, 0.0, 1.0);
}

// Screenshot: windows of flat colour with title bars and lines of
// glyph-like strokes on a flat desktop.
struct Window {
    uint32_t x0, y0, x1, y1;
    uint8_t body[3], title[3];
};

std::vector<Window> make_windows(uint32_t w, uint32_t h) {
    std::vector<Window> ws;
    for (uint32_t i = 0; i < 9; i++) {
        Window win{};
        win.x0 = hash3(i, 1, 7) % (w * 3 / 4 + 1);
        win.y0 = hash3(i, 2, 7) % (h * 3 / 4 + 1);
        win.x1 = std::min(w, win.x0 + w / 5 + hash3(i, 3, 7) % (w / 2 + 1));
        win.y1 = std::min(h, win.y0 + h / 5 + hash3(i, 4, 7) % (h / 2 + 1));
        for (int c = 0; c < 3; c++) {
            win.body[c] = uint8_t(i % 3 == 0 ? 255 : 200 + hash3(i, 5, c) % 56);
            win.title[c] = uint8_t(hash3(i, 6, c) % 160);
        }
        ws.push_back(win);
    }
    return ws;
}

// 0 desktop, 1 window body, 2 title bar, 3 text stroke; colour in rgb.
int screen_pixel(const std::vector<Window> &ws, uint32_t x, uint32_t y, uint8_t rgb[3]) {
    for (size_t i = ws.size(); i-- > 0;) {
        const Window &win = ws[i];
        if (x < win.x0 || x >= win.x1 || y < win.y0 || y >= win.y1) continue;
        const uint32_t lx = x - win.x0, ly = y - win.y0;
        if (ly < 22) {
            std::memcpy(rgb, win.title, 3);
            return 2;
        }
        const uint32_t line = (ly - 22) / 16, in_line = (ly - 22) % 16;
        const uint32_t glyph = lx / 8, gx = lx % 8;
        const bool text_area = lx >= 8 && lx + 8 < win.x1 - win.x0 && in_line < 10;
        const uint32_t bits = hash3(glyph, line, uint32_t(i));
        if (text_area && gx < 6 && (hash3(glyph, line, 99) % 7) != 0 &&
            ((bits >> ((in_line / 2) * 5 + gx % 5)) & 1)) {
            rgb[0] = rgb[1] = rgb[2] = 20;
            return 3;
        }
        std::memcpy(rgb, win.body, 3);
        return 1;
    }
    rgb[0] = 40;
    rgb[1] = 90;
    rgb[2] = 140;
    return 0;
}

struct Image {
    std::string name;
    bool photo = true;
    Format format{};
    uint32_t width = 0, height = 0, rowbytes = 0;
    std::vector<uint8_t> pixels;  // height rows of rowbytes
    std::vector<dalk_palette_entry> palette;
    std::vector<uint8_t> png;       // written with default settings
    std::vector<uint8_t> idat;      // its concatenated IDAT data
    std::vector<uint8_t> filtered;  // that data inflated: the filtered rows
    int strategy = Z_FILTERED;
    size_t best_single = 0;  // smallest single-filter encoding, once measured
};

void make_pixels(Image &im) {
    const uint32_t w = im.width, h = im.height;
    const int ch = channels_of(im.format.color_type), depth = im.format.depth;
    im.rowbytes = uint32_t((uint64_t{w} * uint32_t(ch * depth) + 7) / 8);
    im.pixels.assign(size_t{im.rowbytes} * h, 0);
    const auto windows = make_windows(w, h);

    if (im.format.color_type == DALK_COLOR_TYPE_PALETTE) {
        // A 6x7x6 colour cube for photos; the screen's own colours otherwise.
        for (int r = 0; r < 6; r++)
            for (int g = 0; g < 7; g++)
                for (int b = 0; b < 6; b++)
                    im.palette.push_back({uint8_t(r * 51), uint8_t(g * 42), uint8_t(b * 51)});
    }
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

    for (uint32_t y = 0; y < h; y++) {
        uint8_t *row = im.pixels.data() + size_t{y} * im.rowbytes;
        for (uint32_t x = 0; x < w; x++) {
            double s[4];
            uint8_t rgb[3];
            int kind = 0;
            if (im.photo) {
                for (int c = 0; c < 4; c++) s[c] = photo_sample(x, y, c, w, h);
                // Alpha: opaque with a soft vignette towards the corners.
                const double dx = (x - w / 2.0) / w, dy = (y - h / 2.0) / h;
                s[3] = std::clamp(1.4 - 2.2 * (dx * dx + dy * dy) * 2, 0.0, 1.0);
            } else {
                kind = screen_pixel(windows, x, y, rgb);
                for (int c = 0; c < 3; c++) s[c] = rgb[c] / 255.0;
                s[3] = kind == 0 ? 0.0 : 1.0;  // transparent desktop
            }
            switch (im.format.color_type) {
                case DALK_COLOR_TYPE_PALETTE: {
                    uint8_t index;
                    if (im.photo) {
                        const int r = int(s[0] * 5 + 0.5), g = int(s[1] * 6 + 0.5),
                                  b = int(s[2] * 5 + 0.5);
                        index = uint8_t((r * 7 + g) * 6 + b);
                    } else {
                        auto it = std::find_if(
                            im.palette.begin(), im.palette.end(), [&](const dalk_palette_entry &e) {
                                return e.red == rgb[0] && e.green == rgb[1] && e.blue == rgb[2];
                            });
                        if (it == im.palette.end()) {
                            if (im.palette.size() == 256)
                                it = im.palette.begin();
                            else
                                it = im.palette.insert(it, {rgb[0], rgb[1], rgb[2]});
                        }
                        index = uint8_t(it - im.palette.begin());
                    }
                    row[x] = index;
                    break;
                }
                case DALK_COLOR_TYPE_GRAY_ALPHA:
                    row[x * 2] = uint8_t((0.3 * s[0] + 0.59 * s[1] + 0.11 * s[2]) * 255 + 0.5);
                    row[x * 2 + 1] = uint8_t(s[3] * 255 + 0.5);
                    break;
                case DALK_COLOR_TYPE_GRAY: {  // 1 or 8 bits
                    const double lum = 0.3 * s[0] + 0.59 * s[1] + 0.11 * s[2];
                    if (depth == 8) {
                        row[x] = uint8_t(lum * 255 + 0.5);
                        break;
                    }
                    const bool on = im.photo ? lum * 16 > bayer[y & 3][x & 3] + 0.5 : kind != 3;
                    if (on) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                    break;
                }
                default:
                    for (int c = 0; c < ch; c++) {
                        if (depth == 16) {
                            const uint32_t v = im.photo ? uint32_t(s[c] * 65535 + 0.5)
                                                        : uint32_t(s[c] * 255 + 0.5) * 257;
                            row[(x * ch + c) * 2] = uint8_t(v >> 8);
                            row[(x * ch + c) * 2 + 1] = uint8_t(v);
                        } else {
                            row[x * ch + c] = uint8_t(s[c] * 255 + 0.5);
                        }
                    }
            }
        }
    }
}

std::vector<uint8_t *> row_pointers(uint8_t *base, uint32_t stride, uint32_t height) {
    std::vector<uint8_t *> rows(height);
    for (uint32_t y = 0; y < height; y++) rows[y] = base + size_t{y} * stride;
    return rows;
}

// Writes the image with the default settings, or with one filter only.
size_t encode(const Image &im, Sink &sink, int filter = -1) {
    sink.size = 0;
    Counting mem;
    dalk_struct *ctx = dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, nullptr, on_error,
                                                  on_warning, &mem, counting_malloc, counting_free);
    dalk_info *info = dalk_create_info_struct(ctx);
    if (setjmp(dalk_jmpbuf(ctx))) fail("encode " + im.name);
    dalk_set_write_fn(ctx, &sink, sink_write, sink_flush);
    dalk_set_IHDR(ctx, info, im.width, im.height, im.format.depth, im.format.color_type,
                  im.format.interlace, 0, 0);
    if (!im.palette.empty()) dalk_set_PLTE(ctx, info, im.palette.data(), int(im.palette.size()));
    if (filter >= 0) dalk_set_filter(ctx, 0, filter);
    dalk_write_info(ctx, info);
    auto rows = row_pointers(const_cast<uint8_t *>(im.pixels.data()), im.rowbytes, im.height);
    dalk_write_image(ctx, rows.data());
    dalk_write_end(ctx, info);
    dalk_destroy_write_struct(&ctx, &info);
    return sink.size;
}

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> idat_of(const std::vector<uint8_t> &png) {
    std::vector<uint8_t> out;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t len = be32(&png[pos]);
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0)
            out.insert(out.end(), png.begin() + long(pos) + 8, png.begin() + long(pos) + 8 + len);
        pos += size_t{len} + 12;
    }
    return out;
}

std::vector<uint8_t> inflate_all(const std::vector<uint8_t> &z) {
    std::vector<uint8_t> out(z.size() * 4 + 1024);
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = const_cast<uint8_t *>(z.data());
    zs.avail_in = uInt(z.size());
    int ret;
    do {
        if (zs.total_out == out.size()) out.resize(out.size() * 2);
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = uInt(out.size() - zs.total_out);
        ret = inflate(&zs, Z_NO_FLUSH);
    } while (ret == Z_OK);
    if (ret != Z_STREAM_END) fail("IDAT data does not inflate");
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// ---- the measured operations ------------------------------------------------------

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

size_t inflate_floor(const Image &im, uint8_t *out) {
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = const_cast<uint8_t *>(im.idat.data());
    zs.avail_in = uInt(im.idat.size());
    zs.next_out = out;
    zs.avail_out = uInt(im.filtered.size());
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END) fail("inflate floor");
    const size_t n = zs.total_out;
    inflateEnd(&zs);
    return n;
}

size_t deflate_floor(const Image &im, std::vector<uint8_t> &out) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, im.strategy);
    const size_t bound = deflateBound(&zs, uLong(im.filtered.size()));
    if (out.size() < bound) out.resize(bound);
    zs.next_in = const_cast<uint8_t *>(im.filtered.data());
    zs.avail_in = uInt(im.filtered.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) fail("deflate floor");
    const size_t n = zs.total_out;
    deflateEnd(&zs);
    return n;
}

// Expand, strip 16, gray-to-RGB and add alpha: every format to RGBA8.
void chain_rgba8(dalk_struct *ctx, dalk_info *info) {
    dalk_set_expand(ctx);
    dalk_set_strip_16(ctx);
    dalk_set_gray_to_rgb(ctx);
    if (!(dalk_get_color_type(ctx, info) & DALK_COLOR_MASK_ALPHA))
        dalk_set_add_alpha(ctx, 0xff, DALK_FILLER_TRAILING);
}

struct DecodeSetup {
    bool rgba8 = false;
    bool row_by_row = false;  // one caller row reused (non-interlaced images)
};

// Pull decode from memory into `out` (rows of `stride` bytes); returns the
// output row size.
uint32_t decode_pull(const Image &im, const DecodeSetup &how, uint8_t *out, uint32_t stride,
                     Counting *mem) {
    Counting local;
    if (mem == nullptr) mem = &local;
    Source src{im.png.data(), im.png.size(), 0};
    dalk_struct *ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, nullptr, on_error,
                                                 on_warning, mem, counting_malloc, counting_free);
    dalk_info *info = dalk_create_info_struct(ctx);
    if (setjmp(dalk_jmpbuf(ctx))) fail("pull decode " + im.name);
    dalk_set_read_fn(ctx, &src, source_read);
    dalk_read_info(ctx, info);
    if (how.rgba8) chain_rgba8(ctx, info);
    const int passes = dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    const uint32_t rowbytes = dalk_get_rowbytes(ctx, info);
    if (rowbytes > stride) fail("output row wider than expected");
    for (int p = 0; p < passes; p++)
        for (uint32_t y = 0; y < im.height; y++)
            dalk_read_row(ctx, how.row_by_row ? out : out + size_t{y} * stride, nullptr);
    dalk_read_end(ctx, info);
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    return rowbytes;
}

struct PushState {
    const DecodeSetup *how;
    uint8_t *out;
    uint32_t stride;
    uint32_t rowbytes = 0;
    uint32_t width = 0;
    bool interlaced = false;
};

void push_info(dalk_struct *ctx, dalk_info *info) {
    auto *st = static_cast<PushState *>(dalk_get_progressive_ptr(ctx));
    if (st->how->rgba8) chain_rgba8(ctx, info);
    st->interlaced = dalk_set_interlace_handling(ctx) > 1;
    dalk_read_update_info(ctx, info);
    st->rowbytes = dalk_get_rowbytes(ctx, info);
    st->width = dalk_get_image_width(ctx, info);
    if (st->rowbytes > st->stride) fail("output row wider than expected");
}

template <size_t N>
void place(uint8_t *dst, const uint8_t *row, uint32_t x0, uint32_t dx, uint32_t width) {
    for (uint32_t x = x0; x < width; x += dx) std::memcpy(dst + x * N, row + x * N, N);
}

// Rows into the image. An interlaced row (widened to the full width) is
// reported for every image row it stands for; as the pull side does, only
// its own row takes it, and only at the pass's columns (the progressive
// display of dalk_progressive_combine_row is other, larger work).
void push_row(dalk_struct *ctx, uint8_t *row, uint32_t y, int pass) {
    if (row == nullptr) return;
    auto *st = static_cast<PushState *>(dalk_get_progressive_ptr(ctx));
    uint8_t *dst = st->how->row_by_row ? st->out : st->out + size_t{y} * st->stride;
    if (!st->interlaced) {
        std::memcpy(dst, row, st->rowbytes);
        return;
    }
    const uint32_t y0 = uint32_t(dalk_pass_ystart[pass]), dy = uint32_t(dalk_pass_yinc[pass]);
    if (y < y0 || (y - y0) % dy != 0) return;
    const uint32_t x0 = uint32_t(dalk_pass_start[pass]), dx = uint32_t(dalk_pass_inc[pass]);
    const uint32_t width = st->width;
    const size_t px = st->rowbytes / width;  // whole-byte pixels in the corpus
    switch (px) {
        case 4:
            place<4>(dst, row, x0, dx, width);
            break;
        case 8:
            place<8>(dst, row, x0, dx, width);
            break;
        case 3:
            place<3>(dst, row, x0, dx, width);
            break;
        default:
            for (uint32_t x = x0; x < width; x += dx) std::memcpy(dst + x * px, row + x * px, px);
    }
}

void push_end(dalk_struct *, dalk_info *) {}

constexpr uint32_t push_piece = 64 * 1024;

uint32_t decode_push(const Image &im, const DecodeSetup &how, uint8_t *out, uint32_t stride,
                     Counting *mem) {
    Counting local;
    if (mem == nullptr) mem = &local;
    PushState st{&how, out, stride};
    dalk_struct *ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, nullptr, on_error,
                                                 on_warning, mem, counting_malloc, counting_free);
    dalk_info *info = dalk_create_info_struct(ctx);
    if (setjmp(dalk_jmpbuf(ctx))) fail("push decode " + im.name);
    dalk_set_progressive_read_fn(ctx, &st, push_info, push_row, push_end);
    uint8_t *data = const_cast<uint8_t *>(im.png.data());
    for (size_t pos = 0; pos < im.png.size(); pos += push_piece)
        dalk_process_data(ctx, info, data + pos,
                          uint32_t(std::min<size_t>(push_piece, im.png.size() - pos)));
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    return st.rowbytes;
}

// ---- corpus set-up ----------------------------------------------------------------

uint64_t pixels_wanted() {
    const char *env = std::getenv("DALK_BENCH_PIXELS");
    uint64_t n = env ? std::strtoull(env, nullptr, 10) : 0;
    return n >= 64 ? n : uint64_t{4} << 20;
}

void dimensions(uint64_t pixels, uint32_t *w, uint32_t *h) {
    *w = uint32_t(std::sqrt(double(pixels)));
    *h = uint32_t(pixels / *w);
}

Image make_image(bool photo, const Format &f, uint32_t w, uint32_t h) {
    Image im;
    im.photo = photo;
    im.format = f;
    im.name = std::string(photo ? "photo/" : "screen/") + f.name;
    im.width = w;
    im.height = h;
    make_pixels(im);
    Sink sink;
    sink.buf.resize(im.pixels.size() / 2 + 4096);
    encode(im, sink);
    im.png.assign(sink.buf.begin(), sink.buf.begin() + long(sink.size));
    im.idat = idat_of(im.png);
    im.filtered = inflate_all(im.idat);
    // The writer's default: the filtered strategy unless only None is used
    // (palette and low-depth images).
    im.strategy =
        (f.color_type == DALK_COLOR_TYPE_PALETTE || f.depth < 8) ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    return im;
}

// Every image must read back to its pixels, in pull and in push mode.
void check_reads_back(const Image &im) {
    std::vector<uint8_t> out(im.pixels.size());
    for (int push = 0; push < 2; push++) {
        std::fill(out.begin(), out.end(), 0);
        DecodeSetup how;
        const uint32_t rb = push ? decode_push(im, how, out.data(), im.rowbytes, nullptr)
                                 : decode_pull(im, how, out.data(), im.rowbytes, nullptr);
        if (rb != im.rowbytes || out != im.pixels)
            fail(im.name + (push ? ": push" : ": pull") + " decode differs from the pixels");
    }
    // The floor compresses the same filtered rows; with the same settings
    // zlib gives the writer's bytes, so both sides do the same work.
    std::vector<uint8_t> z;
    const size_t n = deflate_floor(im, z);
    // (The writer may lower the window size in the first two bytes of a small
    // image's stream.)
    if (n != im.idat.size() || std::memcmp(z.data() + 2, im.idat.data() + 2, n - 2) != 0)
        std::fprintf(stderr, "dalk_bench: note: %s: deflate floor bytes differ from the file's\n",
                     im.name.c_str());
}

// The corpus: each image is made, written and checked the first time a
// benchmark needs it, so that a filtered run only pays for its images.
struct Entry {
    bool photo;
    Format format;
    std::string name;
    std::unique_ptr<Image> image;
};

std::vector<Entry> corpus;
uint32_t corpus_width, corpus_height;

Image &image_of(Entry &e) {
    if (!e.image) {
        e.image =
            std::make_unique<Image>(make_image(e.photo, e.format, corpus_width, corpus_height));
        check_reads_back(*e.image);
    }
    return *e.image;
}

void list_corpus() {
    dimensions(pixels_wanted(), &corpus_width, &corpus_height);
    std::fprintf(stderr, "dalk_bench: corpus of %ux%u images (DALK_BENCH_PIXELS=%llu)\n",
                 corpus_width, corpus_height,
                 static_cast<unsigned long long>(uint64_t{corpus_width} * corpus_height));
    for (const Format &f : formats) {
        for (int photo = 1; photo >= 0; photo--) {
            if (f.interlace && !photo) continue;  // one interlaced image
            corpus.push_back(
                {photo != 0, f, std::string(photo ? "photo/" : "screen/") + f.name, nullptr});
        }
    }
}

// ---- benchmarks -----------------------------------------------------------------

constexpr double inf = std::numeric_limits<double>::infinity();

// Touched once so that page faults are not timed.
std::vector<uint8_t> output_buffer(const Image &im) {
    const size_t stride = std::max<size_t>(im.rowbytes, size_t{im.width} * 4);
    return std::vector<uint8_t>(std::max(stride * im.height, im.filtered.size()) + 64, 1);
}

uint32_t rgba8_stride(const Image &im) {
    return std::max<uint32_t>(im.rowbytes, im.width * 4);
}

void report(benchmark::State &state, const char *a_name, double a, const char *b_name, double b,
            const char *ratio_name) {
    state.counters[a_name] = a * 1e3;
    state.counters[b_name] = b * 1e3;
    state.counters[ratio_name] = a / b;
}

void bm_pull(benchmark::State &state, Entry *e) {
    const Image *im = &image_of(*e);
    auto out = output_buffer(*im);
    double best_floor = inf, best_pull = inf;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        benchmark::DoNotOptimize(inflate_floor(*im, out.data()));
        const double floor = seconds_since(t0);
        t0 = clock_type::now();
        decode_pull(*im, DecodeSetup{}, out.data(), im->rowbytes, nullptr);
        const double pull = seconds_since(t0);
        benchmark::ClobberMemory();
        state.SetIterationTime(pull);
        best_floor = std::min(best_floor, floor);
        best_pull = std::min(best_pull, pull);
    }
    report(state, "pull_ms", best_pull, "inflate_ms", best_floor, "pull/inflate");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im->pixels.size()));
}

void bm_push(benchmark::State &state, Entry *e) {
    const Image *im = &image_of(*e);
    auto out = output_buffer(*im);
    double best_pull = inf, best_push = inf;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        decode_pull(*im, DecodeSetup{}, out.data(), im->rowbytes, nullptr);
        const double pull = seconds_since(t0);
        t0 = clock_type::now();
        decode_push(*im, DecodeSetup{}, out.data(), im->rowbytes, nullptr);
        const double push = seconds_since(t0);
        benchmark::ClobberMemory();
        state.SetIterationTime(push);
        best_pull = std::min(best_pull, pull);
        best_push = std::min(best_push, push);
    }
    report(state, "push_ms", best_push, "pull_ms", best_pull, "push/pull");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im->pixels.size()));
}

void bm_rgba8(benchmark::State &state, Entry *e) {
    const Image *im = &image_of(*e);
    auto out = output_buffer(*im);
    const uint32_t stride = rgba8_stride(*im);
    double best_plain = inf, best_rgba8 = inf;
    DecodeSetup rgba8;
    rgba8.rgba8 = true;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        decode_pull(*im, DecodeSetup{}, out.data(), stride, nullptr);
        const double plain = seconds_since(t0);
        t0 = clock_type::now();
        if (decode_pull(*im, rgba8, out.data(), stride, nullptr) != im->width * 4)
            fail(im->name + ": the transformations did not give RGBA8");
        const double chain = seconds_since(t0);
        benchmark::ClobberMemory();
        state.SetIterationTime(chain);
        best_plain = std::min(best_plain, plain);
        best_rgba8 = std::min(best_rgba8, chain);
    }
    report(state, "rgba8_ms", best_rgba8, "plain_ms", best_plain, "rgba8/plain");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im->pixels.size()));
}

void bm_encode(benchmark::State &state, Entry *e) {
    Image *im = &image_of(*e);
    Sink sink;
    sink.buf.resize(im->png.size() * 2 + 4096, 1);
    std::vector<uint8_t> z(im->png.size() * 2 + 4096, 1);
    if (im->best_single == 0) {
        // The five single-filter encodings, measured once (not timed).
        const int single[5] = {DALK_FILTER_NONE, DALK_FILTER_SUB, DALK_FILTER_UP,
                               DALK_FILTER_AVERAGE, DALK_FILTER_PAETH};
        size_t best = SIZE_MAX;
        for (int f : single) best = std::min(best, encode(*im, sink, f));
        im->best_single = best;
    }
    double best_floor = inf, best_encode = inf;
    size_t size = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        benchmark::DoNotOptimize(deflate_floor(*im, z));
        const double floor = seconds_since(t0);
        t0 = clock_type::now();
        size = encode(*im, sink);
        const double enc = seconds_since(t0);
        benchmark::ClobberMemory();
        state.SetIterationTime(enc);
        best_floor = std::min(best_floor, floor);
        best_encode = std::min(best_encode, enc);
    }
    report(state, "encode_ms", best_encode, "deflate_ms", best_floor, "encode/deflate");
    state.counters["size/best_single"] = double(size) / double(im->best_single);
    state.counters["bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im->pixels.size()));
}

// Peak allocation while decoding row by row, for the image and for one of
// the same width and a quarter of its height: "a few rows plus zlib's
// state" shows as the same figure for both.
void bm_memory(benchmark::State &state, Entry *e) {
    const Image *im = &image_of(*e);
    const Image quarter =
        make_image(im->photo, im->format, im->width, std::max(1u, im->height / 4));
    auto out = output_buffer(*im);
    // Interlaced images need the whole caller image to de-interlace into;
    // only the library's own allocations are counted either way.
    DecodeSetup how;
    how.row_by_row = !im->format.interlace;
    Counting full, small, push;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        full = small = push = Counting{};
        decode_pull(*im, how, out.data(), im->rowbytes, &full);
        decode_pull(quarter, how, out.data(), im->rowbytes, &small);
        decode_push(*im, how, out.data(), im->rowbytes, &push);
        state.SetIterationTime(seconds_since(t0));
    }
    state.counters["peak_bytes"] = double(full.peak);
    state.counters["peak_bytes_h/4"] = double(small.peak);
    state.counters["push_peak_bytes"] = double(push.peak);
    state.counters["rowbytes"] = double(im->rowbytes);
    state.counters["peak/rowbytes"] = double(full.peak) / im->rowbytes;
}

// ---- large chunks in push mode ----------------------------------------------

// A 1x1 grey image with one chunk of `type` and `length` data bytes before
// its image data (an sPLT: a name, depth 8, 6-byte entries).
std::vector<uint8_t> file_with_chunk(const char *type, uint32_t length) {
    std::vector<uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
    const auto chunk = [&](const char *t, const std::vector<uint8_t> &data) {
        const uint32_t n = uint32_t(data.size());
        const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), len, len + 4);
        const size_t start = out.size();
        out.insert(out.end(), t, t + 4);
        out.insert(out.end(), data.begin(), data.end());
        const uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
        const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8),
                              uint8_t(crc)};
        out.insert(out.end(), c, c + 4);
    };
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    std::vector<uint8_t> data(length, 7);
    if (std::strcmp(type, "sPLT") == 0) {
        const uint32_t entries = (length - 3) / 6;
        data.assign(3 + size_t{entries} * 6, 7);
        data[0] = 'p', data[1] = 0, data[2] = 8;
    }
    chunk(type, data);
    std::vector<uint8_t> raw = {0, 0x80}, z(64);
    uLongf zlen = uLongf(z.size());
    compress(z.data(), &zlen, raw.data(), uLong(raw.size()));
    z.resize(zlen);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

void chunk_start(dalk_struct *ctx, dalk_info *) {
    dalk_start_read_image(ctx);
}
void chunk_row(dalk_struct *, uint8_t *, uint32_t, int) {}
void chunk_end(dalk_struct *, dalk_info *) {}

// Seconds to push `file` one byte per call; the peak through the allocator.
double push_bytewise(std::vector<uint8_t> &file, bool keep_unknown, uint32_t malloc_max,
                     Counting *mem) {
    // The dropped chunk's warning is expected: not printed.
    dalk_struct *ctx = dalk_create_read_struct_2(
        DALK_LIBDALK_VER_STRING, nullptr, on_error, [](dalk_struct *, const char *) {}, mem,
        counting_malloc, counting_free);
    dalk_info *info = dalk_create_info_struct(ctx);
    if (keep_unknown) dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, nullptr, 0);
    dalk_set_chunk_malloc_max(ctx, malloc_max);
    dalk_set_progressive_read_fn(ctx, nullptr, chunk_start, chunk_row, chunk_end);
    const auto t0 = clock_type::now();
    for (size_t i = 0; i < file.size(); i++) dalk_process_data(ctx, info, file.data() + i, 1);
    const double t = seconds_since(t0);
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    return t;
}

void bm_push_chunks(benchmark::State &state) {
    auto one = file_with_chunk("prIv", 1u << 20);
    auto four = file_with_chunk("prIv", 4u << 20);
    auto splt = file_with_chunk("sPLT", 20u << 20);
    double t1 = inf, t4 = inf, drop = inf, read = inf;
    Counting m1, m4, md, mr;
    for (auto _ : state) {
        m1 = m4 = md = mr = Counting{};
        t1 = std::min(t1, push_bytewise(one, true, 8000000, &m1));
        t4 = std::min(t4, push_bytewise(four, true, 8000000, &m4));
        drop = std::min(drop, push_bytewise(splt, false, 8000000, &md));
        read = std::min(read, push_bytewise(splt, false, 0, &mr));
        state.SetIterationTime(t1 + t4 + drop + read);
    }
    state.counters["unknown_1MB_ms"] = t1 * 1e3;
    state.counters["unknown_4MB_ms"] = t4 * 1e3;
    state.counters["time_4MB/1MB"] = t4 / t1;
    state.counters["peak_4MB/1MB"] = double(m4.peak) / double(m1.peak);
    state.counters["sPLT20MB_dropped_ms"] = drop * 1e3;
    state.counters["sPLT20MB_dropped_peak"] = double(md.peak);
    state.counters["sPLT20MB_read_ms"] = read * 1e3;
    state.counters["sPLT20MB_read_peak"] = double(mr.peak);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    list_corpus();
    for (Entry &e : corpus) {
        const struct {
            const char *kind;
            void (*fn)(benchmark::State &, Entry *);
        } kinds[] = {{"pull/", bm_pull},
                     {"push/", bm_push},
                     {"rgba8/", bm_rgba8},
                     {"encode/", bm_encode},
                     {"memory/", bm_memory}};
        for (const auto &k : kinds) {
            auto *b = benchmark::RegisterBenchmark((k.kind + e.name).c_str(), k.fn, &e);
            b->UseManualTime()->Unit(benchmark::kMillisecond);
            if (k.fn == bm_memory) b->Iterations(1);
        }
    }
    // Three runs, the fastest of each kept, as in the other measurements.
    benchmark::RegisterBenchmark("push_chunks", bm_push_chunks)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
