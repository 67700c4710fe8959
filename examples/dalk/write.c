/* Writing a whole PNG into memory, and copying the chunks of a read image
 * into a record for writing. */
#include <stdlib.h>
#include <string.h>

#include "common.h"

void png_write_init(png_write *w) {
    memset(w, 0, sizeof *w);
}

void png_write_free(png_write *w) {
    if (!w->ctx) return;
    if (w->end) dalk_destroy_info_struct(w->ctx, &w->end);
    dalk_destroy_write_struct(&w->ctx, &w->info);
}

static void write_all(dalk_struct *ctx, png_write *w) {
    const encode_options *o = w->options;
    /* Compression settings act when IHDR goes out: before dalk_write_info. */
    if (o) encode_apply(ctx, o);
    /* The writer writes unknown chunks that are safe to copy; the others
     * only when asked for. */
    if (o && o->keep_chunks) dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, NULL, 0);
    w->setup(ctx, w->info, w->end, w->setup_arg);
    dalk_write_info(ctx, w->info);
    uint32_t height = dalk_get_image_height(ctx, w->info);
    int passes = dalk_get_interlace_type(ctx, w->info) == DALK_INTERLACE_ADAM7 ? 7 : 1;
    if (w->progress) progress_attach_write(ctx, height, passes);
    /* All passes: with an interlaced header the library takes every row
     * once per pass and keeps the pass's pixels. */
    const png_read *a = w->anim;
    if (!a || !a->num_frames) {
        dalk_write_image(ctx, w->rows);
    } else {
        /* A default image goes first; a frame that is the IDAT image is
         * written as frame 0. */
        if (!a->idat_is_frame) dalk_write_image(ctx, w->rows);
        for (uint32_t i = 0; i < a->frame_count; i++) {
            const anim_frame *f = &a->frames[i];
            dalk_write_frame_head(ctx, w->info, f->width, f->height, f->x, f->y, f->delay_num,
                                  f->delay_den, f->dispose, f->blend);
            dalk_write_image(ctx, f->rows);
            dalk_write_frame_tail(ctx, w->info);
        }
    }
    progress_done(ctx);
    dalk_write_end(ctx, w->end);
}

int png_write_file(session *s, png_write *w) {
    w->ctx = session_writer(s);
    if (!w->ctx) return -1;
    w->info = dalk_create_info_struct(w->ctx);
    w->end = dalk_create_info_struct(w->ctx);
    if (!w->info || !w->end) {
        snprintf(s->error, sizeof s->error, "out of memory");
        return -1;
    }
    if (setjmp(dalk_jmpbuf(w->ctx))) {
        progress_done(w->ctx);
        return -1;
    }
    write_all(w->ctx, w);
    return 0;
}

/* Getters hand out pointers into the source record; setters copy, so the
 * two records own nothing in common. */
void copy_chunks(dalk_struct *rc, dalk_info *ri, dalk_struct *wc, dalk_info *wi) {
    dalk_palette_entry *palette;
    int num;
    if (dalk_get_PLTE(rc, ri, &palette, &num)) dalk_set_PLTE(wc, wi, palette, num);

    uint8_t *trans;
    dalk_color16 *color;
    if (dalk_get_tRNS(rc, ri, &trans, &num, &color)) dalk_set_tRNS(wc, wi, trans, num, color);

    /* Gamma and chromaticities as the file's integers, so they come back
     * unchanged. */
    int32_t g, c[8];
    if (dalk_get_gAMA_fixed(rc, ri, &g)) dalk_set_gAMA_fixed(wc, wi, g);
    if (dalk_get_cHRM_fixed(rc, ri, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]))
        dalk_set_cHRM_fixed(wc, wi, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);

    int intent;
    if (dalk_get_sRGB(rc, ri, &intent)) dalk_set_sRGB(wc, wi, intent);

    char *name;
    uint8_t *profile;
    uint32_t proflen;
    int comp;
    if (dalk_get_iCCP(rc, ri, &name, &comp, &profile, &proflen))
        dalk_set_iCCP(wc, wi, name, comp, profile, proflen);

    dalk_sig_bits *sig;
    if (dalk_get_sBIT(rc, ri, &sig)) dalk_set_sBIT(wc, wi, sig);

    dalk_color16 *bkgd;
    if (dalk_get_bKGD(rc, ri, &bkgd)) dalk_set_bKGD(wc, wi, bkgd);

    uint16_t *hist;
    if (dalk_get_hIST(rc, ri, &hist)) dalk_set_hIST(wc, wi, hist);

    uint32_t rx, ry;
    int unit;
    if (dalk_get_pHYs(rc, ri, &rx, &ry, &unit)) dalk_set_pHYs(wc, wi, rx, ry, unit);

    int32_t ox, oy;
    if (dalk_get_oFFs(rc, ri, &ox, &oy, &unit)) dalk_set_oFFs(wc, wi, ox, oy, unit);

    char *purpose, *units, **params;
    int32_t x0, x1;
    int type;
    if (dalk_get_pCAL(rc, ri, &purpose, &x0, &x1, &type, &num, &units, &params))
        dalk_set_pCAL(wc, wi, purpose, x0, x1, type, num, units, (const char *const *)params);

    double sw, sh;
    if (dalk_get_sCAL(rc, ri, &unit, &sw, &sh)) dalk_set_sCAL(wc, wi, unit, sw, sh);

    dalk_time_record *mod_time;
    if (dalk_get_tIME(rc, ri, &mod_time)) dalk_set_tIME(wc, wi, mod_time);

    dalk_splt_palette *splt;
    if ((num = dalk_get_sPLT(rc, ri, &splt)) > 0) dalk_set_sPLT(wc, wi, splt, num);

    /* Exif and the HDR colour chunks. */
    uint8_t *exif;
    uint32_t exif_len;
    if (dalk_get_eXIf(rc, ri, &exif, &exif_len)) dalk_set_eXIf(wc, wi, exif, exif_len);
    uint8_t cp, ct, cm, cf;
    if (dalk_get_cICP(rc, ri, &cp, &ct, &cm, &cf)) dalk_set_cICP(wc, wi, cp, ct, cm, cf);
    dalk_mdcv_record *mdcv;
    if (dalk_get_mDCV(rc, ri, &mdcv)) dalk_set_mDCV(wc, wi, mdcv);
    uint32_t max_cll, max_fall;
    if (dalk_get_cLLI(rc, ri, &max_cll, &max_fall)) dalk_set_cLLI(wc, wi, max_cll, max_fall);

    dalk_text_record *text;
    if (dalk_get_text(rc, ri, &text, &num) > 0) dalk_set_text(wc, wi, text, num);

    /* Unknown chunks: the setter stamps them with the writer's position,
     * which is not where they were read, so each gets its place back. */
    dalk_unknown_chunk *unknown;
    if ((num = dalk_get_unknown_chunks(rc, ri, &unknown)) > 0) {
        dalk_unknown_chunk *mine;
        int first = dalk_get_unknown_chunks(wc, wi, &mine);
        dalk_set_unknown_chunks(wc, wi, unknown, num);
        for (int i = 0; i < num; i++)
            dalk_set_unknown_chunk_location(wc, wi, first + i, unknown[i].location);
    }
}
