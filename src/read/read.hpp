// Sequential reader internals shared with the chunk readers, the push reader
// and the transformations: chunk protocol, compressed data, row geometry.
//
// Owner: the sequential reader. Other subsystems only call these.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- declarations are added here by the sequential reader ----

}  // namespace dalk
