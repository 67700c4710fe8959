/* The README's write example: a 256 x 256 RGB gradient, row by row.
 * usage: write_example OUT.png */
#include <dalk.h>
#include <stdio.h>

int main(int argc, char **argv) {
    FILE *fp = argc == 2 ? fopen(argv[1], "wb") : NULL;
    if (!fp) {
        fprintf(stderr, "usage: write_example OUT.png\n");
        return 2;
    }
    dalk_struct *png = dalk_create_write_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    dalk_info *info = dalk_create_info_struct(png);
    if (setjmp(dalk_jmpbuf(png))) { /* every failure of the calls below lands here */
        dalk_destroy_write_struct(&png, &info);
        fclose(fp);
        return 1;
    }
    dalk_init_io(png, fp);
    dalk_set_IHDR(png, info, 256, 256, 8, DALK_COLOR_TYPE_RGB, DALK_INTERLACE_NONE,
                  DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
    dalk_write_info(png, info);
    for (int y = 0; y < 256; y++) {
        uint8_t row[256 * 3];
        for (int x = 0; x < 256; x++) row[3 * x] = x, row[3 * x + 1] = y, row[3 * x + 2] = 128;
        dalk_write_row(png, row);
    }
    dalk_write_end(png, info);
    dalk_destroy_write_struct(&png, &info);
    return fclose(fp) != 0;
}
