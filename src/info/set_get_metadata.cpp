// Exif and colour-volume metadata of the record: eXIf, cICP, mDCV, cLLI.
// The setters copy and validate; an invalid value is ignored with a warning,
// as for the older chunks. The getters answer with the kind's validity bit.
#include "info/info.hpp"

namespace {

// An Exif profile is a TIFF stream: its byte-order mark and the number 42
// in that order.
bool exif_signature(const uint8_t *data, uint32_t length) {
    if (length < 4) return false;
    static constexpr uint8_t intel[4] = {'I', 'I', 42, 0};
    static constexpr uint8_t motorola[4] = {'M', 'M', 0, 42};
    return std::memcmp(data, intel, 4) == 0 || std::memcmp(data, motorola, 4) == 0;
}

}  // namespace

extern "C" {

void dalk_set_eXIf(dalk_struct *ctx, dalk_info *info, const uint8_t *data, uint32_t length) {
    if (ctx == nullptr || info == nullptr) return;
    // A chunk holds at most 2^31 - 1 bytes.
    if (data == nullptr || !exif_signature(data, length) || length > 0x7fffffffu) {
        dalk_warning(ctx, "Invalid eXIf profile");
        return;
    }
    auto *copy = static_cast<uint8_t *>(dalk_malloc_warn(ctx, length));
    if (copy == nullptr) {
        dalk_warning(ctx, "Insufficient memory to store eXIf chunk.");
        return;
    }
    std::memcpy(copy, data, length);
    dalk_free_data(ctx, info, DALK_OWN_EXIF, 0);
    info->exif = copy;
    info->exif_length = length;
    info->owned_mask |= DALK_OWN_EXIF;
    info->valid_bits |= DALK_VALID_eXIf;
}

uint32_t dalk_get_eXIf(const dalk_struct *ctx, dalk_info *info, uint8_t **data, uint32_t *length) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_eXIf) || data == nullptr) return 0;
    *data = info->exif;
    dalk::put_out(length, info->exif_length);
    return DALK_VALID_eXIf;
}

void dalk_set_cICP(dalk_struct *ctx, dalk_info *info, uint8_t primaries, uint8_t transfer,
                   uint8_t matrix, uint8_t full_range) {
    if (ctx == nullptr || info == nullptr) return;
    // PNG samples are RGB (or grey): no matrix turns them into colour.
    if (matrix != 0) {
        dalk_warning(ctx, "Invalid cICP matrix coefficients");
        return;
    }
    if (full_range > 1) {
        dalk_warning(ctx, "Invalid cICP full-range flag");
        return;
    }
    info->cicp_primaries = primaries;
    info->cicp_transfer = transfer;
    info->cicp_matrix = matrix;
    info->cicp_full_range = full_range;
    info->valid_bits |= DALK_VALID_cICP;
}

uint32_t dalk_get_cICP(const dalk_struct *ctx, const dalk_info *info, uint8_t *primaries,
                       uint8_t *transfer, uint8_t *matrix, uint8_t *full_range) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_cICP)) return 0;
    dalk::put_out(primaries, info->cicp_primaries);
    dalk::put_out(transfer, info->cicp_transfer);
    dalk::put_out(matrix, info->cicp_matrix);
    dalk::put_out(full_range, info->cicp_full_range);
    return DALK_VALID_cICP;
}

// Every value of the mastering display is a measurement the library has no
// ground to refuse (0 stands for unknown), so only a missing record is.
void dalk_set_mDCV(dalk_struct *ctx, dalk_info *info, const dalk_mdcv_record *mdcv) {
    if (ctx == nullptr || info == nullptr || mdcv == nullptr) return;
    info->mdcv = *mdcv;
    info->valid_bits |= DALK_VALID_mDCV;
}

uint32_t dalk_get_mDCV(const dalk_struct *ctx, dalk_info *info, dalk_mdcv_record **mdcv) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_mDCV) || mdcv == nullptr) return 0;
    *mdcv = &info->mdcv;
    return DALK_VALID_mDCV;
}

// As for mDCV, any light level is a possible measurement (0: unknown).
void dalk_set_cLLI(dalk_struct *ctx, dalk_info *info, uint32_t max_cll, uint32_t max_fall) {
    if (ctx == nullptr || info == nullptr) return;
    info->clli_max_cll = max_cll;
    info->clli_max_fall = max_fall;
    info->valid_bits |= DALK_VALID_cLLI;
}

uint32_t dalk_get_cLLI(const dalk_struct *ctx, const dalk_info *info, uint32_t *max_cll,
                       uint32_t *max_fall) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_cLLI)) return 0;
    dalk::put_out(max_cll, info->clli_max_cll);
    dalk::put_out(max_fall, info->clli_max_fall);
    return DALK_VALID_cLLI;
}

}  // extern "C"
