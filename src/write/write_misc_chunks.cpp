// The remaining ancillary chunks: oFFs, pCAL, sCAL, pHYs, tIME.
#include <cstdio>

#include "write/write.hpp"

namespace dalk {

void write_oFFs(dalk_struct *ctx, int32_t x_offset, int32_t y_offset, int unit_type) {
    if (unit_type > 1) dalk_warning(ctx, "Unrecognized unit type for oFFs chunk");
    uint8_t buf[9];
    write_be_uint32(buf, static_cast<uint32_t>(x_offset));
    write_be_uint32(buf + 4, static_cast<uint32_t>(y_offset));
    buf[8] = static_cast<uint8_t>(unit_type);
    dalk_write_chunk(ctx, dalk_oFFs, buf, 9);
}

void write_pCAL(dalk_struct *ctx, const char *purpose, int32_t x0, int32_t x1, int type,
                int nparams, const char *units, char *const *params) {
    if (type > 3) dalk_warning(ctx, "Unrecognized equation type for pCAL chunk");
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
    if (unit_type > 1) dalk_warning(ctx, "Unrecognized unit type for pHYs chunk");
    uint8_t buf[9];
    write_be_uint32(buf, x_pixels_per_unit);
    write_be_uint32(buf + 4, y_pixels_per_unit);
    buf[8] = static_cast<uint8_t>(unit_type);
    dalk_write_chunk(ctx, dalk_pHYs, buf, 9);
}

void write_tIME(dalk_struct *ctx, const dalk_time_record *mod_time) {
    if (mod_time->month > 12 || mod_time->month < 1 || mod_time->day > 31 || mod_time->day < 1 ||
        mod_time->hour > 23 || mod_time->second > 60) {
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
