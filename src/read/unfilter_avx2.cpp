// Unfilter kernels for AVX2 processors: the same source in VEX encoding,
// whose three-operand forms drop the register copies of the SSE code.
#if defined(__x86_64__)
#define DALK_ISA avx2
#define DALK_ISA_LEVEL 4
#define DALK_ISA_TARGET "avx2"
#include "read/unfilter_x86.hpp"
#endif
