// Writer internals shared between the write driver, the chunk writers, row
// filtering and the write transformations.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- write driver and chunk writers add their declarations here ----

// ---- row filtering, interlacing and write transformations add theirs here ----

}  // namespace dalk
