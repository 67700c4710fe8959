/* A program that knows libdalk only as installed: writes a 2 x 2 image to
 * memory, reads it back and checks it, with the classic and the easy calls.
 * Plain C: linked by the C compiler, also against the static library. */
#include <dalk.h>
#include <stdio.h>
#include <string.h>

/* Both passes share one fixed buffer: the write callback appends encoded bytes to it and the read
   callback takes them back out. size marks the end of the written data and pos the next byte to
   read, so both must start at zero. roundtrip has to succeed first, because easy_roundtrip decodes
   the bytes it leaves behind. */
struct mem {
    uint8_t data[4096];
    size_t size, pos;
};

static void put(dalk_struct *png, uint8_t *data, size_t n) {
    struct mem *m = dalk_get_io_ptr(png);
    /* Compares with the space left instead of adding n to size, so a huge n cannot wrap around;
       size never exceeds 4096. The copy relies on dalk_error not returning. */
    if (n > sizeof m->data - m->size) dalk_error(png, "full");
    memcpy(m->data + m->size, data, n);
    m->size += n;
}

static void get(dalk_struct *png, uint8_t *data, size_t n) {
    struct mem *m = dalk_get_io_ptr(png);
    if (n > m->size - m->pos) dalk_error(png, "short");
    memcpy(data, m->data + m->pos, n);
    m->pos += n;
}

static void flush(dalk_struct *png) {
    (void)png;
}

static int roundtrip(struct mem *m) {
    /* Two RGB pixels of 3 bytes each make a 6-byte row. */
    uint8_t pixels[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, back[2][6];
    uint8_t *rows[2] = {pixels[0], pixels[1]}, *back_rows[2] = {back[0], back[1]};
    dalk_struct *w = dalk_create_write_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    dalk_info *wi = dalk_create_info_struct(w);
    if (setjmp(dalk_jmpbuf(w))) return 1;
    dalk_set_write_fn(w, m, put, flush);
    dalk_set_IHDR(w, wi, 2, 2, 8, DALK_COLOR_TYPE_RGB, DALK_INTERLACE_NONE,
                  DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
    dalk_write_info(w, wi);
    dalk_write_image(w, rows);
    dalk_write_end(w, wi);
    dalk_destroy_write_struct(&w, &wi);

    dalk_struct *r = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    dalk_info *ri = dalk_create_info_struct(r);
    /* The reader needs its own jump target, since the earlier one belongs to w. */
    if (setjmp(dalk_jmpbuf(r))) return 1;
    dalk_set_read_fn(r, m, get);
    dalk_read_info(r, ri);
    dalk_read_update_info(r, ri);
    dalk_read_image(r, back_rows);
    dalk_read_end(r, NULL);
    dalk_destroy_read_struct(&r, &ri, NULL);
    return memcmp(pixels, back, sizeof back) != 0;
}

/* The same pixels through the easy calls. */
static int easy_roundtrip(const struct mem *m) {
    dalk_image img;
    char message[128];
    if (dalk_image_read_memory(&img, m->data, m->size, DALK_FORMAT_RGB8, NULL, message,
                               sizeof message) != DALK_OK) {
        fprintf(stderr, "consumer: %s\n", message);
        return 1;
    }
    void *png = NULL;
    size_t size = 0;
    /* A failed write skips the later checks. Index 11 is row 1, byte 5 (6 + 5), the last sample,
       which was written as 12. */
    int bad =
        dalk_image_write_memory(&png, &size, &img, NULL, message, sizeof message) != DALK_OK ||
        img.width != 2 || img.pixels[11] != 12;
    dalk_image_free_memory(png);
    dalk_image_free(&img);
    return bad;
}

int main(void) {
    struct mem m;
    m.size = m.pos = 0;
    if (roundtrip(&m) || easy_roundtrip(&m)) {
        fprintf(stderr, "consumer: round trip failed\n");
        return 1;
    }
    printf("consumer: libdalk %s, %zu bytes, round trip ok\n", dalk_get_libdalk_ver(NULL), m.size);
    return 0;
}
