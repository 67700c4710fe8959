// Memory I/O for the benchmarks: a source over a PNG in memory and a sink
// that keeps its storage between encodes, so that timing never includes
// growing it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dalk.h"

namespace dalk_bench {

struct Source {
    const uint8_t *data;
    size_t size, pos;
};

inline void source_read(dalk_struct *ctx, uint8_t *dst, size_t n) {
    auto *s = static_cast<Source *>(dalk_get_io_ptr(ctx));
    if (n > s->size - s->pos) dalk_error(ctx, "Read Error");
    std::memcpy(dst, s->data + s->pos, n);
    s->pos += n;
}

struct Sink {
    std::vector<uint8_t> buf;
    size_t size = 0;
};

inline void sink_write(dalk_struct *ctx, uint8_t *src, size_t n) {
    auto *s = static_cast<Sink *>(dalk_get_io_ptr(ctx));
    if (s->size + n > s->buf.size()) s->buf.resize(std::max(s->buf.size() * 2, s->size + n));
    std::memcpy(s->buf.data() + s->size, src, n);
    s->size += n;
}

inline void sink_flush(dalk_struct *) {}

}  // namespace dalk_bench
