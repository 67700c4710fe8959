/* Pull-mode reading in detail: an error reporter of our own, transformations
 * chosen from the header, the rows pass by pass, the chunks after the image.
 * Prints the header, the texts and the average colour as 8-bit RGBA.
 * usage: pull_example FILE.png */
#include <dalk.h>
#include <stdio.h>
#include <stdlib.h>

/* What the reporter keeps; the context hands it back as its error pointer. */
struct report {
    char message[200];
    int warnings;
};

static void on_error(dalk_struct *png, const char *message) {
    struct report *r = dalk_get_error_ptr(png);
    snprintf(r->message, sizeof r->message, "%s", message);
    longjmp(dalk_jmpbuf(png), 1); /* an error reporter must not return */
}

static void on_warning(dalk_struct *png, const char *message) {
    struct report *r = dalk_get_error_ptr(png);
    r->warnings++;
    fprintf(stderr, "warning: %s\n", message);
}

static void print_texts(dalk_struct *png, dalk_info *info) {
    dalk_text_record *text;
    int count = 0;
    dalk_get_text(png, info, &text, &count);
    for (int i = 0; i < count; i++) printf("  %s: %s\n", text[i].key, text[i].text);
}

/* The reporter's state lives outside this function: what a function that
 * calls setjmp changes in its own non-volatile locals is lost at the jump. */
static int show(FILE *fp, const char *name, struct report *report) {
    dalk_struct *png =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, report, on_error, on_warning);
    dalk_info *info = png ? dalk_create_info_struct(png) : NULL;
    dalk_info *end = png ? dalk_create_info_struct(png) : NULL;
    if (!info || !end) {
        fprintf(stderr, "out of memory\n");
        dalk_destroy_read_struct(&png, &info, &end);
        return 1;
    }
    /* Changed after setjmp and used after the jump: volatile. */
    uint8_t *volatile pixels = NULL;
    uint8_t **volatile rows = NULL;
    if (setjmp(dalk_jmpbuf(png))) {
        fprintf(stderr, "%s: %s\n", name, report->message);
        free(rows);
        free(pixels);
        dalk_destroy_read_struct(&png, &info, &end); /* the only use left for png */
        return 1;
    }
    dalk_init_io(png, fp);
    dalk_read_info(png, info);

    /* 8-bit RGBA whatever the file holds, gamma-corrected for a 2.2 display. */
    int color_type = dalk_get_color_type(png, info);
    dalk_set_expand(png); /* palette to RGB, grey to 8 bits, tRNS to alpha */
    dalk_set_strip_16(png);
    if (!(color_type & DALK_COLOR_MASK_COLOR)) dalk_set_gray_to_rgb(png);
    if (!(color_type & DALK_COLOR_MASK_ALPHA) && !dalk_get_valid(png, info, DALK_VALID_tRNS))
        dalk_set_add_alpha(png, 0xff, DALK_FILLER_TRAILING);
    double file_gamma;
    if (dalk_get_gAMA(png, info, &file_gamma)) dalk_set_gamma(png, 2.2, file_gamma);
    int passes = dalk_set_interlace_handling(png); /* 7 if interlaced, else 1 */
    dalk_read_update_info(png, info);              /* info now describes the output rows */

    uint32_t width = dalk_get_image_width(png, info);
    uint32_t height = dalk_get_image_height(png, info);
    size_t rowbytes = dalk_get_rowbytes(png, info); /* width * 4 */
    pixels = calloc(height, rowbytes);
    rows = malloc(height * sizeof *rows);
    if (!pixels || !rows) dalk_error(png, "Out of memory"); /* our errors take the same path */
    for (uint32_t y = 0; y < height; y++) rows[y] = pixels + y * rowbytes;
    /* What dalk_read_image does: every row once per pass. Each pass adds its
     * pixels to the rows, so only after the last one is the image complete. */
    for (int pass = 0; pass < passes; pass++)
        for (uint32_t y = 0; y < height; y++) dalk_read_row(png, rows[y], NULL);
    dalk_read_end(png, end); /* text and time after the image */

    printf("%s: %u x %u, %s, %d warnings\n", name, width, height,
           passes == 7 ? "interlaced" : "not interlaced", report->warnings);
    print_texts(png, info);
    print_texts(png, end);
    double sum[4] = {0, 0, 0, 0};
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            for (int c = 0; c < 4; c++) sum[c] += rows[y][4 * x + c];
    double n = (double)width * height;
    printf("  average RGBA: %.1f %.1f %.1f %.1f\n", sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n);
    free(rows);
    free(pixels);
    dalk_destroy_read_struct(&png, &info, &end);
    return 0;
}

int main(int argc, char **argv) {
    FILE *fp = argc == 2 ? fopen(argv[1], "rb") : NULL;
    if (!fp) {
        fprintf(stderr, "usage: pull_example FILE.png\n");
        return 2;
    }
    struct report report = {"", 0};
    int status = show(fp, argv[1], &report);
    fclose(fp);
    return status;
}
