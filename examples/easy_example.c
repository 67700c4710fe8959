/* The README's read example: any PNG file as 8-bit RGBA in one call, no
 * recovery point; with a second name, the image written back as PNG.
 * usage: easy_example FILE.png [OUT.png] */
#include <dalk.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: easy_example FILE.png [OUT.png]\n");
        return 2;
    }
    dalk_image img;
    char message[256];
    int status =
        dalk_image_read_file(&img, argv[1], DALK_FORMAT_RGBA8, NULL, message, sizeof message);
    if (status != DALK_OK) {
        fprintf(stderr, "%s: %s (%s)\n", argv[1], message, dalk_status_text(status));
        return 1;
    }
    printf("%u x %u, first pixel %d %d %d %d\n", img.width, img.height, img.pixels[0],
           img.pixels[1], img.pixels[2], img.pixels[3]);

    if (argc == 3) {
        /* Opaque RGBA is stored as RGB, few colours as a palette. */
        dalk_image_options options;
        dalk_image_options_init(&options);
        options.analyse = 1;
        options.level = 9;
        status = dalk_image_write_file(argv[2], &img, &options, message, sizeof message);
        if (status != DALK_OK)
            fprintf(stderr, "%s: %s (%s)\n", argv[2], message, dalk_status_text(status));
    }
    dalk_image_free(&img);
    return status == DALK_OK ? 0 : 1;
}
