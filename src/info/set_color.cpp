// Setters for the colour-space chunks: gAMA, cHRM, sRGB and iCCP.
#include <cmath>

#include "info/info.hpp"

using namespace dalk;

namespace {

// Largest value whose fixed-point form (x 100000) fits 31 bits.
constexpr double max_fixed_value = 21474.83;

// trunc(value x 100000 + 0.5). Callers have already brought the value into
// range; the bounds here only keep a stray value from an undefined
// conversion.
int32_t to_fixed(double value) {
    // Adding one half before the cast rounds a non-negative value to the nearest step: 0.45455
    // becomes 45455.5 and is cut to 45455.
    const double scaled = value * 100000.0 + 0.5;
    if (!(scaled > -2147483648.0)) return INT32_MIN;  // also NaN
    // The largest value the setters let through, 21474.83, scales to about 2147483000.5 and stays
    // below this bound.
    if (scaled >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(scaled);
}

// The division runs in double and narrows once at the end. A float holds about 24 significant
// bits, so for large values it is only the nearest match and the integer stays the exact form.
float from_fixed(int32_t value) {
    return static_cast<float>(value / 100000.0);
}

}  // namespace

extern "C" {

void dalk_set_gAMA(dalk_struct *ctx, dalk_info *info, double gamma) {
    if (ctx == nullptr || info == nullptr) return;
    // NaN compares false here and falls through to the test below, while positive infinity is
    // clamped like any other large value.
    if (gamma > max_fixed_value) {
        dalk_warning(ctx, "Limiting gamma to 21474.83");
        gamma = max_fixed_value;
    }
    // NaN has no meaning as a gamma; it is stored as 0 and reported as such.
    if (std::isnan(gamma)) gamma = 0.0;
    info->gamma = static_cast<float>(gamma);
    // Computed from the double, not from the float just stored. At the limit the float is about
    // 21474.83008, which would give 2147483008 instead of 2147483000.
    info->gamma_fixed = to_fixed(gamma);
    info->valid_bits |= DALK_VALID_gAMA;
    // The warning comes after the record is complete, because a caller's warning handler may not
    // return.
    if (gamma == 0.0) dalk_warning(ctx, "Setting gamma=0");
}

void dalk_set_gAMA_fixed(dalk_struct *ctx, dalk_info *info, int32_t gamma) {
    if (ctx == nullptr || info == nullptr) return;
    // Only the lower end needs a check, as every non-negative int32_t is a valid fixed-point
    // value. A negative gamma is still stored, as zero, so it also raises the second warning at
    // the end.
    if (gamma < 0) {
        dalk_warning(ctx, "Setting negative gamma to zero");
        gamma = 0;
    }
    info->gamma_fixed = gamma;
    info->gamma = from_fixed(gamma);
    info->valid_bits |= DALK_VALID_gAMA;
    if (gamma == 0) dalk_warning(ctx, "Setting gamma=0");
}

namespace {

// Both forms of the eight values (white point, red, green, blue; x then y),
// kept in step.
void store_chromaticities(dalk_info *info, const float f[8], const int32_t q[8]) {
    // Both pointer tables must follow the order of f and q, since one index serves all four: index
    // 3 is red y everywhere.
    float *const fd[8] = {&info->white_x, &info->white_y, &info->red_x,  &info->red_y,
                          &info->green_x, &info->green_y, &info->blue_x, &info->blue_y};
    int32_t *const qd[8] = {&info->white_x_fixed, &info->white_y_fixed, &info->red_x_fixed,
                            &info->red_y_fixed,   &info->green_x_fixed, &info->green_y_fixed,
                            &info->blue_x_fixed,  &info->blue_y_fixed};
    // Nothing is checked here; callers must have validated all eight values first.
    for (int i = 0; i < 8; ++i) {
        *fd[i] = f[i];
        *qd[i] = q[i];
    }
    info->valid_bits |= DALK_VALID_cHRM;
}

}  // namespace

void dalk_set_cHRM(dalk_struct *ctx, dalk_info *info, double white_x, double white_y, double red_x,
                   double red_y, double green_x, double green_y, double blue_x, double blue_y) {
    if (ctx == nullptr || info == nullptr) return;
    const double v[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    // All eight values are checked before any is stored, so one bad value leaves the previous set
    // and its validity bit as they were.
    for (double x : v) {
        if (x < 0) {
            dalk_warning(ctx, "Ignoring attempt to set negative chromaticity value");
            return;
        }
    }
    for (double x : v) {
        if (!(x <= max_fixed_value)) {  // NaN is refused here too
            dalk_warning(ctx, "Ignoring attempt to set chromaticity value exceeding 21474.83");
            return;
        }
    }
    float fv[8];
    int32_t qv[8];
    for (int i = 0; i < 8; ++i) {
        fv[i] = static_cast<float>(v[i]);
        qv[i] = to_fixed(v[i]);
    }
    store_chromaticities(info, fv, qv);
}

void dalk_set_cHRM_fixed(dalk_struct *ctx, dalk_info *info, int32_t white_x, int32_t white_y,
                         int32_t red_x, int32_t red_y, int32_t green_x, int32_t green_y,
                         int32_t blue_x, int32_t blue_y) {
    if (ctx == nullptr || info == nullptr) return;
    const int32_t v[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    for (int32_t x : v) {
        if (x < 0) {
            dalk_warning(ctx, "Ignoring attempt to set negative chromaticity value");
            return;
        }
    }
    float fv[8];
    // The caller's integers are stored unchanged and only the floats are derived, so 31270 stays
    // exact beside 0.3127f.
    for (int i = 0; i < 8; ++i) fv[i] = from_fixed(v[i]);
    store_chromaticities(info, fv, v);
}

void dalk_set_sRGB(dalk_struct *ctx, dalk_info *info, int intent) {
    if (ctx == nullptr || info == nullptr) return;
    info->srgb_intent = static_cast<uint8_t>(intent);
    // Gamma and chromaticities are not touched here; dalk_set_sRGB_gAMA_and_cHRM fills those in as
    // well.
    info->valid_bits |= DALK_VALID_sRGB;
}

void dalk_set_sRGB_gAMA_and_cHRM(dalk_struct *ctx, dalk_info *info, int intent) {
    if (ctx == nullptr || info == nullptr) return;
    dalk_set_sRGB(ctx, info, intent);

    // Each integer is its float counterpart times 100000, so a change to one form needs the same
    // change to the other.
    info->gamma_fixed = 45455;
    info->gamma = 0.45455f;
    info->valid_bits |= DALK_VALID_gAMA;

    info->white_x_fixed = 31270;
    info->white_y_fixed = 32900;
    info->red_x_fixed = 64000;
    info->red_y_fixed = 33000;
    info->green_x_fixed = 30000;
    info->green_y_fixed = 60000;
    info->blue_x_fixed = 15000;
    info->blue_y_fixed = 6000;
    // Widening these floats to double in the call below brings in an error far smaller than the
    // half that to_fixed adds, so 0.3127f still yields 31270.
    info->white_x = 0.3127f;
    info->white_y = 0.329f;
    info->red_x = 0.64f;
    info->red_y = 0.33f;
    info->green_x = 0.3f;
    info->green_y = 0.6f;
    info->blue_x = 0.15f;
    info->blue_y = 0.06f;
    info->valid_bits |= DALK_VALID_cHRM;

    // Recomputing from the single-precision values gives the same integers.
    dalk_set_cHRM(ctx, info, info->white_x, info->white_y, info->red_x, info->red_y, info->green_x,
                  info->green_y, info->blue_x, info->blue_y);
}

void dalk_set_iCCP(dalk_struct *ctx, dalk_info *info, const char *name, int compression_type,
                   const uint8_t *profile, uint32_t proflen) {
    if (ctx == nullptr || info == nullptr || name == nullptr || profile == nullptr) return;

    const size_t name_len = std::strlen(name);
    char *new_name = nullptr;
    // The length plus its terminating NUL must fit 32 bits; a length of UINT32_MAX would wrap to a
    // request for 0 bytes. A longer name takes the same path as a memory shortage.
    if (name_len < UINT32_MAX)
        new_name = static_cast<char *>(dalk_malloc_warn(ctx, static_cast<uint32_t>(name_len + 1)));
    if (new_name == nullptr) {
        dalk_warning(ctx, "Insufficient memory to process iCCP chunk.");
        return;
    }
    std::memcpy(new_name, name, name_len + 1);

    // A zero length gets no block either, so an empty profile is refused.
    auto *new_profile = static_cast<uint8_t *>(dalk_malloc_warn(ctx, proflen));
    if (new_profile == nullptr) {
        // The record does not own the name copy yet, so it must be released here, and before a
        // warning that may not return.
        dalk_free(ctx, new_name);
        dalk_warning(ctx, "Insufficient memory to process iCCP profile.");
        return;
    }
    std::memcpy(new_profile, profile, proflen);

    // The old profile goes only once both copies exist, so a shortage keeps it intact. Releasing
    // it after the assignments below would free the new blocks instead.
    dalk_free_data(ctx, info, DALK_OWN_ICCP, 0);
    info->iccp_profile_length = proflen;
    info->iccp_name = new_name;
    info->iccp_profile = new_profile;
    info->iccp_compression = static_cast<uint8_t>(compression_type);
    info->owned_mask |= DALK_OWN_ICCP;
    info->valid_bits |= DALK_VALID_iCCP;
}

}  // extern "C"
