// The kernel tables of every instruction-set level this processor runs,
// the plain one first: the SIMD kernels are tested against the plain ones.
#pragma once

#include <vector>

#include "core/kernels.hpp"

namespace dalk_test {

struct KernelLevel {
    const char *name;
    dalk::kernels k;
};

inline std::vector<KernelLevel> kernel_levels() {
    static const char *const names[] = {"plain", "sse2", "sse41", "avx2"};
    std::vector<KernelLevel> levels;
    for (int l = 0; l <= static_cast<int>(dalk::detect_isa()); l++) {
        KernelLevel level{names[l], {}};
        dalk::fill_kernels(&level.k, static_cast<dalk::isa>(l));
        levels.push_back(level);
    }
    return levels;
}

}  // namespace dalk_test
