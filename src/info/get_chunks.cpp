// Getters for the chunk data: each answers with the kind's validity bit and
// hands out values or pointers into the record.
#include "info/info.hpp"

extern "C" {

// Gives callers access to stored chunk data: has_valid tests both pointers and the kind's validity
// bit, then scalars are copied out and larger data is handed out as pointers into the record's own
// storage. Nothing is allocated here, so such a pointer goes stale once dalk_free_data or
// wipe_info releases that kind. Text, suggested palettes and unknown chunks work differently: they
// skip the validity bit and answer with an entry count.
uint32_t dalk_get_PLTE(const dalk_struct *ctx, dalk_info *info, dalk_palette_entry **palette,
                       int *num_palette) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_PLTE) || palette == nullptr) return 0;
    *palette = info->palette;
    // The count is optional, unlike the palette pointer. The cast is needed because put_out
    // deduces a single T from both arguments, so the value must be exactly an int.
    dalk::put_out(num_palette, static_cast<int>(info->palette_count));
    return DALK_VALID_PLTE;
}

uint32_t dalk_get_gAMA(const dalk_struct *ctx, const dalk_info *info, double *file_gamma) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_gAMA) || file_gamma == nullptr) return 0;
    *file_gamma = info->gamma;
    return DALK_VALID_gAMA;
}

// Reads the separately stored fixed-point field instead of converting gamma; one validity bit
// covers both forms.
uint32_t dalk_get_gAMA_fixed(const dalk_struct *ctx, const dalk_info *info,
                             int32_t *int_file_gamma) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_gAMA) || int_file_gamma == nullptr) return 0;
    *int_file_gamma = info->gamma_fixed;
    return DALK_VALID_gAMA;
}

// Every output is optional here, so a call with eight null pointers still returns the bit and
// serves as a presence test.
uint32_t dalk_get_cHRM(const dalk_struct *ctx, const dalk_info *info, double *white_x,
                       double *white_y, double *red_x, double *red_y, double *green_x,
                       double *green_y, double *blue_x, double *blue_y) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_cHRM)) return 0;
    // The braces make each value a double, so that put_out deduces the same T from pointer and
    // value.
    dalk::put_out(white_x, double{info->white_x});
    dalk::put_out(white_y, double{info->white_y});
    dalk::put_out(red_x, double{info->red_x});
    dalk::put_out(red_y, double{info->red_y});
    dalk::put_out(green_x, double{info->green_x});
    dalk::put_out(green_y, double{info->green_y});
    dalk::put_out(blue_x, double{info->blue_x});
    dalk::put_out(blue_y, double{info->blue_y});
    return DALK_VALID_cHRM;
}

uint32_t dalk_get_cHRM_fixed(const dalk_struct *ctx, const dalk_info *info, int32_t *white_x,
                             int32_t *white_y, int32_t *red_x, int32_t *red_y, int32_t *green_x,
                             int32_t *green_y, int32_t *blue_x, int32_t *blue_y) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_cHRM)) return 0;
    dalk::put_out(white_x, info->white_x_fixed);
    dalk::put_out(white_y, info->white_y_fixed);
    dalk::put_out(red_x, info->red_x_fixed);
    dalk::put_out(red_y, info->red_y_fixed);
    dalk::put_out(green_x, info->green_x_fixed);
    dalk::put_out(green_y, info->green_y_fixed);
    dalk::put_out(blue_x, info->blue_x_fixed);
    dalk::put_out(blue_y, info->blue_y_fixed);
    return DALK_VALID_cHRM;
}

// An intent of 0 is a legal sRGB value (perceptual), so callers must judge presence by the
// returned bit and not by the intent.
uint32_t dalk_get_sRGB(const dalk_struct *ctx, const dalk_info *info, int *intent) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_sRGB) || intent == nullptr) return 0;
    *intent = info->srgb_intent;
    return DALK_VALID_sRGB;
}

uint32_t dalk_get_iCCP(const dalk_struct *ctx, dalk_info *info, char **name, int *compression_type,
                       uint8_t **profile, uint32_t *proflen) {
    // Name, profile and length are required together, and nothing is written if one is null. The
    // profile is binary data that may contain zero bytes, so it is unusable without its length.
    if (!dalk::has_valid(ctx, info, DALK_VALID_iCCP) || name == nullptr || profile == nullptr ||
        proflen == nullptr)
        return 0;
    *name = info->iccp_name;
    *profile = info->iccp_profile;
    *proflen = info->iccp_profile_length;
    dalk::put_out(compression_type, static_cast<int>(info->iccp_compression));
    return DALK_VALID_iCCP;
}

// Points at a member embedded in the record, not at a separate block, so the pointer stays usable
// until the record itself is destroyed.
uint32_t dalk_get_sBIT(const dalk_struct *ctx, dalk_info *info, dalk_sig_bits **sig_bit) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_sBIT) || sig_bit == nullptr) return 0;
    *sig_bit = &info->sig_bit;
    return DALK_VALID_sBIT;
}

uint32_t dalk_get_bKGD(const dalk_struct *ctx, dalk_info *info, dalk_color16 **background) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_bKGD) || background == nullptr) return 0;
    *background = &info->background;
    return DALK_VALID_bKGD;
}

// No count is handed out: a PNG histogram has one entry per palette entry, so the length comes
// from dalk_get_PLTE.
uint32_t dalk_get_hIST(const dalk_struct *ctx, dalk_info *info, uint16_t **hist) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_hIST) || hist == nullptr) return 0;
    *hist = info->hist;
    return DALK_VALID_hIST;
}

uint32_t dalk_get_tIME(const dalk_struct *ctx, dalk_info *info, dalk_time_record **mod_time) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_tIME) || mod_time == nullptr) return 0;
    *mod_time = &info->mod_time;
    return DALK_VALID_tIME;
}

// Palette images carry transparency as an alpha table, other color types as a single color; the
// color type decides which output counts as the answer.
uint32_t dalk_get_tRNS(const dalk_struct *ctx, dalk_info *info, uint8_t **trans, int *num_trans,
                       dalk_color16 **trans_color) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_tRNS)) return 0;
    uint32_t result = 0;
    if (info->color_type == DALK_COLOR_TYPE_PALETTE) {
        if (trans != nullptr) {
            *trans = info->trans;
            result = DALK_VALID_tRNS;
        }
        // Written as a side value without setting result: if trans and num_trans are both null,
        // the call returns 0 although *trans_color was filled.
        dalk::put_out(trans_color, &info->trans_color);
    } else {
        if (trans_color != nullptr) {
            *trans_color = &info->trans_color;
            result = DALK_VALID_tRNS;
        }
        // Clears the caller's pointer so that no earlier table is mistaken for this image's. The
        // cast is required because a bare nullptr has its own type and T could not be deduced.
        dalk::put_out(trans, static_cast<uint8_t *>(nullptr));
    }
    // Asking for the count alone is enough to get the bit back, whatever the color type.
    if (num_trans != nullptr) {
        *num_trans = info->trans_count;
        result = DALK_VALID_tRNS;
    }
    return result;
}

// All seven outputs are mandatory and checked before the first write, so a refused call changes
// nothing. The params array holds nparams string pointers, all still owned by the record.
uint32_t dalk_get_pCAL(const dalk_struct *ctx, dalk_info *info, char **purpose, int32_t *X0,
                       int32_t *X1, int *type, int *nparams, char **units, char ***params) {
    if (!dalk::has_valid(ctx, info, DALK_VALID_pCAL) || purpose == nullptr || X0 == nullptr ||
        X1 == nullptr || type == nullptr || nparams == nullptr || units == nullptr ||
        params == nullptr)
        return 0;
    *purpose = info->pcal_purpose;
    *X0 = info->pcal_x0;
    *X1 = info->pcal_x1;
    *type = info->pcal_type;
    *nparams = info->pcal_param_count;
    *units = info->pcal_units;
    *params = info->pcal_params;
    return DALK_VALID_pCAL;
}

// The count includes entries released singly through dalk_free_data, which stay in the array with
// a null key and text, so a caller walking it must test the key.
int dalk_get_text(const dalk_struct *ctx, dalk_info *info, dalk_text_record **text_ptr,
                  int *num_text) {
    if (ctx != nullptr && info != nullptr && info->text_count > 0) {
        dalk::put_out(text_ptr, info->text);
        dalk::put_out(num_text, static_cast<int>(info->text_count));
        return info->text_count;
    }
    // Only the count is reset; *text_ptr keeps its previous value, so callers must look at the
    // count before following the pointer.
    dalk::put_out(num_text, 0);
    return 0;
}

// With both pointers valid, the array pointer is stored even when the count is 0; with a null
// context or record, *spalettes is left untouched.
int dalk_get_sPLT(const dalk_struct *ctx, dalk_info *info, dalk_splt_palette **spalettes) {
    if (ctx == nullptr || info == nullptr) return 0;
    dalk::put_out(spalettes, info->splt_palettes);
    return info->splt_count;
}

// An entry released singly still counts here, with null data and size 0.
int dalk_get_unknown_chunks(const dalk_struct *ctx, dalk_info *info, dalk_unknown_chunk **entries) {
    if (ctx == nullptr || info == nullptr) return 0;
    dalk::put_out(entries, info->unknown_chunks);
    return info->unknown_count;
}

}  // extern "C"
