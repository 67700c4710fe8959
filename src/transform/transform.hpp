// Read transformations: preparation of tables and the per-row pipeline, and
// the row operations shared with the writer.
//
// Owner: the read transformations.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- declarations are added here by the read transformations ----

}  // namespace dalk
