/* Animations with the easy interface: every frame of an animated PNG
 * composed onto the canvas, its delay and one pixel shown; with a second
 * name, the composed frames written back as a new animation.
 * usage: anim_example FILE.png [OUT.png] */
#include <dalk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole file in memory (malloc), or NULL. */
static unsigned char *load(const char *path, size_t *size) {
    FILE *fp = fopen(path, "rb");
    if (!fp) return NULL;
    unsigned char *data = NULL;
    size_t n = 0, cap = 0, got;
    do {
        if (n == cap) {
            unsigned char *grown = realloc(data, cap = cap ? 2 * cap : 65536);
            if (!grown) break;
            data = grown;
        }
        got = fread(data + n, 1, cap - n, fp);
        n += got;
    } while (got > 0);
    fclose(fp);
    *size = n;
    return data;
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: anim_example FILE.png [OUT.png]\n");
        return 2;
    }
    size_t size = 0;
    unsigned char *data = load(argv[1], &size);
    if (!data) {
        perror(argv[1]);
        return 1;
    }
    dalk_anim *anim;
    char message[256];
    int status =
        dalk_anim_open_memory(&anim, data, size, DALK_FORMAT_RGBA8, NULL, message, sizeof message);
    if (status != DALK_OK) {
        fprintf(stderr, "%s: %s (%s)\n", argv[1], message, dalk_status_text(status));
        free(data);
        return 1;
    }
    uint32_t width = dalk_anim_width(anim), height = dalk_anim_height(anim);
    uint32_t count = dalk_anim_frame_count(anim);
    printf("%u x %u, %u frames, plays %u\n", width, height, count, dalk_anim_plays(anim));

    /* Each frame is the whole canvas after it; copies are kept to write. */
    dalk_image *frames = calloc(count, sizeof *frames);
    uint16_t *num = calloc(count, sizeof *num), *den = calloc(count, sizeof *den);
    uint32_t kept = 0;
    dalk_frame frame;
    while ((status = dalk_anim_next(anim, &frame, message, sizeof message)) == 1) {
        const uint8_t *centre = frame.pixels + (height / 2) * frame.stride + (width / 2) * 4;
        printf("frame %u: %u/%u s, centre %d %d %d %d\n", frame.index, frame.delay_num,
               frame.delay_den, centre[0], centre[1], centre[2], centre[3]);
        if (frames && num && den && kept < count) {
            uint8_t *copy = malloc(frame.stride * height);
            if (!copy) break;
            memcpy(copy, frame.pixels, frame.stride * height);
            frames[kept] = (dalk_image){width, height, DALK_FORMAT_RGBA8, frame.stride, copy};
            num[kept] = frame.delay_num;
            den[kept] = frame.delay_den;
            kept++;
        }
    }
    dalk_anim_close(anim);
    free(data);
    int failed = status < 0;
    if (failed) fprintf(stderr, "%s: %s (%s)\n", argv[1], message, dalk_status_text(status));

    if (argc == 3 && !failed && kept > 0) {
        /* Each frame is stored as the region that changes. */
        void *png;
        size_t png_size;
        status = dalk_anim_write_memory(&png, &png_size, frames, num, den, kept, 0, NULL, message,
                                        sizeof message);
        if (status == DALK_OK) {
            FILE *fp = fopen(argv[2], "wb");
            failed = !fp || fwrite(png, 1, png_size, fp) != png_size;
            if (fp && fclose(fp) != 0) failed = 1;
            if (failed) perror(argv[2]);
            dalk_image_free_memory(png);
        } else {
            fprintf(stderr, "%s: %s (%s)\n", argv[2], message, dalk_status_text(status));
            failed = 1;
        }
    }
    for (uint32_t i = 0; i < kept; i++) dalk_image_free(&frames[i]);
    free(frames);
    free(num);
    free(den);
    return failed ? 1 : 0;
}
