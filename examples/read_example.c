/* The README's read example: a whole PNG file in one call, as 8-bit samples
 * (palettes and grey below 8 bits expanded, 16-bit samples reduced).
 * usage: read_example FILE.png */
#include <dalk.h>
#include <stdio.h>

int main(int argc, char **argv) {
    FILE *fp = argc == 2 ? fopen(argv[1], "rb") : NULL;
    if (!fp) {
        fprintf(stderr, "usage: read_example FILE.png\n");
        return 2;
    }
    dalk_struct *png = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    dalk_info *info = dalk_create_info_struct(png);
    if (setjmp(dalk_jmpbuf(png))) { /* every failure of the calls below lands here */
        dalk_destroy_read_struct(&png, &info, NULL);
        fclose(fp);
        return 1;
    }
    dalk_init_io(png, fp);
    dalk_read_dalk(png, info, DALK_XFORM_EXPAND | DALK_XFORM_STRIP_16, NULL);
    uint8_t **rows = dalk_get_rows(png, info); /* owned by info */
    printf("%u x %u, %d channels, first sample %d\n", dalk_get_image_width(png, info),
           dalk_get_image_height(png, info), dalk_get_channels(png, info), rows[0][0]);
    dalk_destroy_read_struct(&png, &info, NULL);
    fclose(fp);
    return 0;
}
