// Information record internals: wiping a record, helpers shared by the
// setters, getters and chunk readers.
//
// Owner: the information record.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- declarations are added here by the information record ----

}  // namespace dalk
