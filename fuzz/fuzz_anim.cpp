// The easy animation reader on arbitrary bytes, then the animation writer
// on what it composed. The first input byte picks the format and options
// (a caller allocator, limits, gamma) and stands for the first signature
// byte, so that PNG files serve as seeds unchanged. Every frame composed
// must be a whole defined canvas; a failure is a status with a message; an
// animation written from the frames reads back exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.hpp"

namespace {

constexpr uint64_t pixel_limit = 4u << 20;
constexpr uint32_t max_kept = 4;  // frames written back, at most

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    uint8_t *file = fuzz::file_copy(data, size, 1);
    fuzz::Allocator alloc;
    dalk_image_options opt;
    dalk_image_options_init(&opt);
    opt.max_pixel_bytes = pixel_limit;
    if (sel & 0x08) opt.screen_gamma = 2.2;
    if (sel & 0x10) {
        opt.mem_ptr = &alloc;
        opt.malloc_fn = fuzz::Allocator::malloc_fn;
        opt.free_fn = fuzz::Allocator::free_fn;
    }
    const uint32_t format = (sel & 0x01) ? DALK_FORMAT_RGBA16 : DALK_FORMAT_RGBA8;
    const size_t bpp = format == DALK_FORMAT_RGBA8 ? 4 : 8;
    dalk_anim *anim = nullptr;
    char message[64];
    int status = dalk_anim_open_memory(&anim, file, size, format, &opt, message, sizeof message);
    if (status != DALK_OK) {
        if (anim != nullptr || status >= 0 || message[0] == '\0') std::abort();
    } else {
        const uint32_t w = dalk_anim_width(anim), h = dalk_anim_height(anim);
        if (w == 0 || h == 0 || dalk_anim_frame_count(anim) == 0) std::abort();
        dalk_image kept[max_kept] = {};
        uint32_t n = 0;
        dalk_frame f;
        while ((status = dalk_anim_next(anim, &f, message, sizeof message)) == 1) {
            if (f.pixels == nullptr || f.stride < w * bpp) std::abort();
            uint32_t sum = 0;
            for (size_t i = 0; i < f.stride * h; i++) sum += f.pixels[i];
            if (sum == 0xffffffffu) std::abort();
            if (n < max_kept) {
                auto *copy = static_cast<uint8_t *>(std::malloc(f.stride * h));
                if (copy == nullptr) std::abort();
                std::memcpy(copy, f.pixels, f.stride * h);
                kept[n++] = dalk_image{w, h, format, f.stride, copy};
            }
        }
        if (status < 0 && message[0] == '\0') std::abort();
        if (status == 0 && dalk_anim_next(anim, &f, nullptr, 0) != 0) std::abort();
        dalk_anim_close(anim);
        if (n > 0) {
            void *png = nullptr;
            size_t png_size = 0;
            if (dalk_anim_write_memory(&png, &png_size, kept, nullptr, nullptr, n, 0, nullptr,
                                       nullptr, 0) != DALK_OK)
                std::abort();
            dalk_anim *back = nullptr;
            if (dalk_anim_open_memory(&back, png, png_size, format, nullptr, nullptr, 0) != DALK_OK)
                std::abort();
            for (uint32_t i = 0; i < n; i++) {
                if (dalk_anim_next(back, &f, nullptr, 0) != 1) std::abort();
                for (uint32_t y = 0; y < h; y++)
                    if (std::memcmp(f.pixels + y * f.stride, kept[i].pixels + y * kept[i].stride,
                                    w * bpp) != 0)
                        std::abort();
            }
            dalk_anim_close(back);
            dalk_image_free_memory(png);
        }
        for (uint32_t i = 0; i < n; i++) dalk_image_free(&kept[i]);
    }
    if (alloc.live != 0) std::abort();
    std::free(file);
    return 0;
}
