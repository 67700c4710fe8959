// Push-mode runs recorded call by call, and the pull reader's run of the
// same file in the same form, for tests that hold one mode against the other.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "progressive/push.hpp"
#include "support/harness.hpp"
#include "support/support.hpp"

namespace push_trace {

using namespace dalk_test;

// A row callback: its number, pass and bytes (empty: no new data).
using Call = PushedRow;

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<Call> calls;
    bool ended = false;
    int64_t live = 0;  // blocks left after destruction
};

// True when p points into [b, b + n].
inline bool inside(const void *p, const uint8_t *b, size_t n) {
    auto *q = static_cast<const uint8_t *>(p);
    return q != nullptr && q >= b && q <= b + n;
}

using setup_fn = void (*)(dalk_struct *);

inline void finish(Harness &h, Outcome &out) {
    h.destroy();
    out.error = h.last_error();
    out.warnings = h.rep.warnings;
    out.live = h.alloc.live;
}

// Feeds `file` in pieces of `piece` bytes and records every row callback.
// Each piece lives in its own heap block, released right after the call, so
// that a pointer kept into it is caught (and is also checked directly).
inline Outcome push_run(const std::vector<uint8_t> &file, size_t piece, bool deinterlace = false,
                        setup_fn setup = nullptr) {
    Outcome out;
    Harness h;
    h.record_pushed_rows();
    if (deinterlace)
        h.before_rows = [](dalk_struct *ctx, dalk_info *) { dalk_set_interlace_handling(ctx); };
    uint8_t *block = nullptr;  // the piece being fed; released even after an error
    out.ok = h.run([&] {
        if (setup) setup(h.ctx);
        for (size_t pos = 0; pos < file.size(); pos += piece) {
            const size_t n = std::min(piece, file.size() - pos);
            block = new uint8_t[n];
            std::memcpy(block, file.data() + pos, n);
            dalk_process_data(h.ctx, h.info, block, uint32_t(n));
            EXPECT_FALSE(inside(h.ctx->zs.zstream.next_in, block, n));
            EXPECT_FALSE(inside(h.ctx->push.current_buffer_next, block, n));
            EXPECT_FALSE(inside(h.ctx->push.save_buffer_next, block, n));
            delete[] block;
            block = nullptr;
        }
    });
    delete[] block;
    out.calls = h.pushed;
    out.ended = h.ends > 0;
    finish(h, out);
    return out;
}

// The pull reader on the same file: whole image, then the end.
inline Outcome pull_run(const std::vector<uint8_t> &file, setup_fn setup = nullptr) {
    Outcome out;
    Harness h;
    h.read_from(file);
    std::vector<uint8_t> pixels;
    std::vector<uint8_t *> rows;
    uint32_t height = 0, rowbytes = 0;
    out.ok = h.run([&] {
        if (setup) setup(h.ctx);
        dalk_read_info(h.ctx, h.info);
        dalk_set_interlace_handling(h.ctx);
        dalk_read_update_info(h.ctx, h.info);
        height = dalk_get_image_height(h.ctx, h.info);
        rowbytes = dalk_get_rowbytes(h.ctx, h.info);
        pixels.assign(size_t(height) * rowbytes, 0);
        for (uint32_t y = 0; y < height; y++) rows.push_back(pixels.data() + size_t(y) * rowbytes);
        dalk_read_image(h.ctx, rows.data());
        dalk_read_end(h.ctx, nullptr);
    });
    if (out.ok)
        for (uint32_t y = 0; y < height; y++)
            out.calls.push_back({y, 0, std::vector<uint8_t>(rows[y], rows[y] + rowbytes)});
    finish(h, out);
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
