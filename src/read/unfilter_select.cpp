// Run-time choice of the unfilter kernels for a context.
#include "read/read.hpp"

namespace dalk {

void select_unfilter_kernels(kernels *k) {
#if defined(__x86_64__)
    // SSE2 is part of x86-64; SSSE3 is asked of the processor.
    k->unfilter_sub = unfilter_sub_sse2;
    k->unfilter_up = unfilter_up_sse2;
    k->unfilter_average = unfilter_average_sse2;
    k->unfilter_paeth = unfilter_paeth_sse2;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) k->unfilter_paeth = unfilter_paeth_ssse3;
#else
    k->unfilter_sub = unfilter_sub_plain;
    k->unfilter_up = unfilter_up_plain;
    k->unfilter_average = unfilter_average_plain;
    k->unfilter_paeth = unfilter_paeth_plain;
#endif
}

}  // namespace dalk
