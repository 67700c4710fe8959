// Readers of the chunks about physical size and sample calibration: pHYs,
// oFFs, pCAL, sCAL.
#include <charconv>
#include <cstring>

#include "info/info.hpp"
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

// The sCAL number at text, which ends at its NUL: the PNG form only
// (optional sign, digits with at most one decimal point, at least one
// digit, optional exponent), converted the same in every locale. Anything
// else, including a value that does not fit a double, is refused: strtod
// would take leading blanks, hexadecimal, "inf" and "nan", and the locale's
// decimal point.
bool parse_scal_number(const char *text, double *value) {
    // An empty text converts to 0, as strtod has it, which is then refused
    // as a value rather than as a form.
    if (*text == '\0') {
        *value = 0;
        return true;
    }
    if (!is_number_text(text)) return false;
    const char *p = text + std::strlen(text);

    // from_chars takes no leading '+'.
    const char *first = text[0] == '+' ? text + 1 : text;
    double v = 0;
    const auto res = std::from_chars(first, p, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != p) return false;
    *value = v;
    return true;
}

}  // namespace

void read_pHYs(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (length != 9) {
        skip_chunk(ctx, length, "Incorrect pHYs chunk length");
        return;
    }
    uint8_t buf[9];
    read_chunk_data(ctx, buf, 9);
    if (finish_chunk(ctx, 0)) return;
    dalk_set_pHYs(ctx, info, read_be_uint32(buf), read_be_uint32(buf + 4), buf[8]);
}

void read_oFFs(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    if (length != 9) {
        skip_chunk(ctx, length, "Incorrect oFFs chunk length");
        return;
    }
    uint8_t buf[9];
    read_chunk_data(ctx, buf, 9);
    if (finish_chunk(ctx, 0)) return;
    dalk_set_oFFs(ctx, info, read_be_int32(buf), read_be_int32(buf + 4), buf[8]);
}

// An equation type this library does not know may come with any number of
// parameters, none included: such a calibration is stored with an empty
// parameter list rather than dropped for want of a zero-size array.
void read_pCAL(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    uint8_t *data = read_chunk_body(ctx, length, "No memory for pCAL purpose.");
    if (data == nullptr) return;
    char *text = reinterpret_cast<char *>(data);

    const uint32_t p = static_cast<uint32_t>(std::strlen(text));
    if (p + 12 >= length) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "Invalid pCAL data");
        return;
    }
    const int32_t x0 = read_be_int32(data + p + 1);
    const int32_t x1 = read_be_int32(data + p + 5);
    const int type = data[p + 9];
    const int nparams = data[p + 10];
    const char *units = text + p + 11;

    static constexpr int expected_params[4] = {2, 3, 3, 4};
    if (type <= 3 && nparams != expected_params[type]) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "Invalid pCAL parameters for equation type");
        return;
    }
    if (type > 3) dalk_warning(ctx, "Unrecognized equation type for pCAL chunk");

    const char *none[1] = {nullptr};
    const char **params = none;
    if (nparams > 0) {
        params = static_cast<const char **>(
            malloc_array_warn(ctx, static_cast<uint32_t>(nparams), sizeof(char *)));
        if (params == nullptr) {
            release_chunk_blocks(ctx);
            dalk_warning(ctx, "No memory for pCAL params.");
            return;
        }
        ctx->stream.chunk_work = params;
    }

    // Each parameter starts one byte past the NUL that ends the string
    // before it; the added terminator at offset `length` stops every scan.
    const char *end = text + length;
    const char *s = units;
    for (int i = 0; i < nparams; ++i) {
        s += std::strlen(s) + 1;
        if (s > end) {
            release_chunk_blocks(ctx);
            dalk_warning(ctx, "Invalid pCAL data");
            return;
        }
        params[i] = s;
    }

    dalk_set_pCAL(ctx, info, text, x0, x1, type, nparams, units, params);
    release_chunk_blocks(ctx);
}

void read_sCAL(dalk_struct *ctx, dalk_info *info, uint32_t length) {
    uint8_t *data = read_chunk_body(ctx, length, "Out of memory while processing sCAL chunk");
    if (data == nullptr) return;
    if (length == 0) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "Invalid sCAL data");
        return;
    }

    const char *text = reinterpret_cast<char *>(data);
    const int unit = data[0];
    const char *width_text = text + 1;
    double width = 0;
    if (!parse_scal_number(width_text, &width)) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "malformed width string in sCAL chunk");
        return;
    }
    const char *height_text = width_text + std::strlen(width_text) + 1;
    if (height_text > text + length) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "Invalid sCAL data");
        return;
    }
    double height = 0;
    if (!parse_scal_number(height_text, &height)) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "malformed height string in sCAL chunk");
        return;
    }
    if (width <= 0 || height <= 0) {
        release_chunk_blocks(ctx);
        dalk_warning(ctx, "Invalid sCAL data");
        return;
    }
    dalk_set_sCAL(ctx, info, unit, width, height);
    release_chunk_blocks(ctx);
}

}  // namespace dalk
