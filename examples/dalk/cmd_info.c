/* dalk info: the header and every chunk in file order with its values.
 *
 * The library stores what it understands in the information records; the
 * order of the chunks is not kept there, so the tool walks the chunk framing
 * itself (length, type, data, CRC) and, for each chunk, prints what the
 * library made of it. A chunk the library refused shows as "(not stored)"
 * and the warnings say why. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "common.h"

/* list_chunks keeps one of these for the record from before the image and one for the record from
   after it. The cursors move forward only, so repeated chunks with the same name are matched to
   successive records. */
typedef struct lister {
    dalk_struct *ctx;
    dalk_info *info;
    int text_cursor, splt_cursor, unknown_cursor; /* next record to match */
} lister;

/* The width is that of the prefix list_chunks prints: 2 spaces, 4 type letters, 1 space, 8 digits
   and 2 spaces make 17. */
#define INDENT "                 " /* continuation lines line up with values */

/* Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
   a signed int. Bytes 00 00 01 0d give 269. */
static uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static const char *color_name(int color_type) {
    switch (color_type) {
        case DALK_COLOR_TYPE_GRAY:
            return "grey";
        case DALK_COLOR_TYPE_RGB:
            return "RGB";
        case DALK_COLOR_TYPE_PALETTE:
            return "palette";
        case DALK_COLOR_TYPE_GRAY_ALPHA:
            return "grey+alpha";
        case DALK_COLOR_TYPE_RGB_ALPHA:
            return "RGBA";
        default:
            return "?";
    }
}

/* Text of a chunk: Latin-1 as UTF-8, control characters escaped. */
static void print_latin1(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        /* Going through unsigned char keeps bytes from 0x80 up positive where char is signed; the
           range tests below depend on it. */
        unsigned c = (unsigned char)s[i];
        if (c == '\n')
            fputs("\\n", stdout);
        else if (c == '\\')
            fputs("\\\\", stdout);
        else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            printf("\\x%02x", c);
        else if (c >= 0xa0) {
            /* Latin-1 codes from 0xa0 up need two UTF-8 bytes: 0xe9 gives 0xc0 | 3 = 0xc3, then
               0x80 | 0x29 = 0xa9. */
            putchar(0xc0 | c >> 6);
            putchar(0x80 | (c & 0x3f));
        } else
            putchar((int)c);
    }
}

/* Bytes of an unknown chunk: printable ASCII (and UTF-8 text when utf8)
 * as they are, the rest escaped. */
static void print_bytes(const uint8_t *p, size_t n, size_t max, int utf8) {
    /* At most max bytes are shown and the rest is counted at the end. A backslash in the data is
       doubled, so it cannot be mistaken for the start of an escape. */
    size_t shown = n < max ? n : max;
    for (size_t i = 0; i < shown; i++) {
        if (p[i] == '\n')
            fputs("\\n", stdout);
        else if (p[i] == '\\')
            fputs("\\\\", stdout);
        else if (p[i] < 0x20 || p[i] == 0x7f || (p[i] >= 0x80 && !utf8))
            printf("\\x%02x", p[i]);
        else
            putchar(p[i]);
    }
    if (shown < n) printf("... (%lu more bytes)", (unsigned long)(n - shown));
}

/* Prints a value scaled by 100000. The sign is written separately because the whole part of a
   small negative number is 0 and would lose it: -45455 prints as -0.45455, and 5 as 0.00005. */
static void print_fixed(int32_t v) {
    printf("%s%ld.%05ld", v < 0 ? "-" : "", (long)(v < 0 ? -(long)v : v) / 100000,
           (long)(v < 0 ? -(long)v : v) % 100000);
}

/* Twelve values to a line. The line break comes before each group, so the list follows its heading
   directly, and the last value of a line gets no trailing space. */
static void print_list16(const uint16_t *v, int n) {
    for (int i = 0; i < n; i++) {
        if (i % 12 == 0) printf("\n" INDENT);
        printf("%u%s", v[i], i + 1 < n && (i + 1) % 12 ? " " : "");
    }
}

/* There is no "(not stored)" case here: the listing starts after a successful read. */
static void show_IHDR(lister *l) {
    uint32_t w, h;
    int depth, ct, il, comp, filt;
    dalk_get_IHDR(l->ctx, l->info, &w, &h, &depth, &ct, &il, &comp, &filt);
    printf(
        "%lux%lu, bit depth %d, colour type %d (%s), compression %d, filter %d, interlace %d "
        "(%s)",
        (unsigned long)w, (unsigned long)h, depth, ct, color_name(ct), comp, filt, il,
        il ? "Adam7" : "none");
}

static void show_PLTE(lister *l) {
    dalk_palette_entry *pal;
    int n;
    /* A zero result means that the record holds no such chunk, usually because the library refused
       it. The functions below use the same test before touching their output variables. */
    if (!dalk_get_PLTE(l->ctx, l->info, &pal, &n)) {
        fputs("(not stored)", stdout);
        return;
    }
    printf("%d entries", n);
    for (int i = 0; i < n; i++) {
        /* Each line of eight starts with the index of its first entry. */
        if (i % 8 == 0) printf("\n" INDENT "%3d:", i);
        printf(" #%02x%02x%02x", pal[i].red, pal[i].green, pal[i].blue);
    }
}

/* The chunk's meaning depends on the colour type: a list of alpha values for a palette image,
   otherwise one grey level or RGB colour that counts as transparent. trans and n serve the first
   case, c the others. */
static void show_tRNS(lister *l) {
    uint8_t *trans;
    int n;
    dalk_color16 *c;
    if (!dalk_get_tRNS(l->ctx, l->info, &trans, &n, &c)) {
        fputs("(not stored)", stdout);
        return;
    }
    int ct = dalk_get_color_type(l->ctx, l->info);
    if (ct == DALK_COLOR_TYPE_PALETTE) {
        printf("%d alpha values", n);
        for (int i = 0; i < n; i++) {
            if (i % 16 == 0) printf("\n" INDENT "%3d:", i);
            printf(" %u", trans[i]);
        }
    } else if (ct == DALK_COLOR_TYPE_GRAY) {
        printf("transparent grey %u", c->gray);
    } else {
        printf("transparent colour red %u, green %u, blue %u", c->red, c->green, c->blue);
    }
}

static void show_gAMA(lister *l) {
    int32_t g;
    if (!dalk_get_gAMA_fixed(l->ctx, l->info, &g)) {
        fputs("(not stored)", stdout);
        return;
    }
    fputs("gamma ", stdout);
    print_fixed(g);
}

static void show_cHRM(lister *l) {
    /* Four x, y pairs in the order of names below: white point first, then red, green and blue.
       Pair i sits at 2 * i and 2 * i + 1. */
    int32_t v[8];
    if (!dalk_get_cHRM_fixed(l->ctx, l->info, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                             &v[7])) {
        fputs("(not stored)", stdout);
        return;
    }
    static const char *const names[4] = {"white", "red", "green", "blue"};
    for (int i = 0; i < 4; i++) {
        printf("%s%s ", i ? ", " : "", names[i]);
        print_fixed(v[2 * i]);
        putchar(' ');
        print_fixed(v[2 * i + 1]);
    }
}

static void show_sRGB(lister *l) {
    static const char *const intents[4] = {"perceptual", "relative colorimetric", "saturation",
                                           "absolute colorimetric"};
    int intent;
    if (!dalk_get_sRGB(l->ctx, l->info, &intent)) {
        fputs("(not stored)", stdout);
        return;
    }
    /* The range test comes before the table lookup, so an intent outside 0..3 prints its number
       with "unknown". */
    printf("rendering intent %d (%s)", intent,
           intent >= 0 && intent < 4 ? intents[intent] : "unknown");
}

static void show_iCCP(lister *l) {
    char *name;
    int comp;
    uint8_t *profile;
    uint32_t len;
    if (!dalk_get_iCCP(l->ctx, l->info, &name, &comp, &profile, &len)) {
        fputs("(not stored)", stdout);
        return;
    }
    fputs("profile '", stdout);
    print_latin1(name, strlen(name));
    printf("', %lu bytes", (unsigned long)len);
}

static void show_sBIT(lister *l) {
    dalk_sig_bits *b;
    if (!dalk_get_sBIT(l->ctx, l->info, &b)) {
        fputs("(not stored)", stdout);
        return;
    }
    /* PNG colour types are sums of flags, and the masks pick out one flag each. Palette (3)
       includes the colour flag and so prints red, green and blue; grey+alpha (4) prints grey and
       then alpha. */
    int ct = dalk_get_color_type(l->ctx, l->info);
    if (ct & DALK_COLOR_MASK_COLOR)
        printf("red %u, green %u, blue %u", b->red, b->green, b->blue);
    else
        printf("grey %u", b->gray);
    if (ct & DALK_COLOR_MASK_ALPHA) printf(", alpha %u", b->alpha);
}

static void show_bKGD(lister *l) {
    dalk_color16 *c;
    if (!dalk_get_bKGD(l->ctx, l->info, &c)) {
        fputs("(not stored)", stdout);
        return;
    }
    int ct = dalk_get_color_type(l->ctx, l->info);
    /* Palette has to be tested first, since its type includes the colour flag too and would
       otherwise be shown as RGB. */
    if (ct == DALK_COLOR_TYPE_PALETTE)
        printf("palette index %u", c->index);
    else if (ct & DALK_COLOR_MASK_COLOR)
        printf("red %u, green %u, blue %u", c->red, c->green, c->blue);
    else
        printf("grey %u", c->gray);
}

static void show_hIST(lister *l) {
    uint16_t *hist;
    dalk_palette_entry *pal;
    int n = 0;
    if (!dalk_get_hIST(l->ctx, l->info, &hist)) {
        fputs("(not stored)", stdout);
        return;
    }
    /* The histogram comes without a length of its own; it has one value per palette entry, so the
       palette supplies the count. Without a palette n stays 0 and no values are read. */
    dalk_get_PLTE(l->ctx, l->info, &pal, &n);
    printf("%d frequencies", n);
    print_list16(hist, n);
}

static void show_pHYs(lister *l) {
    uint32_t x, y;
    int unit;
    if (!dalk_get_pHYs(l->ctx, l->info, &x, &y, &unit)) {
        fputs("(not stored)", stdout);
        return;
    }
    /* Unit 1 is the metre, and an inch is 0.0254 m: 2835 pixels per metre make 72.009, printed as
       72 dpi. With any other unit the two numbers are meaningful as a ratio. */
    if (unit == 1)
        printf("%lu x %lu pixels per metre (%.0f x %.0f dpi)", (unsigned long)x, (unsigned long)y,
               x * 0.0254, y * 0.0254);
    else
        printf("%lu x %lu (aspect ratio only, unit %d)", (unsigned long)x, (unsigned long)y, unit);
}

static void show_oFFs(lister *l) {
    int32_t x, y;
    int unit;
    if (!dalk_get_oFFs(l->ctx, l->info, &x, &y, &unit)) {
        fputs("(not stored)", stdout);
        return;
    }
    /* The offsets are signed, so an image can lie left of or above the page origin. */
    printf("x %ld, y %ld %s", (long)x, (long)y,
           unit == 0   ? "pixels"
           : unit == 1 ? "micrometres"
                       : "(unknown unit)");
}

static void show_pCAL(lister *l) {
    char *purpose, *units, **params;
    int32_t x0, x1;
    int type, n;
    if (!dalk_get_pCAL(l->ctx, l->info, &purpose, &x0, &x1, &type, &n, &units, &params)) {
        fputs("(not stored)", stdout);
        return;
    }
    fputs("purpose '", stdout);
    print_latin1(purpose, strlen(purpose));
    printf("', x0 %ld, x1 %ld, equation %d, units '", (long)x0, (long)x1, type);
    print_latin1(units, strlen(units));
    printf("', %d parameters:", n);
    /* The parameters are stored as text, so they print as written in the file and not as converted
       numbers. */
    for (int i = 0; i < n; i++) printf(" %s", params[i]);
}

static void show_sCAL(lister *l) {
    int unit;
    double w, h;
    if (!dalk_get_sCAL(l->ctx, l->info, &unit, &w, &h)) {
        fputs("(not stored)", stdout);
        return;
    }
    printf("%g x %g %s per pixel", w, h, unit == 1 ? "metres" : unit == 2 ? "radians" : "units");
}

static void show_tIME(lister *l) {
    dalk_time_record *t;
    if (!dalk_get_tIME(l->ctx, l->info, &t)) {
        fputs("(not stored)", stdout);
        return;
    }
    printf("%04u-%02u-%02u %02u:%02u:%02u (%s)", t->year, t->month, t->day, t->hour, t->minute,
           t->second, dalk_convert_to_rfc1123(l->ctx, t));
}

/* The k-th text chunk of a kind is the next record with its keyword and
 * kind; a refused chunk leaves no record and is skipped by the search. */
static void show_text(lister *l, const uint8_t *data, uint32_t len, int compression) {
    dalk_text_record *text;
    int n = 0;
    size_t keylen = 0;
    while (keylen < len && data[keylen]) keylen++;
    /* n is preset to 0, so the search below does nothing if there are no text records. */
    dalk_get_text(l->ctx, l->info, &text, &n);
    for (int i = l->text_cursor; i < n; i++) {
        /* Comparing lengths first keeps memcmp inside the record's keyword and stops "Title" from
           matching "Titles". */
        if (strlen(text[i].key) != keylen || memcmp(text[i].key, data, keylen) != 0) continue;
        /* Both sides are reduced to "zTXt or not", so a plain and a compressed chunk with the same
           keyword are not mixed up. */
        if ((text[i].compression == DALK_TEXT_ZTXT) != (compression == DALK_TEXT_ZTXT)) continue;
        /* The cursor moves on a match alone. If chunk A was refused and B stored, the records hold
           just B: A finds nothing and leaves the cursor at 0, so B still finds its record. */
        l->text_cursor = i + 1;
        print_latin1(text[i].key, keylen);
        fputs(": ", stdout);
        print_latin1(text[i].text, text[i].text_length);
        return;
    }
    fputs("(not stored)", stdout);
}

static void show_sPLT(lister *l, const uint8_t *data, uint32_t len) {
    dalk_splt_palette *p;
    int n = dalk_get_sPLT(l->ctx, l->info, &p);
    for (int i = l->splt_cursor; i < n; i++) {
        /* The length test keeps memcmp within the chunk's bytes when a record's name is longer
           than the whole chunk. */
        if (strlen(p[i].name) > len || memcmp(p[i].name, data, strlen(p[i].name)) != 0) continue;
        l->splt_cursor = i + 1;
        fputs("'", stdout);
        print_latin1(p[i].name, strlen(p[i].name));
        printf("', depth %u, %ld entries", p[i].depth, (long)p[i].entry_count);
        for (int32_t k = 0; k < p[i].entry_count; k++) {
            const dalk_splt_entry *e = &p[i].entries[k];
            /* Four entries to a line, each as red, green, blue, alpha and frequency. */
            if (k % 4 == 0) printf("\n" INDENT);
            printf("(%u %u %u %u: %u)%s", e->red, e->green, e->blue, e->alpha, e->frequency,
                   k + 1 < p[i].entry_count && k % 4 != 3 ? " " : "");
        }
        return;
    }
    fputs("(not stored)", stdout);
}

/* iTXt is not interpreted by the library; its layout is simple enough to
 * show: keyword, compression flag and method, language, translated keyword,
 * text. */
static void show_iTXt(const uint8_t *p, uint32_t n) {
    const uint8_t *end = p + n, *f[3];
    const uint8_t *key = p;
    const uint8_t *q = memchr(p, 0, n);
    /* After the keyword's zero byte there must be two more bytes, flag and method. When the layout
       is broken here or below, the function returns and just the "kept as unknown" line remains. */
    if (!q || end - q < 3) return;
    int compressed = q[1];
    /* Steps over the zero, the flag and the method. With the keyword "Hi" the zero is at offset 2,
       the flag at 3, the method at 4 and the language starts at 5. */
    q += 3;
    /* Language and translated keyword each end with a zero byte; either may be empty, but the zero
       has to be there. */
    for (int i = 0; i < 2; i++) {
        f[i] = q;
        q = memchr(q, 0, (size_t)(end - q));
        if (!q) return;
        q++;
    }
    /* The text itself has no terminator and runs to the end of the chunk, so its length comes from
       end. */
    f[2] = q;
    printf("\n" INDENT "international text, keyword '%s', language '%s', translated '%s'",
           (const char *)key, (const char *)f[0], (const char *)f[1]);
    printf("\n" INDENT);
    if (compressed)
        printf("(compressed text, %lu bytes)", (unsigned long)(end - f[2]));
    else
        print_bytes(f[2], (size_t)(end - f[2]), 200, 1);
}

static void show_unknown(lister *l, const uint8_t *type) {
    dalk_unknown_chunk *u;
    int n = dalk_get_unknown_chunks(l->ctx, l->info, &u);
    /* Same scheme as the text search: look from the cursor for the next record of this type, then
       move past it. */
    for (int i = l->unknown_cursor; i < n; i++) {
        if (memcmp(u[i].name, type, 4) != 0) continue;
        l->unknown_cursor = i + 1;
        /* Bit 0x20 is what makes an ASCII letter lower case, and PNG keeps properties there: the
           first letter says ancillary, the fourth safe to copy. iTXt has both letters in lower
           case, so it is ancillary and safe to copy. */
        printf("kept as unknown (%s, %s)", type[0] & 0x20 ? "ancillary" : "critical",
               type[3] & 0x20 ? "safe to copy" : "unsafe to copy");
        if (memcmp(type, "iTXt", 4) == 0) {
            show_iTXt(u[i].data, u[i].size);
        } else if (u[i].size) {
            printf("\n" INDENT);
            print_bytes(u[i].data, u[i].size, 60, 0);
        }
        return;
    }
    fputs("(not stored)", stdout);
}

/* ---- chunks decoded from their own bytes ----
 * The animation chunks and the new colour chunks are shown from the file's
 * bytes, as laid out in the file; the library's view of the animation
 * follows the listing (the frames composed, or the fault). */

static uint16_t be16(const uint8_t *p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

static const char *dispose_name(unsigned op) {
    /* op is a raw byte from the file, so it is checked against the table size before use. */
    static const char *const names[] = {"none", "background", "previous"};
    return op < 3 ? names[op] : "invalid";
}

static const char *blend_name(unsigned op) {
    return op == 0 ? "source" : op == 1 ? "over" : "invalid";
}

/* Code points of ITU-T H.273 by name (NULL: reserved or unnamed). */
static const char *primaries_name(unsigned v) {
    switch (v) {
        case 1:
            return "BT.709";
        case 2:
            return "unspecified";
        case 4:
            return "BT.470 System M";
        case 5:
            return "BT.470 System B, G (BT.601 625-line)";
        case 6:
            return "BT.601 525-line (SMPTE 170M)";
        case 7:
            return "SMPTE 240M";
        case 8:
            return "generic film";
        case 9:
            return "BT.2020, BT.2100";
        case 10:
            return "SMPTE ST 428-1 (CIE XYZ)";
        case 11:
            return "SMPTE RP 431-2 (DCI-P3)";
        case 12:
            return "SMPTE EG 432-1 (Display P3)";
        case 22:
            return "EBU Tech. 3213-E";
        default:
            return NULL;
    }
}

static const char *transfer_name(unsigned v) {
    switch (v) {
        case 1:
            return "BT.709";
        case 2:
            return "unspecified";
        case 4:
            return "gamma 2.2 (BT.470 System M)";
        case 5:
            return "gamma 2.8 (BT.470 System B, G)";
        case 6:
            return "BT.601";
        case 7:
            return "SMPTE 240M";
        case 8:
            return "linear";
        case 9:
            return "logarithmic 100:1";
        case 10:
            return "logarithmic 316:1";
        case 11:
            return "IEC 61966-2-4 (xvYCC)";
        case 12:
            return "BT.1361";
        case 13:
            return "sRGB (IEC 61966-2-1)";
        case 14:
            return "BT.2020 10-bit";
        case 15:
            return "BT.2020 12-bit";
        case 16:
            return "PQ (SMPTE ST 2084)";
        case 17:
            return "SMPTE ST 428-1";
        case 18:
            return "HLG (ARIB STD-B67)";
        default:
            return NULL;
    }
}

static const char *matrix_name(unsigned v) {
    switch (v) {
        case 0:
            return "identity (RGB)";
        case 1:
            return "BT.709";
        case 2:
            return "unspecified";
        case 4:
            return "FCC";
        case 5:
            return "BT.470 System B, G";
        case 6:
            return "BT.601";
        case 7:
            return "SMPTE 240M";
        case 8:
            return "YCgCo";
        case 9:
            return "BT.2020 non-constant luminance";
        case 10:
            return "BT.2020 constant luminance";
        case 11:
            return "SMPTE ST 2085";
        case 12:
            return "chromaticity-derived non-constant luminance";
        case 13:
            return "chromaticity-derived constant luminance";
        case 14:
            return "ICtCp";
        default:
            return NULL;
    }
}

/* The number is printed in every case, so a code without a name can still be looked up. */
static void print_code(const char *what, unsigned v, const char *name) {
    printf("%s %u", what, v);
    if (name) printf(" (%s)", name);
}

/* Returns 1 when the chunk was one of these and has been shown. */
static int show_decoded(const uint8_t *type, const uint8_t *d, uint32_t len) {
    /* Each branch checks the chunk's length before it reads fields at fixed offsets. A bad length
       also returns 1: the chunk has had its line, and list_chunks must not go on to show it as
       unknown. */
    if (memcmp(type, "acTL", 4) == 0) {
        if (len != 8) return fputs("(bad length)", stdout), 1;
        uint32_t plays = be32(d + 4);
        printf("animation: %lu frames, ", (unsigned long)be32(d));
        /* A play count of 0 means endless repetition. */
        if (plays)
            printf("plays %lu", (unsigned long)plays);
        else
            fputs("plays forever", stdout);
        return 1;
    }
    if (memcmp(type, "fcTL", 4) == 0) {
        if (len != 26) return fputs("(bad length)", stdout), 1;
        /* A denominator of 0 stands for 100, so a delay stored as 5/0 prints as 5/100 with a note.
           The other fields are four bytes each from offset 0: sequence number, width, height, x
           and y; then come the two delay halves and two single-byte codes. */
        unsigned den = be16(d + 22);
        printf("frame control %lu: %lux%lu at %lu,%lu, delay %u/%u s%s, dispose %s, blend %s",
               (unsigned long)be32(d), (unsigned long)be32(d + 4), (unsigned long)be32(d + 8),
               (unsigned long)be32(d + 12), (unsigned long)be32(d + 16), be16(d + 20),
               den ? den : 100, den ? "" : " (denominator 0: 100)", dispose_name(d[24]),
               blend_name(d[25]));
        return 1;
    }
    if (memcmp(type, "fdAT", 4) == 0) {
        if (len < 4) return fputs("(bad length)", stdout), 1;
        /* The first four bytes are a sequence number and not image data, hence len - 4. */
        printf("frame data %lu, %lu bytes", (unsigned long)be32(d), (unsigned long)(len - 4));
        return 1;
    }
    if (memcmp(type, "eXIf", 4) == 0) {
        /* The four-byte marks contain a zero, so they are compared with memcmp, and the length is
           tested first because the chunk can be shorter than a mark. */
        const char *order = len >= 4 && memcmp(d, "II*\0", 4) == 0   ? "little-endian (II)"
                            : len >= 4 && memcmp(d, "MM\0*", 4) == 0 ? "big-endian (MM)"
                                                                     : NULL;
        if (order)
            printf("Exif, %s byte order, %lu bytes", order, (unsigned long)len);
        else
            printf("Exif without a valid byte-order mark, %lu bytes", (unsigned long)len);
        return 1;
    }
    if (memcmp(type, "cICP", 4) == 0) {
        if (len != 4) return fputs("(bad length)", stdout), 1;
        print_code("primaries", d[0], primaries_name(d[0]));
        print_code(", transfer", d[1], transfer_name(d[1]));
        print_code(", matrix", d[2], matrix_name(d[2]));
        /* Anything but 0 or 1 in the last byte is shown as invalid. */
        printf(", %s range", d[3] == 1 ? "full" : d[3] == 0 ? "narrow" : "invalid");
        return 1;
    }
    if (memcmp(type, "mDCV", 4) == 0) {
        if (len != 24) return fputs("(bad length)", stdout), 1;
        static const char *const names[] = {"red", "green", "blue", "white"};
        fputs("mastering display:", stdout);
        /* Each of the four colours is a pair of 16-bit values in steps of 0.00002, so 15635 prints
           as 0.31270. The luminances after them are 32-bit in steps of 0.0001 cd/m2. */
        for (int i = 0; i < 4; i++)
            printf(" %s %.5f,%.5f", names[i], be16(d + 4 * i) * 0.00002,
                   be16(d + 4 * i + 2) * 0.00002);
        printf("\n" INDENT "luminance max %.4f cd/m2, min %.4f cd/m2", be32(d + 16) * 0.0001,
               be32(d + 20) * 0.0001);
        return 1;
    }
    if (memcmp(type, "cLLI", 4) == 0) {
        if (len != 8) return fputs("(bad length)", stdout), 1;
        printf("content light level: MaxCLL %.4f cd/m2, MaxFALL %.4f cd/m2", be32(d) * 0.0001,
               be32(d + 4) * 0.0001);
        return 1;
    }
    return 0;
}

/* The animation as the library composes it: frames, or the fault. */
static void show_animation(const buffer *file) {
    dalk_anim *anim;
    char msg[256];
    /* This decodes the file a second time, independently of the listing, from the bytes already in
       memory. If it cannot be opened as an animation, nothing is printed. */
    if (dalk_anim_open_memory(&anim, file->data, file->size, DALK_FORMAT_RGBA8, NULL, msg,
                              sizeof msg) != DALK_OK)
        return;
    /* n counts the frames actually composed, so it can be compared with the number declared when
       decoding stops early. dalk_anim_next gives 1 for a frame and a negative value for a fault.
       One declared frame, composed and played once, gets no line at all. */
    uint32_t declared = dalk_anim_frame_count(anim), n = 0;
    dalk_frame f;
    int status;
    while ((status = dalk_anim_next(anim, &f, msg, sizeof msg)) == 1) n++;
    if (status < 0)
        printf("  animation broken after %lu of %lu frames: %s\n", (unsigned long)n,
               (unsigned long)declared, msg);
    else if (declared > 1 || n != 1 || dalk_anim_plays(anim) != 1)
        printf("  animation: %lu frames composed\n", (unsigned long)n);
    dalk_anim_close(anim);
}

/* Ties a chunk type to the function that shows it. These functions need just the lister, because
   the library keeps a single record of each such chunk and no search is necessary. */
typedef struct single {
    const char *name;
    void (*show)(lister *);
} single;

static const single singles[] = {
    {"IHDR", show_IHDR}, {"PLTE", show_PLTE}, {"tRNS", show_tRNS}, {"gAMA", show_gAMA},
    {"cHRM", show_cHRM}, {"sRGB", show_sRGB}, {"iCCP", show_iCCP}, {"sBIT", show_sBIT},
    {"bKGD", show_bKGD}, {"hIST", show_hIST}, {"pHYs", show_pHYs}, {"oFFs", show_oFFs},
    {"pCAL", show_pCAL}, {"sCAL", show_sCAL}, {"tIME", show_tIME},
};
#define SINGLES (sizeof singles / sizeof singles[0])

/* Walks the file's bytes for order and sizes and asks the library's records for the values. It
   expects a file that has already been read without error, so the signature is known to be
   present. */
static void list_chunks(png_read *r, const buffer *file) {
    lister before = {r->ctx, r->info, 0, 0, 0};
    lister after = {r->ctx, r->end, 0, 0, 0};
    /* Indexed like singles and shared by both listers, so a repeat after the image is recognised
       as well. */
    int seen[SINGLES] = {0};
    int after_idat = 0;
    uint32_t idat_count = 0;
    uint64_t idat_bytes = 0;
    /* Skips the eight-byte PNG signature. */
    size_t pos = 8;
    /* Twelve bytes is the smallest chunk: length, type and CRC with no data. */
    while (file->size - pos >= 12) {
        uint32_t len = be32(file->data + pos);
        const uint8_t *type = file->data + pos + 4;
        const uint8_t *data = type + 4;
        /* Compared by subtraction, which cannot wrap because at least 12 bytes are left. On a
           cut-off chunk pos stays at its start, so the remainder is reported after the loop. */
        if (len > file->size - pos - 12) break;
        /* Moved on before the chunk is shown, so the test below can tell whether another chunk
           follows. The 13-byte IHDR at 8 takes pos to 33. */
        pos += 12 + (size_t)len;
        int idat = memcmp(type, "IDAT", 4) == 0;
        if (idat) {
            idat_count++;
            idat_bytes += len;
        }
        /* Runs of IDAT make one line. */
        if (idat_count && (!idat || file->size - pos < 12)) {
            /* Printed when the run is over, that is, at the first other chunk or at the end of the
               data. In the first case the chunk that ended the run is then shown on its own line. */
            printf("  IDAT %8llu  %lu chunk%s of image data\n", (unsigned long long)idat_bytes,
                   (unsigned long)idat_count, idat_count == 1 ? "" : "s");
            idat_count = 0;
            idat_bytes = 0;
            /* From here on the values come from the end record, where the library puts what it
               read after the image. */
            after_idat = 1;
        }
        if (idat) continue;
        lister *l = after_idat ? &after : &before;
        /* The type is four bytes in the file without a terminator, so the precision limits the
           output. */
        printf("  %.4s %8lu  ", (const char *)type, (unsigned long)len);
        size_t k = 0;
        while (k < SINGLES && memcmp(singles[k].name, type, 4) != 0) k++;
        if (k < SINGLES) {
            /* The count is 0 the first time, which shows the record. Later ones must not be shown
               from it, since the record would give the first chunk's values again. */
            if (seen[k]++)
                fputs("(repeated: the first one counts)", stdout);
            else
                singles[k].show(l);
        } else if (memcmp(type, "tEXt", 4) == 0) {
            show_text(l, data, len, DALK_TEXT_NONE);
        } else if (memcmp(type, "zTXt", 4) == 0) {
            show_text(l, data, len, DALK_TEXT_ZTXT);
        } else if (memcmp(type, "sPLT", 4) == 0) {
            show_sPLT(l, data, len);
        } else if (memcmp(type, "IEND", 4) == 0) {
            fputs("end of file", stdout);
        } else if (show_decoded(type, data, len)) {
        } else {
            /* Reached by types that have no function of their own, and by iTXt, which show_unknown
               takes apart. */
            show_unknown(l, type);
        }
        putchar('\n');
        /* Whatever follows IEND is not parsed as chunks but counted as trailing bytes. */
        if (memcmp(type, "IEND", 4) == 0) break;
    }
    if (pos < file->size)
        printf("  (%lu bytes after the last chunk)\n", (unsigned long)(file->size - pos));
}

static int info_file(const char *path, int first) {
    buffer file;
    if (buffer_load(&file, path)) {
        fprintf(stderr, "dalk: %s: %s\n", path, strerror(errno));
        return EXIT_FAILED;
    }
    session s;
    session_init(&s, path, &file);
    png_read r;
    png_read_init(&r);
    /* The rows are passed over, but read: the chunks after them count too. */
    r.discard = 1;
    /* Unknown chunks are stored so that they can be listed. */
    r.keep_unknown = DALK_KEEP_ALWAYS;
    /* iTXt is listed from its raw bytes, the other new chunks from the file. */
    r.raw_new_chunks = 1;
    int status = EXIT_OK;
    /* A blank line separates the listings, so the first file gets none. */
    if (!first) putchar('\n');
    if (png_read_file(&s, &r, 0)) {
        /* On stdout with the listings: it is what this file is. */
        printf("%s: error: %s\n", path, s.error);
        status = EXIT_FAILED;
    } else {
        uint32_t w, h;
        int depth, ct, il;
        dalk_get_IHDR(r.ctx, r.info, &w, &h, &depth, &ct, &il, NULL, NULL);
        printf("%s: %lux%lu, %d-bit %s%s, %lu bytes\n", path, (unsigned long)w, (unsigned long)h,
               depth, color_name(ct), il ? ", interlaced" : "", (unsigned long)file.size);
        list_chunks(&r, &file);
        /* Runs for files where the library stored an animation header; a refused acTL leaves the
           animation out. */
        if (dalk_get_acTL(r.ctx, r.info, NULL, NULL)) show_animation(&file);
    }
    /* Warnings are printed after a failed read too, as they may explain it. s.warnings counts
       every warning while the texts are limited, hence both bounds and the remainder line. */
    for (int i = 0; i < s.warnings && i < SESSION_WARNINGS_KEPT; i++)
        printf("  warning: %s\n", s.warning[i]);
    if (s.warnings > SESSION_WARNINGS_KEPT)
        printf("  (%d more warnings)\n", s.warnings - SESSION_WARNINGS_KEPT);
    png_read_free(&r);
    buffer_free(&file);
    return status;
}

int cmd_info(int argc, char **argv) {
    int files = 0, status = EXIT_OK;
    /* The arguments are checked in a pass of their own, so a bad option stops the command before
       any file is listed. A lone "-" passes as a file name. */
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(
                "usage: dalk info FILE...\n"
                "Lists each file's header and every chunk in file order with its values\n"
                "and size in bytes, then any warnings. Exit status 1 if a file does not "
                "read.\n",
                stdout);
            return EXIT_OK;
        }
        if (argv[i][0] == '-' && argv[i][1])
            return usage_error("info: unknown option '%s'", argv[i]);
    }
    for (int i = 1; i < argc; i++) {
        /* One unreadable file sets the exit status but does not keep the remaining files from
           being listed. */
        if (info_file(argv[i], files == 0) != EXIT_OK) status = EXIT_FAILED;
        files++;
    }
    if (!files) return usage_error("usage: dalk info FILE...");
    return status;
}
