/* Push-mode reading: the file arrives in pieces, as from a network, and the
 * library calls back with the header, each row and the end. Here the pieces
 * are 100 bytes read from a file; the rows are assembled into 8-bit samples
 * and the program prints what it got.
 * usage: push_example FILE.png */
#include <dalk.h>
#include <stdio.h>
#include <stdlib.h>

/* Everything the callbacks share, reached through the progressive pointer. */
struct picture {
    uint8_t *pixels;
    size_t rowbytes;
    uint32_t height;
    uint32_t rows_seen;
    int done;
};

static void on_info(dalk_struct *png, dalk_info *info) {
    struct picture *p = dalk_get_progressive_ptr(png);
    dalk_set_expand(png);
    dalk_set_strip_16(png);
    dalk_set_interlace_handling(png);
    /* Required here: the rows start as soon as this callback returns. */
    dalk_read_update_info(png, info);
    p->rowbytes = dalk_get_rowbytes(png, info);
    p->height = dalk_get_image_height(png, info);
    p->pixels = calloc(p->height, p->rowbytes);
    if (!p->pixels) dalk_error(png, "Out of memory");
}

static void on_row(dalk_struct *png, uint8_t *row, uint32_t row_number, int pass) {
    struct picture *p = dalk_get_progressive_ptr(png);
    (void)pass;
    if (!row) return; /* nothing new for this row in this pass */
    /* Adds the pass's pixels to what the row holds (a copy if not interlaced). */
    dalk_progressive_combine_row(png, p->pixels + row_number * p->rowbytes, row);
    p->rows_seen++;
}

static void on_end(dalk_struct *png, dalk_info *info) {
    struct picture *p = dalk_get_progressive_ptr(png);
    (void)info;
    p->done = 1;
}

/* 0 when the whole file came through. */
static int decode(FILE *fp, struct picture *p) {
    dalk_struct *png = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    dalk_info *info = dalk_create_info_struct(png);
    if (setjmp(dalk_jmpbuf(png))) {
        dalk_destroy_read_struct(&png, &info, NULL);
        return 1;
    }
    dalk_set_progressive_read_fn(png, p, on_info, on_row, on_end);
    uint8_t piece[100];
    size_t n;
    while (!p->done && (n = fread(piece, 1, sizeof piece, fp)) > 0)
        dalk_process_data(png, info, piece, (uint32_t)n);
    if (!p->done) dalk_error(png, "File ends before IEND");
    dalk_destroy_read_struct(&png, &info, NULL);
    return 0;
}

int main(int argc, char **argv) {
    FILE *fp = argc == 2 ? fopen(argv[1], "rb") : NULL;
    if (!fp) {
        fprintf(stderr, "usage: push_example FILE.png\n");
        return 2;
    }
    struct picture picture = {NULL, 0, 0, 0, 0};
    int status = decode(fp, &picture);
    fclose(fp);
    if (status == 0) {
        uint32_t sum = 0;
        for (size_t i = 0; i < picture.height * picture.rowbytes; i++)
            sum = sum * 31 + picture.pixels[i];
        printf("%s: %u rows of %zu bytes from %u row callbacks, checksum %08x\n", argv[1],
               picture.height, picture.rowbytes, picture.rows_seen, sum);
    }
    free(picture.pixels);
    return status;
}
