// Unfilter kernels for SSSE3: the SSE2 source with the one-instruction
// 16-bit absolute value of Paeth.
#if defined(__x86_64__)
#define DALK_ISA ssse3
#define DALK_ISA_LEVEL 2
#define DALK_ISA_TARGET "ssse3"
#include "read/unfilter_x86.hpp"
#endif
