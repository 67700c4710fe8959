// The kernel table: one constant table per instruction-set level, complete
// by construction, and the copy of the right one into a context.
// The choice lives in the context, so contexts stay independent.
#include "core/kernels.hpp"

#include "core/internal.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dalk {

namespace {

// The plain table names every slot: a slot left out does not compile (each
// is a parameter), and a slot added to struct kernels fails the size check
// until it is listed here. Each level above starts from the one below and
// replaces slots with its own kernels, so no table ever holds an empty slot.
// (A compile-time check of the pointers themselves cannot be made in every
// build: with null-pointer sanitizing, GCC does not fold a function's
// address against null.)
constexpr kernels plain_table(unfilter_fn sub, unfilter_fn up, unfilter_fn average,
                              unfilter_fn paeth, filter_candidate_fn c_sub,
                              filter_candidate_fn c_up, filter_candidate_fn c_average,
                              filter_candidate_fn c_paeth, sum_abs_fn sum_abs, checksum_fn crc32,
                              checksum_fn adler32, widen_fn widen, reduce_16_fn reduce_16_row,
                              void (*settle_vectors)()) {
    static_assert(sizeof(kernels) == 14 * sizeof(void (*)()), "name every slot here");
    return kernels{{sub, up, average, paeth},
                   {c_sub, c_up, c_average, c_paeth},
                   sum_abs,
                   crc32,
                   adler32,
                   widen,
                   reduce_16_row,
                   settle_vectors};
}

constexpr kernels plain_kernels =
    plain_table(unfilter_sub_plain, unfilter_up_plain, unfilter_average_plain, unfilter_paeth_plain,
                candidate_sub_plain, candidate_up_plain, candidate_average_plain,
                candidate_paeth_plain, sum_abs_plain, crc32_plain, adler32_plain, widen_plain,
                reduce_16_row_plain, settle_vectors_plain);

#if defined(__x86_64__)
// Each level starts from the one below and replaces what it does better.
constexpr kernels sse2_table() {
    kernels k = plain_kernels;
    k.unfilter[0] = unfilter_sub_sse2;
    k.unfilter[1] = unfilter_up_sse2;
    k.unfilter[2] = unfilter_average_sse2;
    k.unfilter[3] = unfilter_paeth_sse2;
    k.candidate[0] = candidate_sub_sse2;
    k.candidate[1] = candidate_up_sse2;
    k.candidate[2] = candidate_average_sse2;
    k.candidate[3] = candidate_paeth_sse2;
    k.sum_abs = sum_abs_sse2;
    k.adler32 = adler32_sse2;
    k.widen = widen_sse2;
    k.reduce_16_row = reduce_16_row;
    return k;
}

constexpr kernels sse41_table() {
    kernels k = sse2_table();
    k.unfilter[0] = unfilter_sub_sse41;
    k.unfilter[1] = unfilter_up_sse41;
    k.unfilter[2] = unfilter_average_sse41;
    k.unfilter[3] = unfilter_paeth_sse41;
    k.crc32 = crc32_clmul;
    return k;
}

constexpr kernels avx2_table() {
    kernels k = sse41_table();
    k.unfilter[0] = unfilter_sub_avx2;
    k.unfilter[1] = unfilter_up_avx2;
    k.unfilter[2] = unfilter_average_avx2;
    k.unfilter[3] = unfilter_paeth_avx2;
    k.settle_vectors = settle_vectors_avx;
    return k;
}

constexpr kernels level_kernels[] = {plain_kernels, sse2_table(), sse41_table(), avx2_table()};
#endif

}  // namespace

void settle_vectors_plain() {}

#if defined(__x86_64__)
__attribute__((target("avx"))) void settle_vectors_avx() {
    _mm256_zeroupper();
}
#else
void settle_vectors_avx() {}
#endif

isa detect_isa() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul")) return isa::avx2;
    if (__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("pclmul")) return isa::sse41;
    return isa::sse2;  // part of x86-64
#else
    return isa::plain;
#endif
}

void fill_kernels(kernels *k, isa level) {
#if defined(__x86_64__)
    *k = level_kernels[static_cast<int>(level)];
#else
    (void)level;
    *k = plain_kernels;
#endif
}

void select_kernels(dalk_struct *ctx) {
    fill_kernels(&ctx->kernels, detect_isa());
}

}  // namespace dalk
