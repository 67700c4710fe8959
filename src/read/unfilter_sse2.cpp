// Unfilter kernels for SSE2, part of every x86-64 processor.
#if defined(__x86_64__)
#define DALK_ISA sse2
#define DALK_ISA_LEVEL 1
#define DALK_ISA_TARGET "sse2"
#include "read/unfilter_x86.hpp"
#endif
