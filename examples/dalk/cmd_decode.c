/* dalk decode: pixels out as PAM (or PGM/PPM), with the common read
 * transformations. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common.h"

/* FORMAT_PAM must stay 0: cmd_decode clears its options with memset and relies on that for PAM as
   the default. */
enum { FORMAT_PAM, FORMAT_PGM, FORMAT_PPM };

typedef struct decode_options {
    int rgba8, rgba16, strip16, gray;
    double gamma;   /* screen gamma; 0: no correction */
    int background; /* 0 none, 1 the colour below, 2 the file's bKGD */
    /* Filled and read only when background is 1. */
    unsigned bg[3]; /* 8-bit red, green, blue */
    int format;
    /* In bytes; write_frames turns 0 into no limit. */
    uint64_t max_memory;
} decode_options;

static const char help[] =
    "usage: dalk decode FILE -o OUT [options]\n"
    "Writes the pixels of a PNG file as PAM (P7), or as PGM or PPM when OUT ends\n"
    "in .pgm or .ppm (grey or RGB, alpha dropped unless composited). OUT '-' is\n"
    "standard output (PAM); any other ending is an error. Palettes and bit depths\n"
    "below 8 are always expanded.\n"
    "  --rgba8             8-bit RGBA whatever the file holds\n"
    "  --rgba16            16-bit RGBA whatever the file holds\n"
    "  --strip16           16-bit samples reduced to 8 bits\n"
    "  --gray              colour reduced to grey\n"
    "  --gamma SCREEN      gamma correction for a display of this gamma (e.g. 2.2)\n"
    "  --background R,G,B  composite over this 8-bit colour ('file': the file's bKGD)\n"
    "  --frames DIR        every frame of an animation composed onto the canvas, one\n"
    "                      RGBA PAM file each, DIR/frame-00000.pam and on (DIR must\n"
    "                      exist; 8-bit unless --rgba16; a still image is one frame)\n";

static int parse_background(const char *v, decode_options *o) {
    if (strcmp(v, "file") == 0) {
        o->background = 2;
        return 0;
    }
    unsigned r, g, b;
    char tail;
    /* The trailing %c catches anything after the third number: "1,2,3" converts 3 items and
       passes, "1,2,3x" converts 4 and "1,2" only 2, so both fail. The options are written only
       after this test, so a bad value leaves them as they were. */
    if (sscanf(v, "%u,%u,%u%c", &r, &g, &b, &tail) != 3 || r > 255 || g > 255 || b > 255) return -1;
    o->bg[0] = r;
    o->bg[1] = g;
    o->bg[2] = b;
    o->background = 1;
    return 0;
}

/* Requests the output format once the header is known. The library applies
 * the requests in its own fixed order, whatever the order of the calls. */
static void decode_setup(dalk_struct *ctx, dalk_info *info, void *arg) {
    const decode_options *o = arg;
    int color_type = dalk_get_color_type(ctx, info);
    int depth = dalk_get_bit_depth(ctx, info);
    int colour = (color_type & DALK_COLOR_MASK_COLOR) != 0;
    /* Tells whether the rows will carry alpha once expanded, with tRNS counted as such. The
       compositing branches below set it to 0, and the strip and add requests at the end depend on
       that. */
    int alpha = (color_type & DALK_COLOR_MASK_ALPHA) || dalk_get_valid(ctx, info, DALK_VALID_tRNS);

    /* PAM samples are 8 or 16 bits: palettes to RGB, low grey depths to 8
     * bits, tRNS to an alpha channel. */
    dalk_set_expand(ctx);

    if (o->gamma > 0) {
        double file_gamma;
        if (!dalk_get_gAMA(ctx, info, &file_gamma)) file_gamma = 1 / 2.2; /* as sRGB */
        dalk_set_gamma(ctx, o->gamma, file_gamma);
    }
    if (o->background == 2) {
        dalk_color16 *bkgd;
        /* A file without bKGD is not composited at all, and its alpha is kept or dropped as if no
           background had been asked for. */
        if (dalk_get_bKGD(ctx, info, &bkgd)) {
            dalk_set_background(ctx, bkgd, DALK_BG_GAMMA_FILE, 1, 1.0);
            alpha = 0;
        }
    } else if (o->background == 1) {
        /* Given in 8 bits, and in the expanded format, so 16-bit files need
         * it widened; grey files use its luminance. */
        unsigned scale = depth == 16 ? 257 : 1;
        dalk_color16 bg;
        memset(&bg, 0, sizeof bg);
        /* A factor of 257 maps the 8-bit range exactly onto 16 bits: 255 becomes 65535 and 128
           becomes 32896. */
        bg.red = (uint16_t)(o->bg[0] * scale);
        bg.green = (uint16_t)(o->bg[1] * scale);
        bg.blue = (uint16_t)(o->bg[2] * scale);
        /* The weights add up to 32768, and the 16384 rounds to nearest. White gives (255 * 32768 +
           16384) / 32768 = 255; pure red gives 1793224 / 32768 = 54. The division comes before the
           scaling, so the grey is rounded in 8 bits and then widened like the other channels. */
        bg.gray = (uint16_t)((o->bg[0] * 6968 + o->bg[1] * 23434 + o->bg[2] * 2366 + 16384) /
                             32768 * scale);
        dalk_set_background(ctx, &bg, DALK_BG_GAMMA_SCREEN, 1, 1.0);
        alpha = 0;
    }

    /* PGM has a single channel, so colour files are reduced for it even without --gray; files that
       are already grey need no request. */
    if (colour && (o->gray || o->format == FORMAT_PGM))
        dalk_set_rgb_to_gray(ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
    /* to_rgba16 counts on this for --rgba16: it expects three or four channels and would misplace
       the samples of a grey row. */
    if (!colour && (o->rgba8 || o->rgba16 || o->format == FORMAT_PPM)) dalk_set_gray_to_rgb(ctx);
    if (o->strip16 || o->rgba8) dalk_set_strip_16(ctx);
    /* PGM and PPM have no place for alpha. After compositing the flag is already 0 and nothing is
       left to strip. */
    if (alpha && o->format != FORMAT_PAM) dalk_set_strip_alpha(ctx);
    /* Opaque alpha for --rgba8. --rgba16 adds its own after reading: the
     * library's filler is one byte, so a 16-bit filler sample cannot be
     * fully opaque. */
    if (!alpha && o->rgba8) dalk_set_add_alpha(ctx, 0xff, DALK_FILLER_TRAILING);
}

/* 8-bit samples widened to 16 (v * 257) and an opaque alpha channel added
 * when there is none. -1 with msg filled when out of memory or over the
 * limit. */
static int to_rgba16(image *img, uint64_t max_memory, char *msg, size_t n) {
    /* The copy takes over the dimensions and then gets rows of its own. Until the conversion is
       complete img is not changed, so after a failure the caller still holds the old image and
       frees it as usual. */
    image out = *img;
    out.channels = 4;
    out.bit_depth = 16;
    out.rowbytes = img->width * 8u;
    /* Above this width the multiplication by 8 has wrapped in 32 bits: 536870912 pixels would give
       0 bytes a row. The wrapped value is rejected here before anything uses it. */
    if (img->width > UINT32_MAX / 8) {
        snprintf(msg, n, "out of memory");
        return -1;
    }
    if (image_check_memory(&out, max_memory, msg, n)) return -1;
    if (image_alloc(&out)) {
        snprintf(msg, n, "out of memory");
        return -1;
    }
    /* Either 1 or 2, since decode_setup has expanded all lower depths. */
    int in_bytes = img->bit_depth / 8;
    for (uint32_t y = 0; y < img->height; y++) {
        const uint8_t *s = img->rows[y];
        uint8_t *d = out.rows[y];
        for (uint32_t x = 0; x < img->width; x++) {
            /* Writes four big-endian samples for each pixel, while s moves only past samples that
               exist. The 8-bit RGB pixel 10, 20, 30 becomes the bytes 0a 0a 14 14 1e 1e ff ff. */
            for (int c = 0; c < 4; c++) {
                if (c >= img->channels) { /* no alpha */
                    d[0] = d[1] = 0xff;
                } else if (in_bytes == 2) {
                    d[0] = s[0];
                    d[1] = s[1];
                    s += 2;
                } else {
                    d[0] = d[1] = s[0];
                    s++;
                }
                d += 2;
            }
        }
    }
    /* The old rows go first, then img takes over the new ones, so the caller has one image to free
       as before. */
    image_free(img);
    *img = out;
    return 0;
}

/* Takes what follows the last dot of the whole path, directories included, and gives an empty
   string when there is no dot. "out.d/x" yields "d/x", which matches no format and is refused by
   cmd_decode. Callers compare with strcmp, so "PPM" in capitals does not match either. */
static const char *ext(const char *path) {
    const char *dot = strrchr(path, '.');
    return dot ? dot + 1 : "";
}

/* --frames: every composed frame as DIR/frame-NNNNN.pam (zero-padded, so
 * the names sort in frame order). Exit status 1 when the animation is
 * broken, after the frames before the fault are written. */
static int write_frames(const buffer *file, const char *in, const char *dir,
                        const decode_options *o) {
    dalk_image_options opt;
    dalk_image_options_init(&opt);
    opt.max_pixel_bytes = o->max_memory ? o->max_memory : UINT64_MAX;
    opt.screen_gamma = o->gamma;
    const int wide = o->rgba16;
    dalk_anim *anim;
    char msg[256];
    int status =
        dalk_anim_open_memory(&anim, file->data, file->size,
                              wide ? DALK_FORMAT_RGBA16 : DALK_FORMAT_RGBA8, &opt, msg, sizeof msg);
    if (status != DALK_OK) {
        fprintf(stderr, "dalk: %s: %s\n", in, msg);
        return EXIT_FAILED;
    }
    /* One image serves all frames: its rows are overwritten for each frame and written out before
       the next is composed. */
    image img;
    memset(&img, 0, sizeof img);
    img.width = dalk_anim_width(anim);
    img.height = dalk_anim_height(anim);
    img.channels = 4;
    img.bit_depth = wide ? 16 : 8;
    img.rowbytes = img.width * (wide ? 8u : 4u);
    int result = EXIT_OK;
    /* PAM holds 16-bit samples big-endian; the frames come in host order. */
    if (image_alloc(&img)) {
        fprintf(stderr, "dalk: %s: out of memory\n", in);
        dalk_anim_close(anim);
        return EXIT_FAILED;
    }
    dalk_frame f;
    while ((status = dalk_anim_next(anim, &f, msg, sizeof msg)) == 1) {
        for (uint32_t y = 0; y < img.height; y++) {
            /* Rows are found through the frame's own stride, which need not equal the row size of
               the output image. */
            const uint8_t *src = f.pixels + y * f.stride;
            if (!wide) {
                memcpy(img.rows[y], src, img.rowbytes);
                continue;
            }
            for (uint32_t i = 0; i < img.width * 4u; i++) {
                uint16_t v;
                /* The sample is read whole and split by shifts, so 0x1234 is stored as 12 34
                   whatever the byte order of the host. */
                memcpy(&v, src + 2 * i, 2);
                img.rows[y][2 * i] = (uint8_t)(v >> 8);
                img.rows[y][2 * i + 1] = (uint8_t)v;
            }
        }
        char path[4096], err[512];
        /* Five digits are a minimum, not a limit: index 7 gives frame-00007.pam, while names from
           index 100000 on are longer and no longer sort in frame order. */
        snprintf(path, sizeof path, "%s/frame-%05lu.pam", dir, (unsigned long)f.index);
        if (pam_write(path, &img, err, sizeof err)) {
            fprintf(stderr, "dalk: %s\n", err);
            result = EXIT_FAILED;
            break;
        }
    }
    /* A failed write leaves the loop with status still 1, so only a fault in the animation itself
       is reported here. */
    if (status < 0) {
        fprintf(stderr, "dalk: %s: %s\n", in, msg);
        result = EXIT_FAILED;
    }
    image_free(&img);
    dalk_anim_close(anim);
    return result;
}

int cmd_decode(int argc, char **argv) {
    decode_options o;
    memset(&o, 0, sizeof o);
    o.max_memory = DEFAULT_MAX_MEMORY;
    const char *in = NULL, *out = NULL, *frames = NULL;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int r;
        if (strcmp(a, "--help") == 0) {
            fputs(help, stdout);
            fputs(memory_option_help, stdout);
            return EXIT_OK;
        } else if ((r = memory_option(argc, argv, &i, &o.max_memory)) != 0) {
            if (r < 0) return EXIT_USAGE;
        } else if (strcmp(a, "-o") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (strcmp(a, "--frames") == 0 && i + 1 < argc) {
            frames = argv[++i];
        } else if (strcmp(a, "--rgba8") == 0) {
            o.rgba8 = 1;
        } else if (strcmp(a, "--rgba16") == 0) {
            o.rgba16 = 1;
        } else if (strcmp(a, "--strip16") == 0) {
            o.strip16 = 1;
        } else if (strcmp(a, "--gray") == 0 || strcmp(a, "--grey") == 0) {
            o.gray = 1;
        } else if (strcmp(a, "--gamma") == 0 && i + 1 < argc) {
            char *end;
            o.gamma = strtod(argv[++i], &end);
            /* Written as a negated range so that "nan", which strtod accepts, is refused as well.
               An empty value parses as 0 and fails the range, and "2.2x" fails on the leftover
               character. */
            if (*end || !(o.gamma >= 0.1 && o.gamma <= 10))
                return usage_error("--gamma takes a display gamma from 0.1 to 10, e.g. 2.2");
        } else if (strcmp(a, "--background") == 0 && i + 1 < argc) {
            if (parse_background(argv[++i], &o))
                return usage_error("--background takes R,G,B (0-255 each) or 'file'");
        } else if (a[0] == '-' && a[1]) {
            return usage_error("decode: unknown or incomplete option '%s' (see dalk decode --help)",
                               a);
        } else if (!in) {
            in = a;
        } else {
            return usage_error("decode: one input file only");
        }
    }
    if (in && frames) {
        /* Frames bypass decode_setup and the output format choice, so options that write_frames
           does not look at are refused rather than silently ignored. */
        if (out || o.rgba8 || o.strip16 || o.gray || o.background)
            return usage_error("decode: --frames takes --rgba16, --gamma and --max-memory only");
        buffer file;
        if (buffer_load(&file, in)) {
            fprintf(stderr, "dalk: %s: %s\n", in, strerror(errno));
            return EXIT_FAILED;
        }
        int status = write_frames(&file, in, frames, &o);
        buffer_free(&file);
        return status;
    }
    if (!in || !out)
        return usage_error("usage: dalk decode FILE -o OUT.pam [options] | --frames DIR");
    /* The ending chooses the format: one that names none of them is a
     * mistake worth stopping for, not a PAM file under another name. */
    if (strcmp(ext(out), "pgm") == 0)
        o.format = FORMAT_PGM;
    else if (strcmp(ext(out), "ppm") == 0)
        o.format = FORMAT_PPM;
    else if (strcmp(ext(out), "pam") != 0 && strcmp(out, "-") != 0)
        return usage_error(
            "decode: cannot tell the format of '%s': OUT must end in .pam, .pgm or .ppm "
            "(or be - for PAM on standard output)",
            out);
    /* --strip16 may go with --rgba16: the samples are first reduced to 8 bits and to_rgba16 then
       widens them again. */
    if (o.rgba8 + o.rgba16 > 1 || ((o.rgba8 || o.rgba16) && (o.gray || o.format != FORMAT_PAM)))
        return usage_error(
            "decode: --rgba8, --rgba16, --gray and PGM/PPM output exclude each "
            "other");
    if (o.format == FORMAT_PPM && o.gray)
        return usage_error("decode: --gray does not go with PPM output");

    /* All option checks are done by now, so the usage errors above return with nothing to release. */
    buffer file;
    if (buffer_load(&file, in)) {
        fprintf(stderr, "dalk: %s: %s\n", in, strerror(errno));
        return EXIT_FAILED;
    }
    session s;
    session_init(&s, in, &file);
    s.print_warnings = 1;
    png_read r;
    png_read_init(&r);
    /* The requests depend on the file's colour type and depth, so they are made from this callback
       during the read; o has to stay alive until png_read_file returns. */
    r.setup = decode_setup;
    r.setup_arg = &o;
    r.progress = 1;
    r.max_memory = o.max_memory;
    int status = EXIT_OK;
    char err[512];
    /* Each step runs only if the one before it succeeded. to_rgba16 replaces r.img in place, so
       pam_write and the clean-up below work on the converted image. */
    if (png_read_file(&s, &r, 0)) {
        fprintf(stderr, "dalk: %s: %s\n", in, s.error);
        status = EXIT_FAILED;
    } else if (o.rgba16 && to_rgba16(&r.img, o.max_memory, err, sizeof err)) {
        fprintf(stderr, "dalk: %s: %s\n", in, err);
        status = EXIT_FAILED;
    } else if (pam_write(out, &r.img, err, sizeof err)) {
        fprintf(stderr, "dalk: %s\n", err);
        status = EXIT_FAILED;
    }
    png_read_free(&r);
    buffer_free(&file);
    return status;
}
