// Getters for the whole record and the header values.
#include "info/info.hpp"

extern "C" {

// Reads header fields and whole-record state, answering 0 or null when either pointer is null.
// That answer can also be a genuine value, since color type 0 is grayscale in PNG. The
// single-field getters return what is stored without judging it; dalk_get_IHDR also checks ranges
// and reports through dalk_error and dalk_warning.
uint32_t dalk_get_valid(const dalk_struct *ctx, const dalk_info *info, uint32_t flag) {
    // A flag of several bits yields the subset that is set: valid bits 5 with flag 6 give 4, so
    // nonzero means at least one, not all.
    return ctx && info ? info->valid_bits & flag : 0;
}

uint32_t dalk_get_rowbytes(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->rowbytes : 0;
}

// Hands out the record's own row array, which dalk_free_data frees when the record owns the rows.
uint8_t **dalk_get_rows(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->row_pointers : nullptr;
}

uint32_t dalk_get_image_width(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->width : 0;
}

uint32_t dalk_get_image_height(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->height : 0;
}

uint8_t dalk_get_bit_depth(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->bit_depth : 0;
}

uint8_t dalk_get_color_type(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->color_type : 0;
}

uint8_t dalk_get_filter_type(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->filter_type : 0;
}

uint8_t dalk_get_interlace_type(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->interlace_type : 0;
}

uint8_t dalk_get_compression_type(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->compression_type : 0;
}

uint8_t dalk_get_channels(const dalk_struct *ctx, const dalk_info *info) {
    return ctx && info ? info->channels : 0;
}

uint8_t *dalk_get_signature(const dalk_struct *ctx, dalk_info *info) {
    return ctx && info ? info->signature : nullptr;
}

// Stores before it checks, so a caller sees the values that were refused.
uint32_t dalk_get_IHDR(dalk_struct *ctx, const dalk_info *info, uint32_t *width, uint32_t *height,
                       int *bit_depth, int *color_type, int *interlace_type, int *compression_type,
                       int *filter_type) {
    // The interlace, compression and filter outputs are optional and therefore not tested here.
    if (ctx == nullptr || info == nullptr || width == nullptr || height == nullptr ||
        bit_depth == nullptr || color_type == nullptr)
        return 0;

    *width = info->width;
    *height = info->height;
    *bit_depth = info->bit_depth;
    // A range check only: 0 and 17 are reported, but the depth is not matched against the color
    // type.
    if (info->bit_depth == 0 || info->bit_depth > 16) dalk_error(ctx, "Invalid bit depth");
    *color_type = info->color_type;
    if (info->color_type > 6) dalk_error(ctx, "Invalid color type");
    if (compression_type != nullptr) *compression_type = info->compression_type;
    if (filter_type != nullptr) *filter_type = info->filter_type;
    if (interlace_type != nullptr) *interlace_type = info->interlace_type;

    // PNG limits dimensions to 2^31 - 1, and zero is not allowed.
    if (*width == 0 || *width > 0x7fffffffu) dalk_error(ctx, "Invalid image width");
    if (*height == 0 || *height > 0x7fffffffu) dalk_error(ctx, "Invalid image height");
    // Merely a warning: a width from 536870783 up to 0x7fffffff is still delivered and the call
    // returns 1.
    if (*width > 536870782u)
        dalk_warning(ctx, "Width too large for libdalk to process image data.");
    return 1;
}

}  // extern "C"
