// The remaining ancillary chunks: oFFs, pCAL, sCAL, pHYs, tIME.
//
// Values outside the ranges the format gives a chunk are refused here, with
// a warning and without the chunk, rather than by the setters: the readers
// store what a file holds through the same setters, and a caller may want
// to see a damaged file's values as they were.
#include <cmath>
#include <cstdio>

#include "info/info.hpp"
#include "write/write.hpp"

namespace dalk {

namespace {

// A 4-byte signed integer of the format: -(2^31 - 1) to 2^31 - 1.
bool fits_signed(int32_t v) {
    return v != INT32_MIN;
}

// A 4-byte unsigned integer of the format: at most 2^31 - 1.
bool fits_unsigned(uint32_t v) {
    return v <= 0x7fffffffu;
}

}  // namespace

void write_oFFs(dalk_struct *ctx, int32_t x_offset, int32_t y_offset, int unit_type) {
    if (unit_type < 0 || unit_type > 1) {
        dalk_warning(ctx, "Unrecognized unit type for oFFs chunk");
        return;
    }
    if (!fits_signed(x_offset) || !fits_signed(y_offset)) {
        dalk_warning(ctx, "Invalid oFFs offset specified");
        return;
    }
    uint8_t buf[9];
    write_be_uint32(buf, static_cast<uint32_t>(x_offset));
    write_be_uint32(buf + 4, static_cast<uint32_t>(y_offset));
    buf[8] = static_cast<uint8_t>(unit_type);
    dalk_write_chunk(ctx, dalk_oFFs, buf, 9);
}

void write_pCAL(dalk_struct *ctx, const char *purpose, int32_t x0, int32_t x1, int type,
                int nparams, const char *units, char *const *params) {
    // Only the four equation types of the format have a meaning, each with
    // its own number of parameters.
    if (type < 0 || type > 3) {
        dalk_warning(ctx, "Unrecognized equation type for pCAL chunk");
        return;
    }
    // The parameter count travels in one byte and every parameter named by
    // it must exist; anything else would declare bytes that never follow.
    if (nparams < 0 || nparams > 255 || (nparams > 0 && params == nullptr)) {
        dalk_warning(ctx, "Invalid number of pCAL parameters");
        return;
    }
    if (units == nullptr) units = "";

    // A purpose rejected by the keyword cleaner leaves nothing to write
    // while its terminator would still be counted: the chunk is skipped.
    char key[keyword_buffer_size];
    const uint32_t key_len = clean_keyword_copy(ctx, purpose, key);
    if (key_len == 0) {
        dalk_warning(ctx, "Empty keyword in pCAL chunk");
        return;
    }
    // Then what the equation needs: its own number of parameters, each a
    // number in text form, and a range in the format's signed integers.
    static constexpr int expected_params[4] = {2, 3, 3, 4};
    if (nparams != expected_params[type]) {
        dalk_warning(ctx, "Invalid pCAL parameters for equation type");
        return;
    }
    for (int i = 0; i < nparams; ++i) {
        if (!is_number_text(params[i])) {
            dalk_warning(ctx, "Invalid pCAL parameter specified");
            return;
        }
    }
    if (!fits_signed(x0) || !fits_signed(x1)) {
        dalk_warning(ctx, "Invalid pCAL range specified");
        return;
    }

    // Every length is summed in 64 bits; a chunk past 31 bits is refused
    // rather than cut short. The lengths are measured again while writing
    // instead of being kept in an allocation, so nothing is left pending if
    // the caller's write callback fails inside the chunk.
    const size_t units_len = std::strlen(units);
    uint64_t total = uint64_t{key_len} + 1 + 10 + units_len + (nparams > 0 ? 1 : 0);
    for (int i = 0; i < nparams && total <= max_chunk_length; ++i)
        total += (params[i] == nullptr ? 0 : std::strlen(params[i])) + (i == nparams - 1 ? 0 : 1);
    if (total > max_chunk_length) {
        dalk_warning(ctx, "pCAL chunk too large to write");
        return;
    }

    uint8_t buf[10];
    write_be_uint32(buf, static_cast<uint32_t>(x0));
    write_be_uint32(buf + 4, static_cast<uint32_t>(x1));
    buf[8] = static_cast<uint8_t>(type);
    buf[9] = static_cast<uint8_t>(nparams);

    dalk_write_chunk_start(ctx, dalk_pCAL, static_cast<uint32_t>(total));
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(key), key_len + 1);
    dalk_write_chunk_data(ctx, buf, 10);
    static constexpr uint8_t zero[1] = {0};
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(units),
                          static_cast<uint32_t>(units_len));
    if (nparams > 0) dalk_write_chunk_data(ctx, zero, 1);
    for (int i = 0; i < nparams; ++i) {
        const size_t n = params[i] == nullptr ? 0 : std::strlen(params[i]);
        dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(params[i]),
                              static_cast<uint32_t>(n));
        if (i != nparams - 1) dalk_write_chunk_data(ctx, zero, 1);
    }
    dalk_write_chunk_end(ctx);
}

void write_sCAL(dalk_struct *ctx, int unit, double width, double height) {
    if (unit != 1 && unit != 2) {
        dalk_warning(ctx, "Unrecognized unit type for sCAL chunk");
        return;
    }
    if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0)) {
        dalk_warning(ctx, "Invalid sCAL width or height specified");
        return;
    }
    char wbuf[32];
    char hbuf[32];
    const int wlen = std::snprintf(wbuf, sizeof wbuf, "%12.12e", width);
    const int hlen = std::snprintf(hbuf, sizeof hbuf, "%12.12e", height);
    const uint8_t u[1] = {static_cast<uint8_t>(unit)};
    const auto total = static_cast<uint32_t>(1 + wlen + 1 + hlen);
    dalk_write_chunk_start(ctx, dalk_sCAL, total);
    dalk_write_chunk_data(ctx, u, 1);
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(wbuf),
                          static_cast<uint32_t>(wlen) + 1);
    dalk_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(hbuf),
                          static_cast<uint32_t>(hlen));
    dalk_write_chunk_end(ctx);
}

void write_pHYs(dalk_struct *ctx, uint32_t x_pixels_per_unit, uint32_t y_pixels_per_unit,
                int unit_type) {
    if (unit_type < 0 || unit_type > 1) {
        dalk_warning(ctx, "Unrecognized unit type for pHYs chunk");
        return;
    }
    if (!fits_unsigned(x_pixels_per_unit) || !fits_unsigned(y_pixels_per_unit)) {
        dalk_warning(ctx, "Invalid pHYs pixels per unit specified");
        return;
    }
    uint8_t buf[9];
    write_be_uint32(buf, x_pixels_per_unit);
    write_be_uint32(buf + 4, y_pixels_per_unit);
    buf[8] = static_cast<uint8_t>(unit_type);
    dalk_write_chunk(ctx, dalk_pHYs, buf, 9);
}

void write_tIME(dalk_struct *ctx, const dalk_time_record *mod_time) {
    if (mod_time->month > 12 || mod_time->month < 1 || mod_time->day > 31 || mod_time->day < 1 ||
        mod_time->hour > 23 || mod_time->minute > 59 || mod_time->second > 60) {
        dalk_warning(ctx, "Invalid time specified for tIME chunk");
        return;
    }
    uint8_t buf[7];
    write_be_uint16(buf, mod_time->year);
    buf[2] = mod_time->month;
    buf[3] = mod_time->day;
    buf[4] = mod_time->hour;
    buf[5] = mod_time->minute;
    buf[6] = mod_time->second;
    dalk_write_chunk(ctx, dalk_tIME, buf, 7);
}

}  // namespace dalk
