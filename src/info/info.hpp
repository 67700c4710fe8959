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

// A number in the text form sCAL and pCAL use: optional sign, digits with
// at most one decimal point (at least one digit), optional exponent. The
// reader and the writer hold text to the same grammar.
bool is_number_text(const char *p);

// For the getters: whether the record holds the kind of data `bit` marks,
// and an output pointer the caller may leave null.
inline bool has_valid(const dalk_struct *ctx, const dalk_info *info, uint32_t bit) {
    return ctx != nullptr && info != nullptr && (info->valid_bits & bit) != 0;
}
template <typename T>
void put_out(T *out, T value) {
    if (out != nullptr) *out = value;
}

}  // namespace dalk
