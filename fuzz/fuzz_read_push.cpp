// Push-mode reading of arbitrary bytes fed in pieces. Input byte 0 picks the
// transformation chain and policies as in the pull target (bit 0x10: library
// de-interlacing, bit 0x80: rows combined into a whole image); byte 1 seeds
// the piece sizes and bounds them to 1 << (byte1 & 15) bytes. The two bytes
// stand for the first two signature bytes, so PNG files serve as seeds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.hpp"

namespace {

struct State {
    uint8_t sel;
    uint32_t height = 0, rowbytes = 0;
    dalk_info *info = nullptr;
    uint32_t frame_height = 0;  // rows of the frame being read (0: none)
    uint8_t *image = nullptr;
    uint8_t *scratch = nullptr;  // a row's copy, when no image is kept
};

void on_info(dalk_struct *ctx, dalk_info *info) {
    auto *st = static_cast<State *>(dalk_get_progressive_ptr(ctx));
    fuzz::request_chain(ctx, info, st->sel);
    if (st->sel & 0x10) dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    st->height = dalk_get_image_height(ctx, info);
    st->rowbytes = dalk_get_rowbytes(ctx, info);
    if ((st->sel & 0x80) && uint64_t(st->height) * st->rowbytes <= fuzz::max_output_bytes) {
        st->image = static_cast<uint8_t *>(std::calloc(size_t(st->height) * st->rowbytes, 1));
        if (st->image == nullptr) std::abort();
    } else if (st->rowbytes <= fuzz::max_output_bytes) {
        st->scratch = static_cast<uint8_t *>(std::malloc(st->rowbytes + 1));
        if (st->scratch == nullptr) std::abort();
    }
}

void on_row(dalk_struct *ctx, uint8_t *row, uint32_t row_number, int pass) {
    auto *st = static_cast<State *>(dalk_get_progressive_ptr(ctx));
    if (pass < 0 || pass > 6) std::abort();
    if (row == nullptr) return;
    // Every delivered row must hold a full output row (the copy is checked
    // as one range).
    if (st->scratch != nullptr) std::memcpy(st->scratch, row, st->rowbytes);
    if (st->image != nullptr) {
        if (row_number >= st->height) std::abort();
        if (st->frame_height != 0 && row_number >= st->frame_height) std::abort();
        dalk_progressive_combine_row(ctx, st->image + size_t(row_number) * st->rowbytes, row);
    }
}

void on_end(dalk_struct *, dalk_info *) {}

// An animation's frames come through the same row callback, each at its own
// size within the canvas's row (a frame is never wider).
void on_frame_info(dalk_struct *ctx, uint32_t) {
    auto *st = static_cast<State *>(dalk_get_progressive_ptr(ctx));
    uint32_t height = 0;
    if (!dalk_get_next_frame_fcTL(ctx, st->info, nullptr, &height, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr))
        std::abort();
    if (dalk_get_rowbytes(ctx, st->info) > st->rowbytes || height > st->height) std::abort();
    st->frame_height = height;
}

void on_frame_end(dalk_struct *ctx, uint32_t) {
    static_cast<State *>(dalk_get_progressive_ptr(ctx))->frame_height = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    State st;
    st.sel = data[0];
    const uint32_t max_piece = 1u << (data[1] & 15);
    uint32_t rng = 0x9e3779b9u ^ (uint32_t(data[1]) << 8);
    // The library may not keep pointers into a piece after the call.
    uint8_t *copy = fuzz::file_copy(data, size, 2);

    fuzz::Allocator alloc;
    alloc.budget = 2 * fuzz::max_output_bytes;
    dalk_struct *ctx = fuzz::create_reader(&alloc);
    if (ctx == nullptr) std::abort();
    dalk_info *info = dalk_create_info_struct(ctx);
    st.info = info;
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        fuzz::request_policies(ctx, st.sel);
        dalk_set_progressive_read_fn(ctx, &st, on_info, on_row, on_end);
        dalk_set_progressive_frame_fn(ctx, on_frame_info, on_frame_end);
        size_t pos = 0;
        while (pos < size) {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            size_t n = 1 + rng % max_piece;
            if (n > size - pos) n = size - pos;
            dalk_process_data(ctx, info, copy + pos, uint32_t(n));
            pos += n;
        }
    }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    std::free(st.image);
    std::free(st.scratch);
    std::free(copy);
    alloc.check_empty();
    return 0;
}
