// The easy reader on arbitrary bytes, in every format. The first input
// byte picks the options (stride, background, gamma, a caller allocator)
// and stands for the first signature byte, so that PNG files serve as seeds
// unchanged. Each input is read in all nine formats; a success must give a
// consistent record, a failure a status with a message and nothing kept.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.hpp"

namespace {

// Pixel memory per format read: past this the image is refused as too large.
constexpr uint64_t pixel_limit = 16u << 20;

uint32_t bytes_per_pixel(uint32_t format) {
    static const uint8_t bytes[] = {0, 1, 2, 3, 4, 4, 2, 4, 6, 8};
    return bytes[format];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    uint8_t *file = fuzz::file_copy(data, size, 1);
    fuzz::Allocator alloc;
    dalk_image_options opt;
    dalk_image_options_init(&opt);
    opt.max_pixel_bytes = pixel_limit;
    if (sel & 0x01) opt.stride = size_t(sel) * 3;  // too small for many: ARGUMENT
    opt.background = ((sel >> 1) & 3) % 3;
    opt.background_color = {0, 0x1234, 0xfedc, 0x8000, 0x4321};
    if (sel & 0x08) opt.screen_gamma = 2.2;
    if (sel & 0x10) {
        opt.mem_ptr = &alloc;
        opt.malloc_fn = fuzz::Allocator::malloc_fn;
        opt.free_fn = fuzz::Allocator::free_fn;
    }
    if (sel & 0x20) {
        opt.max_width = 4096;
        opt.max_height = 4096;
    }
    for (uint32_t format = DALK_FORMAT_GRAY8; format <= DALK_FORMAT_RGBA16; format++) {
        dalk_image img;
        char message[64];
        const int status = dalk_image_read_memory(&img, file, size, format, &opt, message,
                                                  (sel & 0x40) ? 8 : sizeof message);
        if (status == DALK_OK) {
            if (img.pixels == nullptr || img.format != format || img.width == 0 ||
                img.height == 0 || img.stride < size_t{img.width} * bytes_per_pixel(format) ||
                message[0] != '\0')
                std::abort();
            // Every byte is defined (MSan / valgrind see a read of each).
            uint32_t sum = 0;
            for (size_t i = 0; i < img.stride * img.height; i++) sum += img.pixels[i];
            if (sum == 0xffffffffu) std::abort();
        } else {
            if (status < DALK_E_IO || status > DALK_E_ARGUMENT || img.pixels != nullptr ||
                std::strlen(message) >= ((sel & 0x40) ? 8 : sizeof message))
                std::abort();
            // Every failure carries a message (cut, but not empty).
            if (message[0] == '\0') std::abort();
        }
        dalk_image_free(&img);
        if (alloc.live != 0) std::abort();
        // Input that is not a PNG fails the same way in every format.
        if (status == DALK_E_NOT_PNG) break;
    }
    std::free(file);
    return 0;
}
