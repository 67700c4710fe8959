// Getters for the physical values: pHYs, oFFs and sCAL, raw and by unit.
#include "info/info.hpp"

namespace {

// Answers questions about pixel density, image offset and physical scale, with has testing the
// pointers and the validity bit first. The by-unit getters return the stored number only if its
// unit is the one asked for and never convert, so a mismatch gives 0. The raw getters hand out the
// values together with their unit and answer with the validity bit.
bool has(const dalk_struct *ctx, const dalk_info *info, uint32_t bit) {
    return ctx != nullptr && info != nullptr && (info->valid_bits & bit) != 0;
}

// Compared with phys_unit only. The offset unit has its own numbering, in which the same 1 means
// micrometre.
constexpr uint8_t unit_metre = 1;
constexpr uint8_t unit_pixel = 0;
constexpr uint8_t unit_micrometre = 1;

}  // namespace

extern "C" {

// One number can describe both axes only if they agree: 2835 by 2835 gives 2835, while 2835 by
// 2834 gives 0.
uint32_t dalk_get_pixels_per_meter(const dalk_struct *ctx, const dalk_info *info) {
    if (!has(ctx, info, DALK_VALID_pHYs) || info->phys_unit != unit_metre ||
        info->x_pixels_per_unit != info->y_pixels_per_unit)
        return 0;
    return info->x_pixels_per_unit;
}

uint32_t dalk_get_x_pixels_per_meter(const dalk_struct *ctx, const dalk_info *info) {
    if (!has(ctx, info, DALK_VALID_pHYs) || info->phys_unit != unit_metre) return 0;
    return info->x_pixels_per_unit;
}

uint32_t dalk_get_y_pixels_per_meter(const dalk_struct *ctx, const dalk_info *info) {
    if (!has(ctx, info, DALK_VALID_pHYs) || info->phys_unit != unit_metre) return 0;
    return info->y_pixels_per_unit;
}

// Pixel width over pixel height, which is y density over x density: x 2000 and y 1000 give 0.5, a
// pixel half as wide as tall. The unit cancels out and is not checked; an x density of 0 is
// refused to avoid dividing by it.
float dalk_get_pixel_aspect_ratio(const dalk_struct *ctx, const dalk_info *info) {
    if (!has(ctx, info, DALK_VALID_pHYs) || info->x_pixels_per_unit == 0) return 0.0f;
    return static_cast<float>(info->y_pixels_per_unit) /
           static_cast<float>(info->x_pixels_per_unit);
}

// Offsets are signed and 0 is a valid position, so callers needing to tell it from a missing or
// differently measured offset should use dalk_get_oFFs.
int32_t dalk_get_x_offset_pixels(const dalk_struct *ctx, const dalk_info *info) {
    return has(ctx, info, DALK_VALID_oFFs) && info->offset_unit == unit_pixel ? info->x_offset : 0;
}

int32_t dalk_get_y_offset_pixels(const dalk_struct *ctx, const dalk_info *info) {
    return has(ctx, info, DALK_VALID_oFFs) && info->offset_unit == unit_pixel ? info->y_offset : 0;
}

// A stored unit other than 0 or 1 makes both the pixel and the micrometre getters return 0.
int32_t dalk_get_x_offset_microns(const dalk_struct *ctx, const dalk_info *info) {
    return has(ctx, info, DALK_VALID_oFFs) && info->offset_unit == unit_micrometre ? info->x_offset
                                                                                   : 0;
}

int32_t dalk_get_y_offset_microns(const dalk_struct *ctx, const dalk_info *info) {
    return has(ctx, info, DALK_VALID_oFFs) && info->offset_unit == unit_micrometre ? info->y_offset
                                                                                   : 0;
}

uint32_t dalk_get_oFFs(const dalk_struct *ctx, const dalk_info *info, int32_t *offset_x,
                       int32_t *offset_y, int *unit_type) {
    // All three outputs are required, since an offset means nothing without its unit.
    if (!has(ctx, info, DALK_VALID_oFFs) || offset_x == nullptr || offset_y == nullptr ||
        unit_type == nullptr)
        return 0;
    *offset_x = info->x_offset;
    *offset_y = info->y_offset;
    *unit_type = info->offset_unit;
    return DALK_VALID_oFFs;
}

// Each output is optional, but the bit is returned only if at least one was written; with all
// three null the result is 0 even when pHYs is present.
uint32_t dalk_get_pHYs(const dalk_struct *ctx, const dalk_info *info, uint32_t *res_x,
                       uint32_t *res_y, int *unit_type) {
    if (!has(ctx, info, DALK_VALID_pHYs)) return 0;
    uint32_t result = 0;
    if (res_x != nullptr) {
        *res_x = info->x_pixels_per_unit;
        result = DALK_VALID_pHYs;
    }
    if (res_y != nullptr) {
        *res_y = info->y_pixels_per_unit;
        result = DALK_VALID_pHYs;
    }
    if (unit_type != nullptr) {
        *unit_type = info->phys_unit;
        result = DALK_VALID_pHYs;
    }
    return result;
}

// dalk_free_data drops sCAL by clearing its validity bit alone and leaves the numbers in the
// record, so the bit test is what keeps released values from being returned.
uint32_t dalk_get_sCAL(const dalk_struct *ctx, const dalk_info *info, int *unit, double *width,
                       double *height) {
    if (!has(ctx, info, DALK_VALID_sCAL) || unit == nullptr || width == nullptr ||
        height == nullptr)
        return 0;
    *unit = info->scal_unit;
    *width = info->scal_width;
    *height = info->scal_height;
    return DALK_VALID_sCAL;
}

}  // extern "C"
