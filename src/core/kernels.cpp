// Run-time choice of the hot-loop kernels. The choice is stored in the
// context rather than in globals, so contexts stay independent.
#include "core/internal.hpp"

namespace dalk {

void select_kernels(dalk_struct *ctx) {
    select_unfilter_kernels(&ctx->kernels);
    select_filter_kernels(&ctx->kernels);
    select_crc32_kernel(&ctx->kernels);
}

}  // namespace dalk
