// Copying chunk data from a read record to a write record through the
// public getters and setters, for tests and fuzz targets that write back
// what they read. Depends on the public header only.
#pragma once

#include "dalk.h"

namespace dalk_test {

// Chunk data that means the same whatever the pixel format.
inline void copy_neutral_chunks(dalk_struct *r, dalk_info *ri, dalk_struct *w, dalk_info *wi) {
    double g;
    if (dalk_get_gAMA(r, ri, &g)) dalk_set_gAMA(w, wi, g);
    int32_t c[8];
    if (dalk_get_cHRM_fixed(r, ri, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]))
        dalk_set_cHRM_fixed(w, wi, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    int intent;
    if (dalk_get_sRGB(r, ri, &intent)) dalk_set_sRGB(w, wi, intent);
    char *name;
    int comp;
    uint8_t *profile;
    uint32_t proflen;
    if (dalk_get_iCCP(r, ri, &name, &comp, &profile, &proflen))
        dalk_set_iCCP(w, wi, name, comp, profile, proflen);
    uint32_t rx, ry;
    int unit;
    if (dalk_get_pHYs(r, ri, &rx, &ry, &unit)) dalk_set_pHYs(w, wi, rx, ry, unit);
    int32_t ox, oy;
    if (dalk_get_oFFs(r, ri, &ox, &oy, &unit)) dalk_set_oFFs(w, wi, ox, oy, unit);
    dalk_time_record *t;
    if (dalk_get_tIME(r, ri, &t)) dalk_set_tIME(w, wi, t);
    dalk_text_record *text;
    int num;
    if (dalk_get_text(r, ri, &text, &num) > 0) dalk_set_text(w, wi, text, num);
    dalk_splt_palette *splt;
    num = dalk_get_sPLT(r, ri, &splt);
    if (num > 0) dalk_set_sPLT(w, wi, splt, num);
    char *purpose, *units, **params;
    int32_t x0, x1;
    int type, nparams;
    if (dalk_get_pCAL(r, ri, &purpose, &x0, &x1, &type, &nparams, &units, &params))
        dalk_set_pCAL(w, wi, purpose, x0, x1, type, nparams, units, params);
    double sw, sh;
    if (dalk_get_sCAL(r, ri, &unit, &sw, &sh)) dalk_set_sCAL(w, wi, unit, sw, sh);
    dalk_unknown_chunk *unknown;
    num = dalk_get_unknown_chunks(r, ri, &unknown);
    if (num > 0) {
        dalk_set_unknown_chunks(w, wi, unknown, num);
        for (int i = 0; i < num; i++)
            dalk_set_unknown_chunk_location(w, wi, i, unknown[i].location);
    }
}

// Chunk data tied to the file's own pixel format (copied only when the
// chain kept it).
inline void copy_format_chunks(dalk_struct *r, dalk_info *ri, dalk_struct *w, dalk_info *wi) {
    dalk_palette_entry *pal;
    int num;
    if (dalk_get_PLTE(r, ri, &pal, &num)) dalk_set_PLTE(w, wi, pal, num);
    uint8_t *trans;
    dalk_color16 *trans_color;
    if (dalk_get_tRNS(r, ri, &trans, &num, &trans_color))
        dalk_set_tRNS(w, wi, trans, num, trans_color);
    dalk_sig_bits *sb;
    if (dalk_get_sBIT(r, ri, &sb)) dalk_set_sBIT(w, wi, sb);
    dalk_color16 *bg;
    if (dalk_get_bKGD(r, ri, &bg)) dalk_set_bKGD(w, wi, bg);
    uint16_t *hist;
    if (dalk_get_hIST(r, ri, &hist)) dalk_set_hIST(w, wi, hist);
}

// Every chunk the record can carry.
inline void copy_all_chunks(dalk_struct *r, dalk_info *ri, dalk_struct *w, dalk_info *wi) {
    copy_format_chunks(r, ri, w, wi);
    copy_neutral_chunks(r, ri, w, wi);
}

}  // namespace dalk_test
