// Pull-mode reading of arbitrary bytes. The first input byte picks the
// transformation chain and the policies (see request_chain; bit 0x80 reads
// through the one-call reader) and stands for the first signature byte, so
// that PNG files serve as seeds unchanged.
#include <cstdint>
#include <cstdlib>

#include "fuzz_common.hpp"

namespace {

// The rows of an animation's frames, each at its own size, within the
// buffers of the canvas's rows (a frame is never wider); false when the
// bounds stopped the walk.
bool read_frames(dalk_struct *ctx, dalk_info *info, int passes, uint32_t canvas_rowbytes,
                 uint8_t *row, uint8_t *display) {
    uint32_t frames = 0;
    if (!dalk_get_acTL(ctx, info, &frames, nullptr)) return true;
    uint64_t budget = fuzz::max_row_calls;
    // An fcTL known before the frames makes the IDAT image, just read, frame 0.
    const uint32_t first = dalk_get_valid(ctx, info, DALK_VALID_fcTL) ? 1 : 0;
    for (uint32_t f = first; f < frames; f++) {
        dalk_read_frame_head(ctx, info);
        uint32_t width = 0, height = 0;
        if (!dalk_get_next_frame_fcTL(ctx, info, &width, &height, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr))
            std::abort();
        if (dalk_get_rowbytes(ctx, info) > canvas_rowbytes) std::abort();
        const bool interlaced = dalk_get_interlace_type(ctx, info) != 0;
        const uint64_t calls = passes == 7  ? 7 * uint64_t(height)
                               : interlaced ? fuzz::adam7_rows(width, height)
                                            : height;
        if (calls > budget) return false;
        budget -= calls;
        for (uint64_t i = 0; i < calls; i++)
            dalk_read_row(ctx, row, passes == 7 && (i & 1) ? display : nullptr);
    }
    return true;
}

void read_rows(dalk_struct *ctx, dalk_info *info, dalk_info *end_info, uint8_t sel,
               uint8_t *volatile *row, uint8_t *volatile *display) {
    fuzz::request_chain(ctx, info, sel);
    int passes = 1;
    if (sel & 0x10) passes = dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);

    const uint32_t width = dalk_get_image_width(ctx, info);
    const uint32_t height = dalk_get_image_height(ctx, info);
    const uint32_t rowbytes = dalk_get_rowbytes(ctx, info);
    const bool interlaced = dalk_get_interlace_type(ctx, info) != 0;
    uint64_t calls = passes == 7  ? 7 * uint64_t(height)
                     : interlaced ? fuzz::adam7_rows(width, height)
                                  : height;
    // Huge images: read a part, then stop (teardown mid-image is a path too).
    const uint64_t room = rowbytes ? fuzz::max_output_bytes / rowbytes : 0;
    if (calls > room) calls = room;
    if (calls > fuzz::max_row_calls) calls = fuzz::max_row_calls;
    if (calls == 0) return;

    *row = static_cast<uint8_t *>(std::malloc(rowbytes));
    *display = static_cast<uint8_t *>(std::malloc(rowbytes));
    if (*row == nullptr || *display == nullptr) return;
    const bool whole = calls == (passes == 7  ? 7 * uint64_t(height)
                                 : interlaced ? fuzz::adam7_rows(width, height)
                                              : height);
    for (uint64_t i = 0; i < calls; i++)
        dalk_read_row(ctx, *row, passes == 7 && (i & 1) ? *display : nullptr);
    if (!whole) return;
    // An animation: the frames too, then the end.
    if (read_frames(ctx, info, passes, rowbytes, *row, *display)) dalk_read_end(ctx, end_info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    fuzz::Allocator alloc;
    alloc.budget = 2 * fuzz::max_output_bytes;
    uint8_t *file = fuzz::file_copy(data, size, 1);
    fuzz::Source src{file, size, 0};
    dalk_struct *ctx = fuzz::create_reader(&alloc);
    if (ctx == nullptr) std::abort();
    dalk_info *info = dalk_create_info_struct(ctx);
    dalk_info *end_info = dalk_create_info_struct(ctx);
    uint8_t *volatile row = nullptr;
    uint8_t *volatile display = nullptr;
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_read_fn(ctx, &src, fuzz::Source::read);
        fuzz::request_policies(ctx, sel);
        if (sel & 0x80) {
            // The one-call reader allocates the whole image; the budget
            // turns a huge one into an allocation failure.
            dalk_read_dalk(ctx, info, (sel & 0x0f) * 0x111, nullptr);
        } else {
            dalk_read_info(ctx, info);
            read_rows(ctx, info, end_info, sel, &row, &display);
        }
    }
    dalk_destroy_read_struct(&ctx, &info, &end_info);
    std::free(row);
    std::free(display);
    std::free(file);
    alloc.check_empty();
    return 0;
}
