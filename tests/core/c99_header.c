/* Compiled as strict C99 against the public header and the shared library:
 * the header must stay plain C and the core calls usable from C. */
#include <dalk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A caller allocator that counts live blocks. */
struct counter {
    /* Goes up in count_malloc and down in count_free, so zero after the destroyers means each
       block handed out has come back. */
    long live;
    long calls;
};

/* Finds its counter through the context: the `&c` given at creation comes back from
   dalk_get_mem_ptr, so the allocator needs no global state and each test can keep its own count on
   the stack. */
static void *count_malloc(dalk_struct *ctx, uint32_t size) {
    struct counter *c = (struct counter *)dalk_get_mem_ptr(ctx);
    c->calls++;
    c->live++;
    return malloc(size);
}

/* Must pair with count_malloc. Blocks come straight from malloc with no header added, so the
   pointer can go to free unchanged. */
static void count_free(dalk_struct *ctx, void *ptr) {
    struct counter *c = (struct counter *)dalk_get_mem_ptr(ctx);
    c->live--;
    free(ptr);
}

/* Shared by every test that installs keep_error. It keeps its text from one test to the next, so a
   test clears it before provoking an error whose message it will compare. */
static char last_error[128];

/* Records the message and simply returns; control then reaches the caller's setjmp point by the
   library's jump, not by anything done here. */
static void keep_error(dalk_struct *ctx, const char *msg) {
    (void)ctx;
    /* At most 127 characters are copied, so the last byte keeps the zero that static storage gave
       it and the text stays terminated. strncpy also pads with zeros, so no tail of a longer
       earlier message survives. */
    strncpy(last_error, msg, sizeof last_error - 1);
}

static void quiet_warning(dalk_struct *ctx, const char *msg) {
    (void)ctx;
    (void)msg;
}

/* Returns 1 from the enclosing function, so it fits only functions that return int with 0 for
   success. The do/while wrapper makes it a single statement, usable in an unbraced if. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                \
        }                                                                            \
    } while (0)

static int basics(void) {
    dalk_struct *ctx;
    dalk_info *info;
    /* The number packs the version as major * 10000 + minor * 100 + release: 1.2.8 gives 10000 +
       200 + 8 = 10208. This check and the literal version strings in this test change together. */
    CHECK(dalk_access_version_number() == 10208);
    CHECK(strcmp(dalk_libdalk_ver, "1.2.8") == 0);
    CHECK(strcmp(dalk_get_libdalk_ver(NULL), DALK_LIBDALK_VER_STRING) == 0);
    ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    CHECK(ctx != NULL);
    /* The recovery point lives in the context, so it can be set only once creation has succeeded,
       and it has to be in place before the next call that may raise an error. */
    if (setjmp(dalk_jmpbuf(ctx))) {
        dalk_destroy_read_struct(&ctx, NULL, NULL);
        return 1;
    }
    info = dalk_create_info_struct(ctx);
    CHECK(info != NULL);
    /* The destroyer takes the addresses of both pointers so that it can null them, which the next
       check relies on. */
    dalk_destroy_read_struct(&ctx, &info, NULL);
    CHECK(ctx == NULL && info == NULL);
    return 0;
}

/* Both directions with a caller allocator; an error caught at the caller's
 * recovery point; nothing live after the destroyers. */
static int allocator_and_recovery(void) {
    struct counter c = {0, 0};
    /* Read again after the jump back through setjmp, as are ctx and info. volatile makes those
       reads come from memory and not from a register whose contents the jump may have rolled back. */
    volatile int reading;
    for (reading = 0; reading < 2; ++reading) {
        dalk_struct *volatile ctx;
        dalk_info *volatile info;
        ctx = reading ? dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, NULL, keep_error,
                                                  quiet_warning, &c, count_malloc, count_free)
                      : dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, NULL, keep_error,
                                                   quiet_warning, &c, count_malloc, count_free);
        CHECK(ctx != NULL);
        /* Creation must already have used the caller's allocator for at least two blocks. Without
           this, a library that ignored count_malloc would still pass the zero check at the end. */
        CHECK(c.live >= 2);
        info = dalk_create_info_struct(ctx);
        CHECK(info != NULL);
        last_error[0] = '\0';
        if (setjmp(dalk_jmpbuf(ctx)) == 0) {
            /* A signature has 8 bytes, so 9 is refused. The error calls keep_error and then jumps,
               setjmp returns nonzero, and execution resumes after the if block. */
            dalk_set_sig_bytes(ctx, 9);
            return 1; /* not reached */
        }
        CHECK(strcmp(last_error, "Too many bytes for PNG signature.") == 0);
        {
            /* Plain copies are needed because the address of a volatile pointer does not match the
               destroyers' parameter types. The destroyers null these copies; ctx and info keep
               their old values and are not used again in this pass. */
            dalk_struct *p = ctx;
            dalk_info *i = info;
            if (reading)
                dalk_destroy_read_struct(&p, &i, NULL);
            else
                dalk_destroy_write_struct(&p, &i);
            CHECK(p == NULL && i == NULL);
        }
        CHECK(c.live == 0);
    }
    /* An incompatible version: no context, nothing left behind. */
    CHECK(dalk_create_read_struct_2("0.96", NULL, keep_error, quiet_warning, &c, count_malloc,
                                    count_free) == NULL);
    CHECK(strcmp(last_error, "Incompatible libdalk version in application and library") == 0);
    CHECK(c.live == 0);
    return 0;
}

static int signature_and_time(void) {
    static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8_t bad[8];
    dalk_time_record t;
    struct tm tm;
    dalk_struct *ctx;
    memcpy(bad, sig, 8);
    /* Only the last byte differs, 11 for 10, so a comparison over all 8 bytes must fail while one
       that stops earlier must not. */
    bad[7] = 11;
    CHECK(dalk_sig_cmp(sig, 0, 8) == 0);
    CHECK(dalk_sig_cmp(bad, 0, 8) == 1);
    /* Starts at index 4 and covers 3 bytes, 13, 10 and 26, which stops just short of the altered
       byte at index 7. */
    CHECK(dalk_sig_cmp(bad, 4, 3) == 0);
    /* The result has the opposite sense to dalk_sig_cmp: 1 here means a match, where 0 does there. */
    CHECK(dalk_check_sig(sig, 8) == 1);
    CHECK(dalk_check_sig(bad, 8) == 0);

    memset(&tm, 0, sizeof tm);
    /* struct tm counts years from 1900 and months from 0, so 104 and 11 must come out as 2004 and
       12. */
    tm.tm_year = 104;
    tm.tm_mon = 11;
    tm.tm_mday = 3;
    tm.tm_hour = 10;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    dalk_convert_from_struct_tm(&t, &tm);
    CHECK(t.year == 2004 && t.month == 12 && t.day == 3);
    ctx = dalk_create_write_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    CHECK(ctx != NULL);
    if (setjmp(dalk_jmpbuf(ctx))) return 1;
    CHECK(strcmp(dalk_convert_to_rfc1123(ctx, &t), "3 Dec 2004 10:05:07 +0000") == 0);
    /* Time zero is midnight UTC on 1 January 1970. A conversion through local time would give
       another hour, and perhaps another day, on machines outside UTC. */
    dalk_convert_from_time_t(&t, (time_t)0);
    CHECK(strcmp(dalk_convert_to_rfc1123(ctx, &t), "1 Jan 1970 00:00:00 +0000") == 0);
    dalk_destroy_write_struct(&ctx, NULL);
    return 0;
}

/* Every warning of one creation, in order. */
static char warnings[4][96];
/* Counts every warning, including those beyond the four that are stored, so an unexpected extra
   one still shows up in the checks. */
static int warning_count;

static void keep_warning(dalk_struct *ctx, const char *msg) {
    (void)ctx;
    if (warning_count < 4) {
        strncpy(warnings[warning_count], msg, sizeof warnings[0] - 1);
        /* strncpy writes no terminator when the message has 95 characters or more. */
        warnings[warning_count][sizeof warnings[0] - 1] = '\0';
    }
    warning_count++;
}

/* The outcomes of the version check as a caller sees them. */
static int version_outcomes(void) {
    /* The library is 1.2.8, so these cover an exact match, a different release number and a
       trailing suffix. All three must be accepted without a warning, whereas 1.0.6 below, with
       another minor number, is refused. */
    static const char *const accepted[] = {DALK_LIBDALK_VER_STRING, "1.2.5", "1.2.8beta"};
    size_t i;
    for (i = 0; i < sizeof accepted / sizeof accepted[0]; ++i) {
        dalk_struct *ctx;
        warning_count = 0;
        ctx = dalk_create_write_struct(accepted[i], NULL, keep_error, keep_warning);
        CHECK(ctx != NULL);
        CHECK(warning_count == 0);
        dalk_destroy_write_struct(&ctx, NULL);
    }
    warning_count = 0;
    /* allocator_and_recovery left this very message behind, so without the reset the comparison
       below could pass although nothing new was reported. */
    last_error[0] = '\0';
    CHECK(dalk_create_read_struct("1.0.6", NULL, keep_error, keep_warning) == NULL);
    CHECK(warning_count == 2);
    CHECK(strcmp(warnings[0], "Application was compiled with dalk from libdalk-1.0.6") == 0);
    CHECK(strcmp(warnings[1], "Application  is  running with dalk from libdalk-1.2.8") == 0);
    CHECK(strcmp(last_error, "Incompatible libdalk version in application and library") == 0);
    warning_count = 0;
    /* With a null version there is no application version to name, so just the library's own line
       is expected, and it moves up to slot 0. */
    CHECK(dalk_create_write_struct(NULL, NULL, keep_error, keep_warning) == NULL);
    CHECK(warning_count == 1);
    CHECK(strcmp(warnings[0], "Application  is  running with dalk from libdalk-1.2.8") == 0);
    return 0;
}

/* A numbered error as the caller's reporter receives it in the plain and
 * stripped forms. */
static int stripped_errors(void) {
    static const struct {
        /* Passed to dalk_set_message_stripping before the error is raised. For "#123 bad",
           stripping numbers drops "#123" but keeps the space, while stripping text leaves the
           digits without the '#'. With both flags the result is the same as for text alone. */
        uint32_t mode;
        const char *seen;
    } forms[] = {{0, "#123 bad"},
                 {DALK_FLAG_STRIP_NUMBERS, " bad"},
                 {DALK_FLAG_STRIP_TEXT, "123"},
                 {DALK_FLAG_STRIP_NUMBERS | DALK_FLAG_STRIP_TEXT, "123"}};
    /* Selects the expected string after the jump, so it has to survive setjmp. ctx needs no
       volatile, since it is not changed between the setjmp and the jump. */
    volatile size_t i;
    for (i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        dalk_struct *ctx =
            dalk_create_read_struct(DALK_LIBDALK_VER_STRING, NULL, keep_error, quiet_warning);
        CHECK(ctx != NULL);
        dalk_set_message_stripping(ctx, forms[i].mode);
        /* The last two forms expect the same "123", so a leftover from the previous pass could
           hide a missing report. */
        last_error[0] = '\0';
        if (setjmp(dalk_jmpbuf(ctx)) == 0) {
            dalk_error(ctx, "#123 bad");
            return 1; /* not reached */
        }
        CHECK(strcmp(last_error, forms[i].seen) == 0);
        dalk_destroy_read_struct(&ctx, NULL, NULL);
    }
    return 0;
}

/* Every kind of data set through the setters and read back through the
 * getters, from C, with the caller's allocator seeing it all released. */
static int info_round_trip(void) {
    struct counter c = {0, 0};
    dalk_struct *ctx = dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, NULL, keep_error,
                                                  quiet_warning, &c, count_malloc, count_free);
    dalk_info *info;
    static const dalk_palette_entry pal[2] = {{1, 2, 3}, {4, 5, 6}};
    static const uint8_t alpha[2] = {7, 8};
    static const uint16_t hist[2] = {9, 10};
    static const uint8_t profile[3] = {11, 12, 13};
    static const char *const params[2] = {"1.5", "2"};
    dalk_sig_bits sbit = {5, 6, 7, 0, 0};
    dalk_color16 bg = {1, 0, 0, 0, 0};
    dalk_time_record when = {2004, 12, 3, 10, 5, 7};
    char key[] = "Title", text[] = "Picture";
    dalk_text_record rec;
    dalk_splt_entry entry = {1, 2, 3, 4, 5};
    char splt_name[] = "suggested";
    dalk_splt_palette splt;
    dalk_unknown_chunk unk;
    uint8_t unk_data[2] = {42, 43};
    uint8_t row0[2] = {0, 1}, row1[2] = {1, 0};
    uint8_t *rows[2];

    uint32_t w, h, proflen;
    int depth, ctype, ilace, comp, filt, n, unit, type;
    int32_t x0, x1, fixed;
    double d1, d2, d3;
    dalk_palette_entry *p;
    uint8_t *bytes;
    uint16_t *hp;
    dalk_sig_bits *sb;
    dalk_color16 *col;
    dalk_time_record *t;
    dalk_text_record *texts;
    dalk_splt_palette *palettes;
    dalk_unknown_chunk *chunks;
    char *name, *units;
    char **pstrings;

    CHECK(ctx != NULL);
    info = dalk_create_info_struct(ctx);
    CHECK(info != NULL);
    if (setjmp(dalk_jmpbuf(ctx))) return 1;
    rec.compression = DALK_TEXT_ZTXT;
    rec.key = key;
    rec.text = text;
    /* Left at 0 on purpose: the getter must later report 7, the length of "Picture", which shows
       that the library measures the text itself. */
    rec.text_length = 0;
    splt.name = splt_name;
    splt.depth = 16;
    splt.entries = &entry;
    splt.entry_count = 1;
    memset(&unk, 0, sizeof unk);
    /* Five bytes take in the four-letter name and its terminator. */
    memcpy(unk.name, "prVt", 5);
    unk.data = unk_data;
    unk.size = 2;
    rows[0] = row0;
    rows[1] = row1;

    /* A 2 by 2 image with one 8-bit palette index per pixel, so a row takes 2 bytes. The row
       arrays and the rowbytes check below depend on this. */
    dalk_set_IHDR(ctx, info, 2, 2, 8, DALK_COLOR_TYPE_PALETTE, DALK_INTERLACE_ADAM7, 0, 0);
    dalk_set_PLTE(ctx, info, pal, 2);
    dalk_set_tRNS(ctx, info, alpha, 2, NULL);
    dalk_set_hIST(ctx, info, hist);
    dalk_set_sBIT(ctx, info, &sbit);
    dalk_set_bKGD(ctx, info, &bg);
    /* Fixed-point values are scaled by 100000, so this is 0.45455, which the floating-point getter
       at the end must return between 0.4545 and 0.4546. */
    dalk_set_gAMA_fixed(ctx, info, 45455);
    dalk_set_cHRM(ctx, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
    dalk_set_sRGB(ctx, info, 2);
    dalk_set_iCCP(ctx, info, "profile", 0, profile, 3);
    dalk_set_pHYs(ctx, info, 1000, 2000, 1);
    dalk_set_oFFs(ctx, info, -4, 5, 1);
    dalk_set_sCAL(ctx, info, 2, 1.5, 2.5);
    dalk_set_pCAL(ctx, info, "calibration", -1, 1, 2, 2, "K", params);
    dalk_set_tIME(ctx, info, &when);
    dalk_set_text(ctx, info, &rec, 1);
    dalk_set_sPLT(ctx, info, &splt, 1);
    dalk_set_unknown_chunks(ctx, info, &unk, 1);
    dalk_set_rows(ctx, info, rows);

    CHECK(dalk_get_IHDR(ctx, info, &w, &h, &depth, &ctype, &ilace, &comp, &filt) == 1);
    CHECK(w == 2 && h == 2 && depth == 8 && ctype == 3 && ilace == 1 && comp == 0 && filt == 0);
    CHECK(dalk_get_channels(ctx, info) == 1 && dalk_get_rowbytes(ctx, info) == 2);
    CHECK(dalk_get_PLTE(ctx, info, &p, &n) == DALK_VALID_PLTE && n == 2 && p[1].blue == 6);
    CHECK(dalk_get_tRNS(ctx, info, &bytes, &n, NULL) == DALK_VALID_tRNS && n == 2);
    /* The pointer comparison proves that the record holds its own copy of the alpha values and not
       the caller's array. */
    CHECK(bytes[0] == 7 && bytes[1] == 8 && bytes != alpha);
    CHECK(dalk_get_hIST(ctx, info, &hp) == DALK_VALID_hIST && hp[1] == 10);
    CHECK(dalk_get_sBIT(ctx, info, &sb) == DALK_VALID_sBIT && sb->blue == 7);
    CHECK(dalk_get_bKGD(ctx, info, &col) == DALK_VALID_bKGD && col->index == 1);
    CHECK(dalk_get_gAMA_fixed(ctx, info, &fixed) == DALK_VALID_gAMA && fixed == 45455);
    /* Asks for just the first and last of the eight values and passes NULL for the rest. White x
       0.3127 becomes 31270 and blue y 0.06 becomes 6000. */
    CHECK(dalk_get_cHRM_fixed(ctx, info, &fixed, NULL, NULL, NULL, NULL, NULL, NULL, &x0) ==
          DALK_VALID_cHRM);
    CHECK(fixed == 31270 && x0 == 6000);
    CHECK(dalk_get_sRGB(ctx, info, &n) == DALK_VALID_sRGB && n == 2);
    CHECK(dalk_get_iCCP(ctx, info, &name, &comp, &bytes, &proflen) == DALK_VALID_iCCP);
    CHECK(strcmp(name, "profile") == 0 && proflen == 3 && bytes[2] == 13);
    /* The ratio is vertical over horizontal resolution, 2000 / 1000. Exact comparison works
       because 2.0 has an exact float form. */
    CHECK(dalk_get_pixel_aspect_ratio(ctx, info) == 2.0f);
    CHECK(dalk_get_x_pixels_per_meter(ctx, info) == 1000);
    /* The offset was stored with unit 1, micrometres, so the getter for pixels must answer 0
       instead of converting. */
    CHECK(dalk_get_y_offset_microns(ctx, info) == 5 && dalk_get_y_offset_pixels(ctx, info) == 0);
    CHECK(dalk_get_sCAL(ctx, info, &unit, &d1, &d2) == DALK_VALID_sCAL);
    CHECK(unit == 2 && d1 == 1.5 && d2 == 2.5);
    CHECK(dalk_get_pCAL(ctx, info, &name, &x0, &x1, &type, &n, &units, &pstrings) ==
          DALK_VALID_pCAL);
    CHECK(strcmp(name, "calibration") == 0 && x0 == -1 && x1 == 1 && type == 2 && n == 2);
    /* Two parameters were set, so index 2 is one past the last and must hold the terminating null. */
    CHECK(strcmp(units, "K") == 0 && strcmp(pstrings[0], "1.5") == 0 && pstrings[2] == NULL);
    CHECK(dalk_get_tIME(ctx, info, &t) == DALK_VALID_tIME && t->year == 2004 && t->second == 7);
    CHECK(dalk_get_text(ctx, info, &texts, &n) == 1 && n == 1);
    CHECK(strcmp(texts[0].key, "Title") == 0 && strcmp(texts[0].text, "Picture") == 0);
    CHECK(texts[0].compression == DALK_TEXT_ZTXT && texts[0].text_length == 7);
    CHECK(dalk_get_sPLT(ctx, info, &palettes) == 1 && palettes[0].entries[0].frequency == 5);
    CHECK(dalk_get_unknown_chunks(ctx, info, &chunks) == 1 && chunks[0].data[1] == 43);
    /* Unlike the alpha values, the row pointers are not copied: the getter returns the caller's
       own array, which therefore has to outlive the record's use of it. */
    CHECK(dalk_get_rows(ctx, info) == rows);
    /* The all-ones mask asks for every validity bit, and exactly the low sixteen must be set.
       Dropping a setter that owns one of these bits changes the expected value. */
    CHECK(dalk_get_valid(ctx, info, 0xffffffffu) == 0xffffu);
    CHECK(dalk_get_gAMA(ctx, info, &d3) == DALK_VALID_gAMA && d3 > 0.4545 && d3 < 0.4546);

    /* The caller's rows are not the record's to release. */
    dalk_destroy_write_struct(&ctx, &info);
    CHECK(ctx == NULL && info == NULL && c.live == 0);
    return 0;
}

/* Stops at the first failing group and exits with 1, after CHECK or a group's recovery branch has
   ended that group early. */
int main(void) {
    if (basics() != 0) return 1;
    if (allocator_and_recovery() != 0) return 1;
    if (signature_and_time() != 0) return 1;
    if (version_outcomes() != 0) return 1;
    if (stripped_errors() != 0) return 1;
    if (info_round_trip() != 0) return 1;
    return 0;
}
