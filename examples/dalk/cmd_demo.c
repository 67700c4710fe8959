/* dalk demo: draws a test card in four variants (colour, grey, alpha,
 * palette), writes each in several configurations, reads every file back in
 * pull mode and in push mode, checks the pixels and chunks, and prints a
 * table of sizes and times. Needs no input; exit status 1 if anything does
 * not match. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common.h"

/* At 384 pixels each of the eight bars is 48 wide, and the even width lets a row of 4-bit palette
   indexes end on a whole byte. */
#define CARD_W 384
#define CARD_H 256
#define PUSH_PIECE 1000 /* bytes per dalk_process_data call */

static const char title[] = "libdalk test card";
static const char description[] =
    "Colour bars, a hue sweep, a grey ramp and fine detail, written by dalk demo.";

/* ---- the picture ---- */

static const double bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                  {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

/* Fully saturated colour for h in 0..1, red at both ends. The three channels use one curve,
   shifted by k. For h = 0, t is 5, 3, 1 and the clamped m is 0, 1, 1, which gives red (1, 0, 0);
   for h = 1/3, t is 1, 5, 3, which gives green. */
static void hue(double h, double out[3]) {
    double k[3] = {5, 3, 1};
    for (int c = 0; c < 3; c++) {
        double t = fmod(k[c] + h * 6, 6);
        double m = t < 4 - t ? t : 4 - t;
        out[c] = 1 - (m < 1 ? (m > 0 ? m : 0) : 1);
    }
}

/* Colour of pixel (x, y), each sample 0..1; *alpha for the alpha variant. */
static void card_pixel(uint32_t x, uint32_t y, double rgb[3], double *alpha) {
    /* Sampling at pixel centres keeps u and v strictly between 0 and 1, so the bar index below
       stays in 0..7: x = 383 gives u * 8 = 7.99, hence bar 7. */
    double u = (x + 0.5) / CARD_W, v = (y + 0.5) / CARD_H;
    if (v < 0.36) {
        memcpy(rgb, bars[(int)(u * 8)], sizeof bars[0]);
    } else if (v < 0.6) {
        /* Falls from 1 at the top of the hue band to 0.3 at its bottom. */
        double shade = 1 - (v - 0.36) / 0.24 * 0.7;
        hue(u, rgb);
        for (int c = 0; c < 3; c++) rgb[c] *= shade;
    } else if (v < 0.8) {
        rgb[0] = rgb[1] = rgb[2] = u;
    } else {
        /* Fine detail: stripes narrowing from left to right. */
        int period = 2 + (int)((1 - u) * 14);
        /* period runs from 15 at the left edge down to 2 at the right, so the stripes go from 7
           pixels wide to 1 and the divisor cannot reach zero. */
        rgb[0] = rgb[1] = rgb[2] = (x / (period / 2)) % 2 ? 0.9 : 0.1;
    }
    /* The distance from the centre drives both the ring, which overwrites whatever band lies below
       it (radius 102.4), and the alpha value. */
    double dx = x + 0.5 - CARD_W / 2.0, dy = y + 0.5 - CARD_H / 2.0;
    double d = sqrt(dx * dx + dy * dy);
    if (fabs(d - CARD_H * 0.4) < 2) rgb[0] = rgb[1] = rgb[2] = 1; /* a ring */
    /* Opaque up to 32 pixels from the centre and fully transparent from 160 on; at d = 96 it is
       1.25 - 0.75 = 0.5. */
    double a = 1.25 - d / (CARD_H * 0.5);
    *alpha = a < 0 ? 0 : a > 1 ? 1 : a;
}

/* The weights add up to 1, so white stays at full scale and the 16-bit conversion in draw ends at
   65535. */
static double luma(const double rgb[3]) {
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

/* The palette variant: the eight bar colours and eight greys; the black
 * entry is half transparent. */
static void palette_of(dalk_palette_entry pal[16]) {
    for (int i = 0; i < 8; i++) {
        pal[i].red = (uint8_t)(bars[i][0] * 255);
        pal[i].green = (uint8_t)(bars[i][1] * 255);
        pal[i].blue = (uint8_t)(bars[i][2] * 255);
        /* Integer division gives 0, 36, 72, 109, 145, 182, 218, 255. Black and white therefore
           occur twice in the palette: black at 7 and 8, white at 0 and 15. */
        pal[8 + i].red = pal[8 + i].green = pal[8 + i].blue = (uint8_t)(i * 255 / 7);
    }
}
/* Shorter than the palette on purpose of the format: tRNS may cover just the first entries, and
   the rest count as opaque. Index 7 is the black bar. */
static const uint8_t palette_alpha[8] = {255, 255, 255, 255, 255, 255, 255, 128};

/* Index of the entry with the smallest squared RGB distance. The strict comparison lets the lower
   index win a tie, so black maps to the half transparent entry 7 and not to the opaque 8, and
   white to 0 and not to 15. */
static int nearest(const dalk_palette_entry pal[16], const double rgb[3]) {
    int best = 0;
    double best_d = 1e9;
    for (int i = 0; i < 16; i++) {
        double dr = pal[i].red / 255.0 - rgb[0], dg = pal[i].green / 255.0 - rgb[1],
               db = pal[i].blue / 255.0 - rgb[2];
        double d = dr * dr + dg * dg + db * db;
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

/* channels is the number of samples stored per pixel, 1 for a palette index. It has to agree with
   color_type, because draw sizes the rows from it while card_setup puts color_type in the header. */
typedef struct variant {
    const char *name;
    int color_type, bit_depth, channels;
} variant;

static const variant variants[] = {
    {"colour", DALK_COLOR_TYPE_RGB, 8, 3},
    {"grey", DALK_COLOR_TYPE_GRAY, 16, 1},
    {"alpha", DALK_COLOR_TYPE_RGB_ALPHA, 8, 4},
    {"palette", DALK_COLOR_TYPE_PALETTE, 4, 1},
};
#define VARIANTS (sizeof variants / sizeof variants[0])

/* Renders the card in the sample layout a PNG row has, so the same rows serve as writer input and
   as the reference for verify. On 0 the caller releases img with image_free. */
static int draw(const variant *v, image *img) {
    img->width = CARD_W;
    img->height = CARD_H;
    img->channels = v->channels;
    img->bit_depth = v->bit_depth;
    /* Bits rounded up to bytes: 1152 for colour, 768 for grey, 1536 for alpha and 192 for the
       palette variant. */
    img->rowbytes = (CARD_W * v->channels * v->bit_depth + 7) / 8;
    if (image_alloc(img)) return -1;
    dalk_palette_entry pal[16];
    palette_of(pal);
    for (uint32_t y = 0; y < CARD_H; y++) {
        uint8_t *row = img->rows[y];
        for (uint32_t x = 0; x < CARD_W; x++) {
            double rgb[3], a;
            card_pixel(x, y, rgb, &a);
            if (v->color_type == DALK_COLOR_TYPE_PALETTE) {
                /* Two pixels share a byte, the left one in the high half: x = 0 shifts by 4, x = 1
                   by 0. The halves are merged with |=, so the row has to start out zeroed. */
                row[x / 2] |= (uint8_t)(nearest(pal, rgb) << (x % 2 ? 0 : 4));
            } else if (v->bit_depth == 16) {
                /* PNG stores 16-bit samples high byte first, whatever the byte order of the
                   machine. */
                unsigned g = (unsigned)(luma(rgb) * 65535 + 0.5);
                row[2 * x] = (uint8_t)(g >> 8);
                row[2 * x + 1] = (uint8_t)g;
            } else {
                uint8_t *p = row + (size_t)x * v->channels;
                for (int c = 0; c < 3; c++) p[c] = (uint8_t)(rgb[c] * 255 + 0.5);
                if (v->channels == 4) p[3] = (uint8_t)(a * 255 + 0.5);
            }
        }
    }
    return 0;
}

/* ---- configurations ---- */

typedef struct config {
    /* filters, weighted and level go into encode_options as they stand; interlace takes another
       way, through card_job to the header call in card_setup. */
    const char *name;
    int interlace, filters, weighted, level;
} config;

static const config configs[] = {
    {"default", 0, -1, 0, -1},
    {"interlaced", 1, -1, 0, -1},
    {"none, level 1", 0, DALK_FILTER_NONE, 0, 1},
    {"paeth, level 9", 0, DALK_FILTER_PAETH, 0, 9},
    {"all, weighted", 0, DALK_FILTER_ALL, 1, -1},
};
#define CONFIGS (sizeof configs / sizeof configs[0])

/* Handed to card_setup through the writer's setup_arg. It holds pointers into the static tables
   and has to stay alive while png_write_file runs. */
typedef struct card_job {
    const variant *v;
    const config *c;
} card_job;

/* The header, the palette for the palette variant, and a few chunks in both
 * places: title and gamma before the image, time and description after. */
static void card_setup(dalk_struct *ctx, dalk_info *info, dalk_info *end, void *arg) {
    const card_job *job = arg;
    dalk_set_IHDR(ctx, info, CARD_W, CARD_H, job->v->bit_depth, job->v->color_type,
                  job->c->interlace ? DALK_INTERLACE_ADAM7 : DALK_INTERLACE_NONE,
                  DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
    if (job->v->color_type == DALK_COLOR_TYPE_PALETTE) {
        dalk_palette_entry pal[16];
        palette_of(pal);
        /* Sixteen entries is the most that 4-bit indexes can address. */
        dalk_set_PLTE(ctx, info, pal, 16);
        dalk_set_tRNS(ctx, info, palette_alpha, 8, NULL);
    }
    /* gAMA values are scaled by 100000, so this is 0.45455, about 1/2.2. */
    dalk_set_gAMA_fixed(ctx, info, 45455);
    dalk_set_pHYs(ctx, info, 2835, 2835, 1); /* 72 dpi */
    dalk_text_record text[2];
    memset(text, 0, sizeof text);
    text[0].compression = DALK_TEXT_NONE;
    /* The casts just drop const to fit the record's fields; the strings themselves must not be
       written to. */
    text[0].key = (char *)"Title";
    text[0].text = (char *)title;
    text[0].text_length = (uint32_t)strlen(title);
    text[1].compression = DALK_TEXT_ZTXT;
    text[1].key = (char *)"Description";
    text[1].text = (char *)description;
    text[1].text_length = (uint32_t)strlen(description);
    dalk_set_text(ctx, info, &text[0], 1);
    dalk_set_text(ctx, end, &text[1], 1);
    dalk_time_record t;
    dalk_convert_from_time_t(&t, 1104537600); /* 2005-01-01, so files repeat */
    dalk_set_tIME(ctx, end, &t);
}

/* ---- checking what comes back ---- */

static int has_text(dalk_struct *ctx, dalk_info *info, const char *key, const char *value) {
    dalk_text_record *text;
    int n = 0;
    dalk_get_text(ctx, info, &text, &n);
    for (int i = 0; i < n; i++)
        if (strcmp(text[i].key, key) == 0 && strcmp(text[i].text, value) == 0) return 1;
    return 0;
}

/* NULL when the read-back matches, else what differs. */
static const char *verify(png_read *r, const image *card) {
    if (!image_equal(&r->img, card)) return "pixels differ";
    /* Text and time are looked for in both records and the results combined, so the check is that
       they survived, not on which side of the image they came back. gAMA is expected in the first
       record. */
    dalk_info *where[2] = {r->info, r->end};
    int title_found = 0, description_found = 0, time_found = 0;
    for (int i = 0; i < 2; i++) {
        title_found |= has_text(r->ctx, where[i], "Title", title);
        description_found |= has_text(r->ctx, where[i], "Description", description);
        time_found |= dalk_get_valid(r->ctx, where[i], DALK_VALID_tIME) != 0;
    }
    if (!title_found || !description_found) return "text chunks lost";
    if (!time_found) return "tIME lost";
    if (!dalk_get_valid(r->ctx, r->info, DALK_VALID_gAMA)) return "gAMA lost";
    return NULL;
}

/* Reads the file back in one mode; 0 if it matches. */
static int read_back(buffer *file, const image *card, size_t piece, double *ms, char *why,
                     size_t whylen) {
    session s;
    session_init(&s, "test card", file);
    png_read r;
    png_read_init(&r);
    /* The buffer has just been written or read by an earlier pass, so reading has to start again
       from its beginning. */
    file->pos = 0;
    double t0 = now_ms();
    int bad = png_read_file(&s, &r, piece);
    *ms = now_ms() - t0;
    /* The records are examined just after a successful read. diff may point into s.error, so the
       message is formatted while s still exists. */
    const char *diff = bad ? s.error : verify(&r, card);
    if (diff)
        snprintf(why, whylen, "%s read: %s", piece ? "push" : "pull", diff);
    else if (s.warnings)
        snprintf(why, whylen, "warning: %s", s.warning[0]);
    png_read_free(&r);
    /* A warning counts as a failure too, even when pixels and chunks match. */
    return diff || s.warnings;
}

int cmd_demo(int argc, char **argv) {
    const char *dir = NULL;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(
                "usage: dalk demo [-o DIR]\n"
                "Draws a test card (colour, grey, alpha and palette variants), writes it in\n"
                "several configurations, reads each file back in pull and push mode, checks\n"
                "pixels and chunks and prints sizes and times. -o DIR keeps the files.\n",
                stdout);
            return EXIT_OK;
        }
        /* A trailing -o without a directory fails this test and is reported as an unknown
           argument. */
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            dir = argv[++i];
        else
            return usage_error("demo: unknown argument '%s' (see dalk demo --help)", argv[i]);
    }
    printf("libdalk %s: a %dx%d test card, written and read back in pull and push mode\n\n",
           dalk_get_libdalk_ver(NULL), CARD_W, CARD_H);
    printf("%-8s %-15s %9s %7s %9s %9s %9s  %s\n", "variant", "configuration", "bytes", "ratio",
           "write ms", "pull ms", "push ms", "result");
    int failures = 0, files = 0;
    /* Each variant is drawn once and shared by its five configurations, which makes 20 files in a
       full run. */
    for (size_t vi = 0; vi < VARIANTS; vi++) {
        const variant *v = &variants[vi];
        image card;
        if (draw(v, &card)) {
            fprintf(stderr, "dalk: out of memory\n");
            return EXIT_FAILED;
        }
        uint8_t **rows = card.rows;
        for (size_t ci = 0; ci < CONFIGS; ci++) {
            const config *c = &configs[ci];
            encode_options o;
            encode_options_init(&o);
            o.filters = c->filters;
            o.weighted = c->weighted;
            o.level = c->level;
            card_job job = {v, c};
            buffer file;
            memset(&file, 0, sizeof file);
            session s;
            session_init(&s, "test card", &file);
            png_write w;
            png_write_init(&w);
            w.setup = card_setup;
            w.setup_arg = &job;
            w.options = &o;
            w.rows = rows;
            double t0 = now_ms();
            int bad = png_write_file(&s, &w);
            double write_ms = now_ms() - t0, pull_ms = 0, push_ms = 0;
            png_write_free(&w);
            char why[300] = "";
            /* A warning while writing makes the file bad as well. Once bad is set, both reads are
               skipped, so their times print as 0.00 and why keeps the first reason. */
            if (bad)
                snprintf(why, sizeof why, "write: %s", s.error);
            else if (s.warnings)
                snprintf(why, sizeof why, "warning: %s", s.warning[0]), bad = 1;
            if (!bad) bad = read_back(&file, &card, 0, &pull_ms, why, sizeof why);
            if (!bad) bad = read_back(&file, &card, PUSH_PIECE, &push_ms, why, sizeof why);
            /* The ratio is taken against packed pixel bytes without filter bytes: 1152 * 256 =
               294912 for the colour variant. */
            double raw = (double)card.rowbytes * card.height;
            printf("%-8s %-15s %9lu %6.1f%% %9.2f %9.2f %9.2f  %s\n", v->name, c->name,
                   (unsigned long)file.size, 100.0 * file.size / raw, write_ms, pull_ms, push_ms,
                   bad ? why : "ok");
            if (dir && !bad) {
                char path[4096];
                char slug[32];
                size_t k = 0;
                /* Drops commas and turns spaces into hyphens: "none, level 1" becomes
                   none-level-1. The k + 1 bound keeps room for the final zero. */
                for (const char *p = c->name; *p && k + 1 < sizeof slug; p++)
                    if (*p != ',') slug[k++] = *p == ' ' ? '-' : *p;
                slug[k] = 0;
                snprintf(path, sizeof path, "%s/card-%s-%s.png", dir, v->name, slug);
                /* The table row is already printed here, so a failed save shows on stderr and in
                   the failure count while the row still says ok. */
                if (buffer_save(&file, path)) {
                    fprintf(stderr, "dalk: %s: %s\n", path, strerror(errno));
                    bad = 1;
                }
            }
            failures += bad;
            files++;
            buffer_free(&file);
        }
        image_free(&card);
    }
    if (failures) {
        printf("\n%d of %d files did not come back as written.\n", failures, files);
        return EXIT_FAILED;
    }
    printf("\nAll %d files came back with the same pixels and chunks.\n", files);
    return EXIT_OK;
}
