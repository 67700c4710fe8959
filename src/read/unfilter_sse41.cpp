// Unfilter kernels for SSE4.1: the SSE2 source with one-instruction
// selections (Paeth's chain from pixel to pixel is shorter by two steps).
#if defined(__x86_64__)
#define DALK_ISA sse41
#define DALK_ISA_LEVEL 3
#define DALK_ISA_TARGET "sse4.1"
#include "read/unfilter_x86.hpp"
#endif
