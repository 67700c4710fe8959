/* Memory and I/O callbacks: a PNG written into memory and read back from
 * it, with an allocator that sees every block the library takes. Nothing
 * touches a file; nothing is global: each callback finds its state through
 * the context (dalk_get_io_ptr, dalk_get_mem_ptr, dalk_get_error_ptr).
 * usage: memory_example */
#include <dalk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- the allocator: counts blocks and bytes ---- */

struct usage {
    /* blocks and bytes count what is live now, peak the highest bytes has been. All count the
       sizes asked for, without the header in front of each block. */
    size_t blocks, bytes, peak;
};

/* Puts a header of two size_t before the block and returns the address after it. With an 8-byte
   size_t, a request for 100 bytes takes 116 from malloc but adds 100 to bytes. One slot would hold
   the size; the second keeps the returned address 16-byte aligned. */
static void *counting_malloc(dalk_struct *png, uint32_t size) {
    struct usage *u = dalk_get_mem_ptr(png);
    size_t *block = malloc(sizeof(size_t) * 2 + size); /* size kept in front */
    if (!block) return NULL; /* the library turns this into "Out of Memory!" */
    block[0] = size;
    u->blocks++;
    u->bytes += size;
    if (u->bytes > u->peak) u->peak = u->bytes;
    return block + 2;
}

/* Steps back over the header to find the size and the address malloc gave, so ptr must come from
   counting_malloc. Null returns before the counts change. */
static void counting_free(dalk_struct *png, void *ptr) {
    struct usage *u = dalk_get_mem_ptr(png);
    if (!ptr) return;
    size_t *block = (size_t *)ptr - 2;
    u->blocks--;
    u->bytes -= block[0];
    free(block);
}

/* ---- the byte sink and source ---- */

struct memory_file {
    /* Holds 65536 bytes at most. size is where the next write goes and where reading must stop;
       pos is the next byte to read. */
    uint8_t data[1 << 16];
    size_t size, pos;
};

static void write_bytes(dalk_struct *png, uint8_t *data, size_t count) {
    struct memory_file *f = dalk_get_io_ptr(png);
    /* Compares with the room left rather than adding count to size, which could wrap. dalk_error
       does not return, so the copy runs only when all of it fits. */
    if (count > sizeof f->data - f->size) dalk_error(png, "Memory file full");
    memcpy(f->data + f->size, data, count);
    f->size += count;
}

/* write_bytes has already stored the data, so nothing is left to flush. */
static void flush_bytes(dalk_struct *png) {
    (void)png;
}

static void read_bytes(dalk_struct *png, uint8_t *data, size_t count) {
    struct memory_file *f = dalk_get_io_ptr(png);
    if (count > f->size - f->pos) dalk_error(png, "Read past the end of the memory file");
    memcpy(data, f->data + f->pos, count);
    f->pos += count;
}

/* ---- write, then read back ---- */

static int write_image(struct memory_file *f, struct usage *u, uint8_t **rows) {
    dalk_struct *png = dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL, u,
                                                  counting_malloc, counting_free);
    /* info stays null when png is null, so one test covers both failures. */
    dalk_info *info = png ? dalk_create_info_struct(png) : NULL;
    if (!info) {
        dalk_destroy_write_struct(&png, &info);
        return -1;
    }
    /* png and info keep their values after this point, so both are still defined after a jump
       back. */
    if (setjmp(dalk_jmpbuf(png))) {
        dalk_destroy_write_struct(&png, &info);
        return -1;
    }
    dalk_set_write_fn(png, f, write_bytes, flush_bytes);
    dalk_set_IHDR(png, info, 64, 64, 8, DALK_COLOR_TYPE_GRAY, DALK_INTERLACE_ADAM7,
                  DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
    /* 14 is the length of the text without its terminator. */
    dalk_text_record text = {
        DALK_TEXT_ZTXT, (char *)"Comment", (char *)"made in memory", 14, 0, NULL, NULL};
    dalk_set_text(png, info, &text, 1);
    dalk_set_compression_level(png, 9);
    dalk_set_filter(png, DALK_FILTER_TYPE_BASE, DALK_FILTER_SUB | DALK_FILTER_PAETH);
    dalk_set_rows(png, info, rows);
    dalk_write_dalk(png, info, DALK_XFORM_IDENTITY, NULL); /* info, rows, end */
    dalk_destroy_write_struct(&png, &info);
    return 0;
}

static int read_image(struct memory_file *f, struct usage *u, uint8_t **rows) {
    dalk_struct *png = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL, u,
                                                 counting_malloc, counting_free);
    dalk_info *info = png ? dalk_create_info_struct(png) : NULL;
    if (!info) {
        dalk_destroy_read_struct(&png, &info, NULL);
        return -1;
    }
    if (setjmp(dalk_jmpbuf(png))) {
        dalk_destroy_read_struct(&png, &info, NULL);
        return -1;
    }
    dalk_set_read_fn(png, f, read_bytes);
    dalk_read_info(png, info);
    /* The image was written with Adam7, so this comes before the row layout is fixed and the rows
       are read. */
    dalk_set_interlace_handling(png);
    dalk_read_update_info(png, info);
    dalk_read_image(png, rows);
    dalk_read_end(png, info);
    dalk_text_record *text;
    int count = 0;
    dalk_get_text(png, info, &text, &count);
    /* Printed before the destroy call, which releases info and the text with it. */
    printf("read back %u x %u with %d text chunk(s): %s\n", dalk_get_image_width(png, info),
           dalk_get_image_height(png, info), count, count ? text[0].text : "-");
    dalk_destroy_read_struct(&png, &info, NULL);
    return 0;
}

int main(void) {
    uint8_t pixels[64][64], back[64][64];
    uint8_t *rows[64], *back_rows[64];
    for (int y = 0; y < 64; y++) {
        /* x ^ y is at most 63, so the product is at most 252 and fits a byte; x = 5, y = 3 gives 6
           * 4 = 24. */
        for (int x = 0; x < 64; x++) pixels[y][x] = (uint8_t)((x ^ y) * 4);
        rows[y] = pixels[y];
        back_rows[y] = back[y];
    }
    /* Zeroed, so both writing and reading start at offset 0. */
    struct memory_file *file = calloc(1, sizeof *file);
    struct usage usage = {0, 0, 0};
    /* Reading runs only if writing returned 0. Both share usage, so peak covers the two together. */
    if (!file || write_image(file, &usage, rows) || read_image(file, &usage, back_rows)) {
        fprintf(stderr, "memory_example failed\n");
        free(file);
        return 1;
    }
    int same = memcmp(pixels, back, sizeof pixels) == 0;
    printf("%zu bytes of PNG, pixels %s, peak %zu bytes allocated, %zu blocks left\n", file->size,
           same ? "identical" : "DIFFERENT", usage.peak, usage.blocks);
    free(file);
    /* A block still counted fails the run even when the pixels match. */
    return same && usage.blocks == 0 ? 0 : 1;
}
