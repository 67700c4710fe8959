// Read, write what was read, read it back: the same pixels. Input byte 0
// picks the read chain (bits 0-1), 16-to-8 reduction (bit 2), an interlaced
// output (bit 3) and writer settings (bits 4-7), and stands for the first
// signature byte (PNG files serve as seeds unchanged). The
// chunk data of the first read is copied through the getters and setters
// into the record that is written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunk_copy.hpp"
#include "fuzz_common.hpp"

namespace {

using dalk_test::copy_format_chunks;
using dalk_test::copy_neutral_chunks;

constexpr uint64_t max_image_bytes = 16u << 20;

struct Image {
    uint32_t width = 0, height = 0, rowbytes = 0;
    int bit_depth = 0, color_type = 0, channels = 0;
    uint8_t *pixels = nullptr;  // height * rowbytes
    uint8_t **rows = nullptr;
};

void free_image(Image *img) {
    std::free(img->pixels);
    std::free(img->rows);
    img->pixels = nullptr;
    img->rows = nullptr;
}

struct Sink {
    uint8_t *data = nullptr;
    size_t size = 0, cap = 0;
    static void write(dalk_struct *ctx, uint8_t *src, size_t count) {
        auto *s = static_cast<Sink *>(dalk_get_io_ptr(ctx));
        if (s->size + count > s->cap) {
            size_t cap = (s->size + count) * 2;
            auto *p = static_cast<uint8_t *>(std::realloc(s->data, cap));
            if (p == nullptr) std::abort();
            s->data = p;
            s->cap = cap;
        }
        std::memcpy(s->data + s->size, src, count);
        s->size += count;
    }
    static void flush(dalk_struct *) {}
};

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "roundtrip: %s\n", what);
    std::abort();
}

void request_read_chain(dalk_struct *ctx, uint8_t sel) {
    switch (sel & 3) {
        case 0:
            break;
        case 1:
            dalk_set_expand(ctx);
            break;
        case 2:
            dalk_set_bgr(ctx);
            dalk_set_swap_alpha(ctx);
            dalk_set_swap(ctx);
            break;
        case 3:
            dalk_set_expand(ctx);
            dalk_set_gray_to_rgb(ctx);
            dalk_set_filler(ctx, 0xff, DALK_FILLER_TRAILING);
            break;
    }
    if (sel & 4) dalk_set_strip_16(ctx);
}

// The writer's requests that turn the caller's rows (as the chain delivered
// them) back into the file's format. Made after dalk_write_info, when the
// writer knows the colour type.
void request_write_chain(dalk_struct *ctx, uint8_t sel, const Image &img) {
    switch (sel & 3) {
        case 2:
            dalk_set_bgr(ctx);
            dalk_set_swap_alpha(ctx);
            dalk_set_swap(ctx);
            break;
        case 3:
            if (img.channels == 4 && !(img.color_type & DALK_COLOR_MASK_ALPHA))
                dalk_set_filler(ctx, 0, DALK_FILLER_TRAILING);
            break;
        default:
            break;
    }
}

// Reads the whole image with the chain; the record keeps the chunk data.
void read_image(dalk_struct *ctx, dalk_info *info, uint8_t sel, Image *img) {
    dalk_read_info(ctx, info);
    request_read_chain(ctx, sel);
    dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    img->width = dalk_get_image_width(ctx, info);
    img->height = dalk_get_image_height(ctx, info);
    img->rowbytes = dalk_get_rowbytes(ctx, info);
    img->bit_depth = dalk_get_bit_depth(ctx, info);
    img->color_type = dalk_get_color_type(ctx, info);
    img->channels = dalk_get_channels(ctx, info);
    const uint64_t bytes = uint64_t(img->height) * img->rowbytes;
    if (img->rowbytes == 0 || bytes > max_image_bytes) {
        img->height = 0;  // too large to be worth the time: not compared
        return;
    }
    img->pixels = static_cast<uint8_t *>(std::calloc(bytes, 1));
    img->rows = static_cast<uint8_t **>(std::malloc(sizeof(uint8_t *) * img->height));
    if (img->pixels == nullptr || img->rows == nullptr) std::abort();
    for (uint32_t y = 0; y < img->height; y++)
        img->rows[y] = img->pixels + size_t(y) * img->rowbytes;
    dalk_read_image(ctx, img->rows);
    dalk_read_end(ctx, info);
}

void writer_settings(dalk_struct *w, uint8_t sel) {
    static const int filters[4] = {DALK_FILTER_ALL, DALK_FILTER_NONE,
                                   DALK_FILTER_PAETH | DALK_FILTER_SUB, 2};
    dalk_set_filter(w, 0, filters[(sel >> 4) & 3]);
    if (sel & 0x40) {
        static const double weights[3] = {0.5, 1.0, 2.0};
        static const double costs[5] = {1.0, 1.5, 1.0, 2.0, 3.0};
        dalk_set_filter_heuristics(w, DALK_HEURISTIC_WEIGHTED, 3, weights, costs);
        dalk_set_compression_level(w, 1);
    }
    if (sel & 0x80) {
        dalk_set_compression_buffer_size(w, 61);  // many small IDAT chunks
        dalk_set_flush(w, 3);
    }
}

// Clears the bits past the last pixel of each packed row: they carry no
// pixel and need not survive.
void clear_padding(Image *img) {
    const uint32_t bits = uint32_t(img->bit_depth) * img->channels;
    const uint32_t used = uint32_t((uint64_t(img->width) * bits) % 8);
    if (bits >= 8 || used == 0) return;
    const uint8_t keep = uint8_t(0xff00 >> used);
    for (uint32_t y = 0; y < img->height; y++) img->rows[y][img->rowbytes - 1] &= keep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    fuzz::Allocator ralloc, walloc, balloc;
    uint8_t *file = fuzz::file_copy(data, size, 1);
    fuzz::Source src{file, size, 0};
    Image first, again;
    Sink sink;

    // First read.
    dalk_struct *r = fuzz::create_reader(&ralloc);
    dalk_info *ri = dalk_create_info_struct(r);
    if (setjmp(dalk_jmpbuf(r)) != 0) {
        dalk_destroy_read_struct(&r, &ri, nullptr);
        free_image(&first);
        ralloc.check_empty();
        std::free(file);
        return 0;
    }
    dalk_set_read_fn(r, &src, fuzz::Source::read);
    dalk_set_keep_unknown_chunks(r, DALK_KEEP_IF_SAFE, nullptr, 0);
    read_image(r, ri, sel, &first);
    if (first.height == 0) {
        dalk_destroy_read_struct(&r, &ri, nullptr);
        free_image(&first);
        ralloc.check_empty();
        std::free(file);
        return 0;
    }

    // Write it. Whatever was read must be writable.
    dalk_struct *w = fuzz::create_writer(&walloc);
    dalk_info *wi = dalk_create_info_struct(w);
    if (setjmp(dalk_jmpbuf(w)) != 0) finding("the writer refused what was read");
    dalk_set_write_fn(w, &sink, Sink::write, Sink::flush);
    writer_settings(w, sel);
    // Rows with a filler travel as the colour type without it.
    dalk_set_IHDR(w, wi, first.width, first.height, first.bit_depth, first.color_type,
                  (sel & 8) ? DALK_INTERLACE_ADAM7 : DALK_INTERLACE_NONE, 0, 0);
    copy_neutral_chunks(r, ri, w, wi);
    if ((sel & 3) == 0 || (sel & 3) == 2) copy_format_chunks(r, ri, w, wi);
    dalk_write_info(w, wi);
    request_write_chain(w, sel, first);
    dalk_write_image(w, first.rows);
    dalk_write_end(w, wi);
    dalk_destroy_write_struct(&w, &wi);
    walloc.check_empty();
    dalk_destroy_read_struct(&r, &ri, nullptr);
    ralloc.check_empty();

    // Read it back with the same chain.
    fuzz::Source back_src{sink.data, sink.size, 0};
    dalk_struct *b = fuzz::create_reader(&balloc);
    dalk_info *bi = dalk_create_info_struct(b);
    if (setjmp(dalk_jmpbuf(b)) != 0) finding("the written file does not read back");
    dalk_set_read_fn(b, &back_src, fuzz::Source::read);
    read_image(b, bi, sel, &again);
    dalk_destroy_read_struct(&b, &bi, nullptr);
    balloc.check_empty();

    if (again.width != first.width || again.height != first.height ||
        again.rowbytes != first.rowbytes || again.bit_depth != first.bit_depth ||
        again.color_type != first.color_type || again.channels != first.channels)
        finding("the format changed");
    clear_padding(&first);
    clear_padding(&again);
    if (std::memcmp(first.pixels, again.pixels, size_t(first.height) * first.rowbytes) != 0)
        finding("the pixels changed");
    free_image(&first);
    free_image(&again);
    std::free(sink.data);
    std::free(file);
    return 0;
}
