// Getters for the context settings the information interface exposes.
#include "info/info.hpp"

extern "C" {

// Reads single settings from the context's nested groups. A null context yields 0 or a null
// pointer, which a caller cannot tell apart from a setting that really holds that value.
uint32_t dalk_get_compression_buffer_size(const dalk_struct *ctx) {
    return ctx ? ctx->zs.compression_buffer_size : 0;
}

uint32_t dalk_get_rgb_to_gray_status(const dalk_struct *ctx) {
    return ctx ? ctx->xf.rgb_to_gray_status : 0;
}

void *dalk_get_user_chunk_ptr(const dalk_struct *ctx) {
    return ctx ? ctx->unknown.user_chunk_ptr : nullptr;
}

uint32_t dalk_get_user_width_max(const dalk_struct *ctx) {
    return ctx ? ctx->limits.user_width_max : 0;
}

uint32_t dalk_get_user_height_max(const dalk_struct *ctx) {
    return ctx ? ctx->limits.user_height_max : 0;
}

}  // extern "C"
