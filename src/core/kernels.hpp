// The hot-loop kernels. Each has a plain version, the reference every other
// is tested against, and versions for instruction sets of the processor;
// the table of a context (struct kernels) is filled once at its creation
// with the best versions the processor runs. The kernels work on bytes
// only, so their sources sit with the layer that calls them (unfiltering
// in the reader, filter candidates in the writer, ...) yet need nothing
// above this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/context.hpp"

namespace dalk {

// Instruction-set levels, each a superset of the ones before it. sse41 also
// asks for carry-less multiply: processors have had both since 2010, and
// one level for the pair keeps the ladder simple.
enum class isa : uint8_t { plain, sse2, sse41, avx2 };

// The highest level this processor runs (plain off x86-64).
isa detect_isa();
// Every slot of *k with the best kernel of at most `level`; tests fill
// tables of lower levels to compare them with the plain one.
void fill_kernels(kernels *k, isa level);

// The settle_vectors slot: nothing, or a vzeroupper.
void settle_vectors_plain();
void settle_vectors_avx();

// The Paeth predictor: of the left (a), upper (b) and upper-left (c)
// bytes, the one nearest to a + b - c, ties going to a, then b.
constexpr uint8_t paeth_predictor(uint8_t a, uint8_t b, uint8_t c) {
    const int pa = b > c ? b - c : c - b;  // |p - a|
    const int pb = a > c ? a - c : c - a;  // |p - b|
    const int pc_s = a + b - 2 * c;
    const int pc = pc_s < 0 ? -pc_s : pc_s;  // |p - c|
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// ---- unfiltering (src/read/unfilter*.cpp) ----
void unfilter_sub_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp);
void unfilter_up_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp);
void unfilter_average_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp);
void unfilter_paeth_plain(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp);

// ---- filter candidates and their measure (src/write/filter_kernels*.cpp) ----
void candidate_sub_plain(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                         uint32_t end, uint32_t bpp);
void candidate_up_plain(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                        uint32_t end, uint32_t bpp);
void candidate_average_plain(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                             uint32_t end, uint32_t bpp);
void candidate_paeth_plain(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                           uint32_t end, uint32_t bpp);
uint32_t sum_abs_plain(const uint8_t *row, uint32_t count, uint32_t limit);

// ---- checksums (src/core/crc32.cpp, src/core/adler32.cpp); zlib's values ----
uint32_t crc32_plain(uint32_t crc, const uint8_t *p, size_t n);
uint32_t adler32_plain(uint32_t adler, const uint8_t *p, size_t n);

// ---- interlace widening (src/read/widen.cpp) ----
void widen_plain(uint8_t *row, uint32_t width, uint32_t repeat, uint32_t pixel_bytes);

// ---- 16 to 8 bits (src/transform/reduce16.cpp) ----
void reduce_16_row_plain(dalk_row_info *row_info, uint8_t *row);
// SSE2 where available, else the plain loop.
void reduce_16_row(dalk_row_info *row_info, uint8_t *row);

#if defined(__x86_64__)
// One set per instruction-set level; a level without its own version of a
// kernel takes the one of the level below (fill_kernels).
#define DALK_UNFILTER_SET(isa)                                                                   \
    void unfilter_sub_##isa(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp); \
    void unfilter_up_##isa(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp);  \
    void unfilter_average_##isa(uint8_t *row, const uint8_t *prev, uint32_t rowbytes,            \
                                uint32_t bpp);                                                   \
    void unfilter_paeth_##isa(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp);
DALK_UNFILTER_SET(sse2)
DALK_UNFILTER_SET(sse41)
DALK_UNFILTER_SET(avx2)
#undef DALK_UNFILTER_SET

void candidate_sub_sse2(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                        uint32_t end, uint32_t bpp);
void candidate_up_sse2(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                       uint32_t end, uint32_t bpp);
void candidate_average_sse2(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                            uint32_t end, uint32_t bpp);
void candidate_paeth_sse2(const uint8_t *x, const uint8_t *p, uint8_t *out, uint32_t begin,
                          uint32_t end, uint32_t bpp);
uint32_t sum_abs_sse2(const uint8_t *row, uint32_t count, uint32_t limit);

// Needs carry-less multiply and SSE4.1 (the sse41 level).
uint32_t crc32_clmul(uint32_t crc, const uint8_t *p, size_t n);
uint32_t adler32_sse2(uint32_t adler, const uint8_t *p, size_t n);

void widen_sse2(uint8_t *row, uint32_t width, uint32_t repeat, uint32_t pixel_bytes);
#endif

}  // namespace dalk
