// Pieces shared by the fuzz targets: a silent reporter that returns to the
// recovery point, a counting allocator with a budget, an in-memory source,
// and the transformation chains picked by a selector byte.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dalk.h"

namespace fuzz {

// Every block carries its size so that the live count and the budget stay
// exact. Running out of budget returns NULL, which the library must treat as
// any other allocation failure.
struct Allocator {
    int64_t live = 0;
    uint64_t bytes_live = 0;
    uint64_t budget = 256u << 20;

    static void *malloc_fn(dalk_struct *ctx, uint32_t size) {
        auto *a = static_cast<Allocator *>(dalk_get_mem_ptr(ctx));
        if (a->bytes_live + size > a->budget) return nullptr;
        auto *h = static_cast<uint64_t *>(std::malloc(sizeof(uint64_t) * 2 + size));
        if (h == nullptr) return nullptr;
        h[0] = size;
        a->live++;
        a->bytes_live += size;
        return h + 2;
    }
    static void free_fn(dalk_struct *ctx, void *ptr) {
        if (ptr == nullptr) return;
        auto *a = static_cast<Allocator *>(dalk_get_mem_ptr(ctx));
        auto *h = static_cast<uint64_t *>(ptr) - 2;
        a->live--;
        a->bytes_live -= h[0];
        std::free(h);
    }
    // Everything the library allocated must be back after destruction.
    void check_empty() const {
        if (live != 0 || bytes_live != 0) std::abort();
    }
};

// The error reporter returns straight to the recovery point, so nothing is
// printed; warnings are dropped.
inline void silent_error(dalk_struct *ctx, const char *) {
    std::longjmp(dalk_jmpbuf(ctx), 1);
}
inline void silent_warning(dalk_struct *, const char *) {}

inline dalk_struct *create_reader(Allocator *alloc) {
    return dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, nullptr, silent_error, silent_warning,
                                     alloc, Allocator::malloc_fn, Allocator::free_fn);
}
inline dalk_struct *create_writer(Allocator *alloc) {
    return dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, nullptr, silent_error,
                                      silent_warning, alloc, Allocator::malloc_fn,
                                      Allocator::free_fn);
}

struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos;
    static void read(dalk_struct *ctx, uint8_t *dst, size_t count) {
        auto *s = static_cast<Source *>(dalk_get_io_ptr(ctx));
        if (count > s->size - s->pos) dalk_error(ctx, "Read Error");
        std::memcpy(dst, s->data + s->pos, count);
        s->pos += count;
    }
};

// The input as a file whose first `control` bytes, used as settings by the
// target, are replaced by the PNG signature bytes they stand for.
inline uint8_t *file_copy(const uint8_t *data, size_t size, size_t control) {
    static const uint8_t sig[2] = {137, 80};
    auto *file = static_cast<uint8_t *>(std::malloc(size + 1));
    if (file == nullptr) std::abort();
    std::memcpy(file, data, size);
    for (size_t i = 0; i < control && i < size; i++) file[i] = sig[i];
    return file;
}

// The caller's row callback: writes exactly the bytes the row description
// claims, so a wrong description shows up as an out-of-bounds access. (One
// memset, checked as a whole range, rather than an instrumented loop.)
inline void user_transform(dalk_struct *, dalk_row_info *ri, uint8_t *row) {
    std::memset(row, 0x5a, ri->rowbytes);
}

// The low four bits of sel pick a transformation chain; bit 0x10 asks for
// library de-interlacing (the caller checks it), 0x20 stores unknown chunks,
// 0x40 turns CRC checks off so that mutated files get past their chunks.
// Must run after dalk_read_info.
inline void request_chain(dalk_struct *ctx, dalk_info *info, uint8_t sel) {
    const int ct = dalk_get_color_type(ctx, info);
    switch (sel & 0x0f) {
        case 0:
            break;
        case 1:
            dalk_set_expand(ctx);
            break;
        case 2:  // 8-bit RGBA, as most viewers ask for
            dalk_set_expand(ctx);
            dalk_set_strip_16(ctx);
            dalk_set_gray_to_rgb(ctx);
            dalk_set_filler(ctx, 0xff, DALK_FILLER_TRAILING);
            break;
        case 3:
            dalk_set_bgr(ctx);
            dalk_set_swap(ctx);
            dalk_set_swap_alpha(ctx);
            dalk_set_packing(ctx);
            break;
        case 4:
            dalk_set_packswap(ctx);
            dalk_set_invert_mono(ctx);
            dalk_set_invert_alpha(ctx);
            break;
        case 5:
            dalk_set_strip_alpha(ctx);
            dalk_set_strip_16(ctx);
            break;
        case 6:
            dalk_set_rgb_to_gray_fixed(ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
            break;
        case 7:
            dalk_set_rgb_to_gray(ctx, DALK_GRAY_ACTION_WARN, 0.3, 0.59);
            dalk_set_gamma(ctx, 2.2, 0.45455);
            break;
        case 8: {
            dalk_color16 bg = {0, 0x4000, 0x8000, 0xc000, 0x8000};
            dalk_set_gamma(ctx, 1.0, 0.5);
            dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
            break;
        }
        case 9: {
            dalk_color16 *file_bg = nullptr;
            dalk_color16 bg = {0, 0x1234, 0x1234, 0x1234, 0x1234};
            if (dalk_get_bKGD(ctx, info, &file_bg))
                dalk_set_background(ctx, file_bg, DALK_BG_GAMMA_FILE, 1, 1.0);
            else
                dalk_set_background(ctx, &bg, DALK_BG_GAMMA_FILE, 0, 1.0);
            dalk_set_expand(ctx);
            break;
        }
        case 10: {
            dalk_sig_bits *sb = nullptr;
            dalk_sig_bits mine = {5, 6, 5, 4, 3};
            dalk_set_shift(ctx, dalk_get_sBIT(ctx, info, &sb) ? sb : &mine);
            break;
        }
        case 11: {
            dalk_palette_entry pal[16];
            for (int i = 0; i < 16; i++)
                pal[i] = {uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * 7)};
            dalk_set_expand(ctx);
            dalk_set_strip_16(ctx);
            if (ct & DALK_COLOR_MASK_COLOR) dalk_set_dither(ctx, pal, 16, 8, nullptr, 1);
            break;
        }
        case 12:
            dalk_set_user_transform_info(ctx, nullptr, 16, 4);
            dalk_set_read_user_transform_fn(ctx, user_transform);
            break;
        case 13:
            dalk_set_add_alpha(ctx, 0x80, DALK_FILLER_LEADING);
            dalk_set_swap_alpha(ctx);
            dalk_set_bgr(ctx);
            break;
        case 14: {
            dalk_color16 bg = {0, 0xffff, 0, 0, 0x7fff};
            dalk_set_gray_to_rgb(ctx);
            dalk_set_background(ctx, &bg, DALK_BG_GAMMA_UNIQUE, 0, 1.5);
            dalk_set_gamma(ctx, 2.2, 0.45455);
            break;
        }
        case 15: {
            dalk_color16 bg = {1, 100, 200, 300, 400};
            dalk_set_expand(ctx);
            dalk_set_gamma(ctx, 1.8, 0.6);
            dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 1, 1.0);
            dalk_set_rgb_to_gray_fixed(ctx, DALK_GRAY_ACTION_ERROR, 30000, 50000);
            dalk_set_packing(ctx);
            dalk_set_swap(ctx);
            break;
        }
    }
}

// Settings made before dalk_read_info (or the first dalk_process_data).
inline void request_policies(dalk_struct *ctx, uint8_t sel) {
    if (sel & 0x20) dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, nullptr, 0);
    if (sel & 0x40) dalk_set_crc_action(ctx, DALK_CRC_ACTION_QUIET_USE, DALK_CRC_ACTION_QUIET_USE);
}

// Rows of every non-empty Adam7 pass of a width x height image.
inline uint64_t adam7_rows(uint32_t width, uint32_t height) {
    static const uint32_t xs[7] = {0, 4, 0, 2, 0, 1, 0};
    static const uint32_t ys[7] = {0, 0, 4, 0, 2, 0, 1}, yi[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t rows = 0;
    for (int p = 0; p < 7; p++) {
        if (width <= xs[p] || height <= ys[p]) continue;
        rows += (uint64_t(height) - ys[p] + yi[p] - 1) / yi[p];
    }
    return rows;
}

// Images whose decoded size exceeds this are read only up to their header:
// they say nothing new and would make every run slow.
inline constexpr uint64_t max_output_bytes = 48u << 20;
// Likewise for row calls: a tall, narrow image says nothing more after this.
inline constexpr uint64_t max_row_calls = 1u << 16;

}  // namespace fuzz
