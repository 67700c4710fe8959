// Bounds on what one file may make the readers keep, shared by pull and push
// mode: the size of one ancillary chunk (as read or inflated) and the number
// of text, sPLT and unknown chunks stored. A chunk over a bound is dropped
// with a warning and reading goes on; nothing of it is kept.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// Called once a chunk's header is read, before its reader: true when the
// chunk is dropped unread (an ancillary chunk longer than chunk_malloc_max,
// or a text or sPLT chunk once the chunk cache is full). The warning is
// given here; the caller skips the data and checks the CRC.
bool chunk_dropped_by_limits(dalk_struct *ctx, uint32_t length);

// The most bytes an inflated ancillary chunk may reach (prefix included);
// UINT32_MAX when unbounded.
uint32_t inflated_chunk_max(const dalk_struct *ctx);
// The warning for a compressed chunk whose inflated data passed that bound.
void warn_inflated_too_large(dalk_struct *ctx);

// True (after the one warning, the first time) when no further text, sPLT
// or unknown chunk may be stored; chunk_cached after each one stored.
bool chunk_cache_full(dalk_struct *ctx);
void chunk_cached(dalk_struct *ctx);
// The same test without the warning.
bool chunk_cache_has_room(const dalk_struct *ctx);

}  // namespace dalk
