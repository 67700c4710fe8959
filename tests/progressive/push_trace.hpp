// Push-mode runs recorded call by call, and the pull reader's run of the
// same file in the same form, for tests that hold one mode against the other.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "progressive/push.hpp"
#include "support/support.hpp"

namespace push_trace {

using namespace dalk_test;

struct Call {
    uint32_t row;
    int pass;
    std::vector<uint8_t> bytes;  // empty: reported without new data
    bool operator==(const Call &o) const {
        return row == o.row && pass == o.pass && bytes == o.bytes;
    }
};

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<Call> calls;
    bool ended = false;
    int64_t live = 0;  // blocks left after destruction
};

struct PushCtx {
    Outcome *out;
    bool deinterlace;
    uint32_t rowbytes = 0;
    uint8_t *piece = nullptr;  // the piece being fed; released even after an error
};

// True when p points into [b, b + n].
inline bool inside(const void *p, const uint8_t *b, size_t n) {
    auto *q = static_cast<const uint8_t *>(p);
    return q != nullptr && q >= b && q <= b + n;
}

using setup_fn = void (*)(dalk_struct *);

// Feeds `file` in pieces of `piece` bytes and records every row callback.
// Each piece lives in its own heap block, released right after the call, so
// that a pointer kept into it is caught (and is also checked directly).
inline Outcome push_run(const std::vector<uint8_t> &file, size_t piece, bool deinterlace = false,
                        setup_fn setup = nullptr) {
    Outcome out;
    Reporter rep;
    Allocator alloc;
    PushCtx pc{&out, deinterlace};
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning,
                                  &alloc, Allocator::malloc_fn, Allocator::free_fn);
    dalk_info *info = dalk_create_info_struct(ctx);
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_progressive_read_fn(
            ctx, &pc,
            [](dalk_struct *ctx, dalk_info *info) {
                auto *pc = static_cast<PushCtx *>(dalk_get_progressive_ptr(ctx));
                if (pc->deinterlace) dalk_set_interlace_handling(ctx);
                dalk_read_update_info(ctx, info);
                pc->rowbytes = dalk_get_rowbytes(ctx, info);
            },
            [](dalk_struct *ctx, uint8_t *row, uint32_t n, int pass) {
                auto *pc = static_cast<PushCtx *>(dalk_get_progressive_ptr(ctx));
                Call c{n, pass, {}};
                if (row) c.bytes.assign(row, row + pc->rowbytes);
                pc->out->calls.push_back(c);
            },
            [](dalk_struct *ctx, dalk_info *) {
                static_cast<PushCtx *>(dalk_get_progressive_ptr(ctx))->out->ended = true;
            });
        if (setup) setup(ctx);
        for (size_t pos = 0; pos < file.size(); pos += piece) {
            size_t n = std::min(piece, file.size() - pos);
            pc.piece = new uint8_t[n];
            std::memcpy(pc.piece, file.data() + pos, n);
            dalk_process_data(ctx, info, pc.piece, uint32_t(n));
            EXPECT_FALSE(inside(ctx->zs.zstream.next_in, pc.piece, n));
            EXPECT_FALSE(inside(ctx->push.current_buffer_next, pc.piece, n));
            EXPECT_FALSE(inside(ctx->push.save_buffer_next, pc.piece, n));
            delete[] pc.piece;
            pc.piece = nullptr;
        }
        out.ok = true;
    }
    delete[] pc.piece;
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    out.error = rep.errors.empty() ? "" : rep.errors.back();
    out.warnings = rep.warnings;
    out.live = alloc.live;
    return out;
}

// The pull reader on the same file: whole image, then the end.
inline Outcome pull_run(const std::vector<uint8_t> &file, setup_fn setup = nullptr) {
    Outcome out;
    Reporter rep;
    MemSource src(file);
    dalk_struct *ctx =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, Reporter::error, Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    std::vector<uint8_t> pixels;
    std::vector<uint8_t *> rows;
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_read_fn(ctx, &src, MemSource::read);
        if (setup) setup(ctx);
        dalk_read_info(ctx, info);
        dalk_set_interlace_handling(ctx);
        dalk_read_update_info(ctx, info);
        uint32_t h = dalk_get_image_height(ctx, info), rb = dalk_get_rowbytes(ctx, info);
        pixels.assign(size_t(h) * rb, 0);
        for (uint32_t y = 0; y < h; y++) rows.push_back(pixels.data() + size_t(y) * rb);
        dalk_read_image(ctx, rows.data());
        dalk_read_end(ctx, nullptr);
        out.ok = true;
        for (uint32_t y = 0; y < h; y++)
            out.calls.push_back({y, 0, std::vector<uint8_t>(rows[y], rows[y] + rb)});
    }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    out.error = rep.errors.empty() ? "" : rep.errors.back();
    out.warnings = rep.warnings;
    return out;
}

inline bool has(const std::vector<std::string> &v, const std::string &s) {
    for (const auto &x : v)
        if (x == s) return true;
    return false;
}

constexpr uint32_t W = 4, H = 3;

inline std::vector<uint8_t> filtered_rows(uint32_t h) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; y++) {
        out.push_back(0);
        for (uint32_t x = 0; x < W; x++) out.push_back(uint8_t(y * 40 + x * 3 + 1));
    }
    return out;
}

// An 8-bit grey W x H image whose IDAT data is `z` followed by `tail`, in
// one chunk, or cut at `cut` into two.
inline std::vector<uint8_t> file_with(const std::vector<uint8_t> &z,
                                      const std::vector<uint8_t> &tail, size_t cut = 0,
                                      const std::vector<uint8_t> &after = {}) {
    std::vector<uint8_t> all = z;
    all.insert(all.end(), tail.begin(), tail.end());
    ChunkBuilder b;
    b.signature().ihdr(W, H, 8, 0);
    if (cut == 0 || cut >= all.size()) {
        b.chunk("IDAT", all);
    } else {
        b.chunk("IDAT", std::vector<uint8_t>(all.begin(), all.begin() + cut));
        b.chunk("IDAT", std::vector<uint8_t>(all.begin() + cut, all.end()));
    }
    if (!after.empty()) b.chunk("IDAT", after);
    return b.iend().bytes();
}

inline std::vector<uint8_t> text_data(const std::string &key, const std::string &text) {
    std::vector<uint8_t> d;
    put_str(d, key, true);
    put_str(d, text);
    return d;
}

inline std::vector<uint8_t> ztxt_data(const std::string &key, const std::string &text) {
    std::vector<uint8_t> d;
    put_str(d, key, true);
    d.push_back(0);
    const auto z = zlib_compress(std::vector<uint8_t>(text.begin(), text.end()));
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

inline void keep_unknown(dalk_struct *ctx) {
    dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_IF_SAFE, nullptr, 0);
}

}  // namespace push_trace
