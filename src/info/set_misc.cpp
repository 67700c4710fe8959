// Setters for the remaining ancillary data: pHYs, oFFs, sCAL, pCAL, tIME,
// sPLT, unknown chunks, validity bits and the attached image rows.
#include <climits>

#include "info/info.hpp"

using namespace dalk;

namespace dalk {

bool is_number_text(const char *p) {
    if (p == nullptr) return false;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return *p == '\0';
}

}  // namespace dalk

namespace {

// A copy of a NUL-terminated string through dalk_malloc_warn, or null.
char *copy_string_warn(dalk_struct *ctx, const char *s) {
    const size_t len = std::strlen(s);
    if (len >= UINT32_MAX) return nullptr;
    auto *copy = static_cast<char *>(dalk_malloc_warn(ctx, static_cast<uint32_t>(len + 1)));
    if (copy != nullptr) std::memcpy(copy, s, len + 1);
    return copy;
}

// The same through dalk_malloc: a shortage is "Out of Memory!".
char *copy_string(dalk_struct *ctx, const char *s) {
    const size_t len = std::strlen(s);
    auto *copy = static_cast<char *>(
        len >= UINT32_MAX ? malloc_array(ctx, UINT32_MAX, 1, 1)  // reports the overflow
                          : dalk_malloc(ctx, static_cast<uint32_t>(len + 1)));
    if (copy != nullptr) std::memcpy(copy, s, len + 1);
    return copy;
}

// The sPLT and unknown-chunk arrays grow geometrically, so that a file of
// thousands of tiny chunks costs linear time rather than a copy of the
// whole array per chunk. The record keeps only a count, so the number of
// slots allocated is a function of it: the count rounded up to a power of
// two, at least 8. Only the two setters below allocate these arrays (the
// record's release frees them and zeroes the count), so the rule holds for
// every array they find.
uint32_t record_slots(uint32_t count) {
    if (count == 0) return 0;
    uint32_t slots = 8;
    while (slots < count && slots <= UINT32_MAX / 2) slots *= 2;
    return slots < count ? count : slots;
}

// Room for `num` more records after `count` in *array (elements of `size`
// bytes), moving them to a larger block when the slots are used up; false
// when the size does not fit or memory runs out (nothing changes then).
bool reserve_records(dalk_struct *ctx, void **array, int32_t count, int num, uint32_t size) {
    if (count < 0 || count > INT32_MAX - num) return false;
    const auto have = static_cast<uint32_t>(count);
    const uint32_t need = have + static_cast<uint32_t>(num);
    if (*array != nullptr && need <= record_slots(have)) return true;
    void *grown = malloc_array_warn(ctx, record_slots(need), size);
    if (grown == nullptr) return false;
    if (*array != nullptr && have > 0) std::memcpy(grown, *array, size_t{have} * size);
    dalk_free(ctx, *array);
    *array = grown;
    return true;
}

// Releases a pCAL left half-built by a memory shortage. The pieces are
// neither valid nor owned yet, so nothing else would ever free them.
void drop_partial_pcal(dalk_struct *ctx, dalk_info *info, int copied_params) {
    dalk_free(ctx, info->pcal_purpose);
    dalk_free(ctx, info->pcal_units);
    info->pcal_purpose = nullptr;
    info->pcal_units = nullptr;
    if (info->pcal_params != nullptr) {
        for (int i = 0; i < copied_params; ++i) dalk_free(ctx, info->pcal_params[i]);
        dalk_free(ctx, info->pcal_params);
        info->pcal_params = nullptr;
    }
    info->pcal_param_count = 0;
}

}  // namespace

extern "C" {

void dalk_set_oFFs(dalk_struct *ctx, dalk_info *info, int32_t offset_x, int32_t offset_y,
                   int unit_type) {
    if (ctx == nullptr || info == nullptr) return;
    info->x_offset = offset_x;
    info->y_offset = offset_y;
    info->offset_unit = static_cast<uint8_t>(unit_type);
    info->valid_bits |= DALK_VALID_oFFs;
}

void dalk_set_pHYs(dalk_struct *ctx, dalk_info *info, uint32_t res_x, uint32_t res_y,
                   int unit_type) {
    if (ctx == nullptr || info == nullptr) return;
    info->x_pixels_per_unit = res_x;
    info->y_pixels_per_unit = res_y;
    info->phys_unit = static_cast<uint8_t>(unit_type);
    info->valid_bits |= DALK_VALID_pHYs;
}

void dalk_set_sCAL(dalk_struct *ctx, dalk_info *info, int unit, double width, double height) {
    if (ctx == nullptr || info == nullptr) return;
    info->scal_unit = static_cast<uint8_t>(unit);
    info->scal_width = width;
    info->scal_height = height;
    info->valid_bits |= DALK_VALID_sCAL;
}

// The parameter count is kept in a byte, so counts outside 0..255 would
// free a different number of strings than were copied; they are refused,
// as are missing strings, before the old calibration is touched.
void dalk_set_pCAL(dalk_struct *ctx, dalk_info *info, const char *purpose, int32_t X0, int32_t X1,
                   int type, int nparams, const char *units, const char *const *params) {
    if (ctx == nullptr || info == nullptr || purpose == nullptr || units == nullptr) return;
    if (nparams < 0 || nparams > 255) {
        dalk_warning(ctx, "Invalid pCAL parameter count, pCAL ignored");
        return;
    }
    if (nparams > 0 && params == nullptr) return;
    for (int i = 0; i < nparams; ++i)
        if (params[i] == nullptr) return;

    // The old calibration is released if the record owns it; either way it
    // is no longer valid, so a shortage below cannot leave the bit set on
    // pointers that are gone.
    dalk_free_data(ctx, info, DALK_OWN_PCAL, 0);
    info->valid_bits &= ~DALK_VALID_pCAL;
    info->pcal_purpose = nullptr;
    info->pcal_units = nullptr;
    info->pcal_params = nullptr;

    info->pcal_purpose = copy_string_warn(ctx, purpose);
    if (info->pcal_purpose == nullptr) {
        dalk_warning(ctx, "Insufficient memory for pCAL purpose.");
        return;
    }
    info->pcal_x0 = X0;
    info->pcal_x1 = X1;
    info->pcal_type = static_cast<uint8_t>(type);
    info->pcal_param_count = static_cast<uint8_t>(nparams);

    info->pcal_units = copy_string_warn(ctx, units);
    if (info->pcal_units == nullptr) {
        drop_partial_pcal(ctx, info, 0);
        dalk_warning(ctx, "Insufficient memory for pCAL units.");
        return;
    }

    info->pcal_params = static_cast<char **>(
        dalk_malloc_warn(ctx, static_cast<uint32_t>((nparams + 1) * sizeof(char *))));
    if (info->pcal_params == nullptr) {
        drop_partial_pcal(ctx, info, 0);
        dalk_warning(ctx, "Insufficient memory for pCAL params.");
        return;
    }
    std::memset(info->pcal_params, 0, (nparams + 1) * sizeof(char *));

    for (int i = 0; i < nparams; ++i) {
        info->pcal_params[i] = copy_string_warn(ctx, params[i]);
        if (info->pcal_params[i] == nullptr) {
            drop_partial_pcal(ctx, info, i);
            dalk_warning(ctx, "Insufficient memory for pCAL parameter.");
            return;
        }
    }

    info->valid_bits |= DALK_VALID_pCAL;
    info->owned_mask |= DALK_OWN_PCAL;
}

void dalk_set_tIME(dalk_struct *ctx, dalk_info *info, const dalk_time_record *mod_time) {
    if (ctx == nullptr || info == nullptr || mod_time == nullptr) return;
    if (ctx->mode & DALK_MODE_WROTE_tIME) return;
    info->mod_time = *mod_time;
    info->valid_bits |= DALK_VALID_tIME;
}

void dalk_set_sPLT(dalk_struct *ctx, dalk_info *info, const dalk_splt_palette *entries, int num) {
    if (ctx == nullptr || info == nullptr || entries == nullptr || num <= 0) return;

    void *slots = info->splt_palettes;
    if (!reserve_records(ctx, &slots, info->splt_count, num, sizeof(dalk_splt_palette))) {
        dalk_warning(ctx, "No memory for sPLT palettes.");
        return;
    }
    auto *array = static_cast<dalk_splt_palette *>(slots);
    std::memset(array + info->splt_count, 0, num * sizeof(dalk_splt_palette));

    // The array is attached and each palette counted before its copies are
    // made, so that an "Out of Memory!" part-way leaves every block owned
    // by the record.
    info->splt_palettes = array;
    info->owned_mask |= DALK_OWN_SPLT;
    for (int i = 0; i < num; ++i) {
        const dalk_splt_palette &src = entries[i];
        dalk_splt_palette &dst = array[info->splt_count++];
        dst.depth = src.depth;
        dst.name = copy_string(ctx, src.name != nullptr ? src.name : "");
        // A negative or missing entry list is stored as no entries.
        if (src.entry_count > 0 && src.entries != nullptr) {
            dst.entries = static_cast<dalk_splt_entry *>(
                malloc_array(ctx, static_cast<uint32_t>(src.entry_count), sizeof(dalk_splt_entry)));
            if (dst.entries != nullptr) {
                std::memcpy(dst.entries, src.entries, src.entry_count * sizeof(dalk_splt_entry));
                dst.entry_count = src.entry_count;
            }
        }
    }
    info->valid_bits |= DALK_VALID_sPLT;
}

void dalk_set_unknown_chunks(dalk_struct *ctx, dalk_info *info, const dalk_unknown_chunk *unknowns,
                             int num) {
    if (ctx == nullptr || info == nullptr || unknowns == nullptr || num <= 0) return;

    void *slots = info->unknown_chunks;
    if (!reserve_records(ctx, &slots, info->unknown_count, num, sizeof(dalk_unknown_chunk))) {
        dalk_warning(ctx, "Out of memory while processing unknown chunk.");
        return;
    }
    auto *array = static_cast<dalk_unknown_chunk *>(slots);
    std::memset(array + info->unknown_count, 0, num * sizeof(dalk_unknown_chunk));

    // Attached before the copies, as for sPLT: the warning below may leave
    // through a caller's handler.
    info->unknown_chunks = array;
    info->owned_mask |= DALK_OWN_UNKNOWN;
    for (int i = 0; i < num; ++i) {
        const dalk_unknown_chunk &src = unknowns[i];
        dalk_unknown_chunk &dst = array[info->unknown_count++];
        // At most the four letters; a shorter name ends at its NUL.
        for (int k = 0; k < 4 && src.name[k] != 0; ++k) dst.name[k] = src.name[k];
        dst.location = static_cast<uint8_t>(ctx->mode);
        // An empty chunk is stored as such: there is nothing to allocate, and
        // reporting a memory shortage for it would be false.
        if (src.size == 0) continue;
        uint8_t *data =
            src.data != nullptr ? static_cast<uint8_t *>(dalk_malloc_warn(ctx, src.size)) : nullptr;
        if (data == nullptr) {
            dalk_warning(ctx, "Out of memory processing unknown chunk.");
            continue;
        }
        std::memcpy(data, src.data, src.size);
        dst.data = data;
        dst.size = src.size;
    }
}

void dalk_set_unknown_chunk_location(dalk_struct *ctx, dalk_info *info, int chunk, int location) {
    if (ctx == nullptr || info == nullptr || info->unknown_chunks == nullptr) return;
    if (chunk < 0 || chunk >= info->unknown_count) return;
    info->unknown_chunks[chunk].location = static_cast<uint8_t>(location);
}

void dalk_set_invalid(dalk_struct *ctx, dalk_info *info, int mask) {
    if (ctx == nullptr || info == nullptr) return;
    info->valid_bits &= ~static_cast<uint32_t>(mask);
}

void dalk_set_rows(dalk_struct *ctx, dalk_info *info, uint8_t **row_pointers) {
    if (ctx == nullptr || info == nullptr) return;
    // From a callback of dalk_read_dalk or dalk_write_dalk, the rows it is
    // reading into or writing from stay.
    if (ctx->calls.rows_in_use == info && row_pointers != info->row_pointers) {
        dalk_warning(ctx, "Rows in use by the whole-image call, not replaced");
        return;
    }
    if (info->row_pointers != nullptr && info->row_pointers != row_pointers)
        dalk_free_data(ctx, info, DALK_OWN_ROWS, 0);
    info->row_pointers = row_pointers;
    if (row_pointers != nullptr)
        info->valid_bits |= DALK_VALID_ROWS;
    else
        info->valid_bits &= ~DALK_VALID_ROWS;
}

}  // extern "C"
