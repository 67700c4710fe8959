/* Netpbm output and input: PAM (P7) with any depth, PGM (P5) and PPM (P6).
 * Samples are 8 bits, or 16 bits big-endian as in PNG. */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common.h"

/* Stores an image's rows as a Netpbm file and reads such a file back into the same image record.
   On output the path's extension picks P5 or P6, and other paths, "-" for stdout included, get P7.
   On input the magic token decides and the extension is not looked at. Reading goes in a fixed
   order: header tokens, range checks, the memory limit, rows, then rescaling in place. Both
   directions return 0, or -1 with a message in err, and leave stdin and stdout open. */
static const char *ext(const char *path) {
    const char *dot = strrchr(path, '.');
    return dot ? dot + 1 : "";
}

int pam_write(const char *path, const image *img, char *err, size_t errlen) {
    const char *e = ext(path);
    int pgm = strcmp(e, "pgm") == 0, ppm = strcmp(e, "ppm") == 0;
    /* Checked before the file is opened, so a refused image neither creates nor truncates
       anything. It also keeps the channel count within 1 to 4, which the tuple lookup below relies
       on. */
    if ((img->bit_depth != 8 && img->bit_depth != 16) || img->channels < 1 || img->channels > 4 ||
        (pgm && img->channels != 1) || (ppm && img->channels != 3)) {
        snprintf(err, errlen, "%s: cannot store %d channels of %d bits in this format", path,
                 img->channels, img->bit_depth);
        return -1;
    }
    int std = strcmp(path, "-") == 0;
    FILE *fp = std ? stdout : fopen(path, "wb");
    if (!fp) {
        snprintf(err, errlen, "cannot create %s: %s", path, strerror(errno));
        return -1;
    }
    unsigned maxval = img->bit_depth == 16 ? 65535u : 255u;
    if (pgm || ppm) {
        /* The second letter tells the two apart: 'g' in pgm gives P5, 'p' in ppm gives P6. */
        fprintf(fp, "P%c\n%u %u\n%u\n", e[1] == 'g' ? '5' : '6', (unsigned)img->width,
                (unsigned)img->height, maxval);
    } else {
        /* Indexed by channel count; entry 0 is only there to make the numbers line up. */
        static const char *tuple[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        fprintf(fp, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                (unsigned)img->width, (unsigned)img->height, img->channels, maxval,
                tuple[img->channels]);
    }
    /* Counted from the width: 100 RGB pixels of 16 bits make 100 * 3 * 2 = 600 bytes per row. */
    size_t line = (size_t)img->width * img->channels * (img->bit_depth / 8);
    int bad = 0;
    for (uint32_t y = 0; y < img->height && !bad; y++)
        bad = fwrite(img->rows[y], 1, line, fp) != line;
    /* Runs even after a failed row, so the file is closed either way; buffered bytes may also fail
       to reach the disk only at this point. */
    bad |= std ? fflush(fp) != 0 : fclose(fp) != 0;
    if (bad) {
        snprintf(err, errlen, "cannot write %s", path);
        return -1;
    }
    return 0;
}

/* Next header token of a netpbm file, skipping comments. */
static int token(FILE *fp, char *out, size_t n) {
    int c;
    size_t k = 0;
    for (;;) {
        c = fgetc(fp);
        if (c == '#')
            while (c != '\n' && c != EOF) c = fgetc(fp);
        if (c == EOF) return -1;
        if (!isspace(c)) break;
    }
    /* Takes exactly one whitespace character after the token. After the last header token the next
       byte is the first pixel, which may itself look like a space. */
    while (c != EOF && !isspace(c)) {
        /* A token longer than the buffer is cut but still consumed to its end, with one place kept
           for the terminator. */
        if (k + 1 < n) out[k++] = (char)c;
        c = fgetc(fp);
    }
    out[k] = 0;
    return 0;
}

int pam_read(const char *path, image *img, uint64_t max_memory, char *err, size_t errlen) {
    memset(img, 0, sizeof *img);
    int std = strcmp(path, "-") == 0;
    FILE *fp = std ? stdin : fopen(path, "rb");
    if (!fp) {
        snprintf(err, errlen, "cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    char t[64];
    unsigned long w = 0, h = 0, depth = 0, maxval = 0;
    int ok = token(fp, t, sizeof t) == 0;
    if (ok && strcmp(t, "P7") == 0) {
        /* If the file ends before ENDHDR, ok is left at 0 and the header is refused below. */
        while ((ok = token(fp, t, sizeof t) == 0) && strcmp(t, "ENDHDR") != 0) {
            char v[64];
            if (strcmp(t, "TUPLTYPE") == 0) {
                /* The value is the rest of the line; the depth says it all. */
                int c;
                while ((c = fgetc(fp)) != '\n' && c != EOF) {
                }
                continue;
            }
            if (!(ok = token(fp, v, sizeof v) == 0)) break;
            unsigned long n = strtoul(v, NULL, 10);
            if (strcmp(t, "WIDTH") == 0)
                w = n;
            else if (strcmp(t, "HEIGHT") == 0)
                h = n;
            else if (strcmp(t, "DEPTH") == 0)
                depth = n;
            else if (strcmp(t, "MAXVAL") == 0)
                maxval = n;
        }
    } else if (ok && (strcmp(t, "P5") == 0 || strcmp(t, "P6") == 0)) {
        depth = t[1] == '5' ? 1 : 3;
        char a[32], b[32], c[32];
        ok = token(fp, a, sizeof a) == 0 && token(fp, b, sizeof b) == 0 &&
             token(fp, c, sizeof c) == 0;
        w = strtoul(a, NULL, 10);
        h = strtoul(b, NULL, 10);
        maxval = strtoul(c, NULL, 10);
    } else {
        ok = 0;
    }
    /* These bounds keep the later sums within 32 bits: the widest row is 1000000 * 4 * 2 = 8000000
       bytes. */
    if (!ok || w == 0 || h == 0 || w > 1000000 || h > 1000000 || depth < 1 || depth > 4 ||
        maxval < 1 || maxval > 65535) {
        if (!std) fclose(fp);
        snprintf(err, errlen, "%s is not a PAM, PGM or PPM file this tool reads", path);
        return -1;
    }
    img->width = (uint32_t)w;
    img->height = (uint32_t)h;
    img->channels = (int)depth;
    /* Samples take two bytes as soon as maxval exceeds 255, so a maxval of 1023 gives 16-bit rows. */
    img->bit_depth = maxval > 255 ? 16 : 8;
    img->rowbytes = (uint32_t)(w * depth * (img->bit_depth / 8));
    char msg[200];
    if (image_check_memory(img, max_memory, msg, sizeof msg)) {
        if (!std) fclose(fp);
        snprintf(err, errlen, "%s: %s", path, msg);
        return -1;
    }
    /* Row by row, so that a file shorter than its header says costs only
     * the rows it holds. */
    int bad = image_alloc_index(img) ? 1 : 0;
    for (uint32_t y = 0; y < h && !bad; y++) {
        uint8_t *row = image_row(img, y);
        if (!row)
            bad = 1;
        else if (fread(row, 1, img->rowbytes, fp) != img->rowbytes)
            bad = 2;
    }
    if (!std) fclose(fp);
    if (bad) {
        image_free(img);
        snprintf(err, errlen,
                 bad == 1 ? "%s: image too large to hold in memory" : "%s: truncated pixel data",
                 path);
        return -1;
    }
    /* Rescale samples of unusual ranges to the full 8- or 16-bit range. */
    unsigned full = img->bit_depth == 16 ? 65535u : 255u;
    if (maxval != full) {
        size_t n = img->rowbytes / (img->bit_depth / 8);
        for (uint32_t y = 0; y < h; y++) {
            uint8_t *p = img->rows[y];
            for (size_t i = 0; i < n; i++) {
                unsigned v = img->bit_depth == 16 ? (unsigned)(p[2 * i] << 8 | p[2 * i + 1]) : p[i];
                /* Rounds to nearest and clamps samples above maxval. With maxval 15, a sample of 7
                   becomes (7 * 255 + 7) / 15 = 119. The product fits in 32 bits because v and full
                   are at most 65535. */
                v = v > maxval ? full : (v * full + maxval / 2) / maxval;
                if (img->bit_depth == 16) {
                    p[2 * i] = (uint8_t)(v >> 8);
                    p[2 * i + 1] = (uint8_t)v;
                } else {
                    p[i] = (uint8_t)v;
                }
            }
        }
    }
    return 0;
}
