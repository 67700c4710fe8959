// Information record internals: wiping a record, helpers shared by the
// setters, getters and chunk readers.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// Releases all of the record's data, the context's keep list, and zeroes
// the record (used by dalk_destroy_info_struct and the read teardown).
void wipe_info(dalk_struct *ctx, dalk_info *info);

// Appends copies of `count` text records; 0 on success (also for a null
// context or record or a count of 0), 1 when memory ran out. Callers report
// the failure in their own words.
int add_text_records(dalk_struct *ctx, dalk_info *info, const dalk_text_record *texts, int count);

}  // namespace dalk
