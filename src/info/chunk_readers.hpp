// Readers of the individual chunk types. Each is called with the chunk's
// data length after its header (length, type) was read, reads the data
// through read_chunk_data, stores what it finds through the setters and ends
// with finish_chunk. Used by the sequential and the push reader alike.
//
// Owner: the chunk readers.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- declarations are added here by the chunk readers ----

}  // namespace dalk
