/* Reading a whole PNG from memory, in pull mode or push mode, into one block
 * of rows. This is the pattern most programs need; the comments say why each
 * step is where it is. */
#include <stdlib.h>
#include <string.h>

#include "common.h"

void png_read_init(png_read *r) {
    memset(r, 0, sizeof *r);
    r->max_memory = DEFAULT_MAX_MEMORY;
}

void png_read_free(png_read *r) {
    if (r->ctx) dalk_destroy_read_struct(&r->ctx, &r->info, &r->end);
    for (uint32_t i = 0; i < r->frame_count; i++) {
        anim_frame *f = &r->frames[i];
        if (f->rows == r->img.rows) continue;
        for (uint32_t y = 0; f->rows && y < f->height; y++) free(f->rows[y]);
        free(f->rows);
    }
    free(r->frames);
    r->frames = NULL;
    r->frame_count = 0;
    image_free(&r->img);
    r->rows = NULL;
}

/* After dalk_read_update_info the record describes the rows as they will be
 * delivered, so that is where the sizes come from. The header alone does not
 * prove that the file holds that many pixels: the size is checked against
 * the memory limit first, and then only the array of row pointers is
 * allocated; each row comes when its first pixels do. */
static void allocate_rows(dalk_struct *ctx, png_read *r) {
    image *img = &r->img;
    img->width = dalk_get_image_width(ctx, r->info);
    img->height = dalk_get_image_height(ctx, r->info);
    img->rowbytes = dalk_get_rowbytes(ctx, r->info);
    img->channels = dalk_get_channels(ctx, r->info);
    img->bit_depth = dalk_get_bit_depth(ctx, r->info);
    if (r->discard) return;
    if (img->rowbytes == 0) dalk_error(ctx, "Image is too wide to hold in memory");
    char msg[200];
    if (image_check_memory(img, r->max_memory, msg, sizeof msg)) dalk_error(ctx, msg);
    if (image_alloc_index(img)) dalk_error(ctx, "Image is too large to hold in memory");
    r->rows = img->rows;
}

/* Row y of the image, allocated (zeroed) when first needed: zeroed, because
 * an interlaced image is built up pass by pass over whatever the rows held
 * before. */
static uint8_t *row_for(dalk_struct *ctx, png_read *r, uint32_t y) {
    uint8_t *row = image_row(&r->img, y);
    if (!row) dalk_error(ctx, "Image is too large to hold in memory");
    return row;
}

/* Whether image row y first gets pixels in this pass of an Adam7 image:
 * passes 0, 2, 4 and 6 start at column 0 and between them cover every row,
 * each for the first time. */
static int first_pass_of_row(uint32_t y, int pass) {
    switch (pass) {
        case 0:
            return (y & 7) == 0;
        case 2:
            return (y & 7) == 4;
        case 4:
            return (y & 3) == 2;
        case 6:
            return (y & 1) == 1;
        default:
            return 0;
    }
}

/* Transformations are requested between the header and the first row; the
 * library de-interlaces when asked, and dalk_read_update_info then prepares
 * the rows and rewrites the record to the output format. */
static void start_image(dalk_struct *ctx, png_read *r, dalk_info *info) {
    if (r->setup) r->setup(ctx, info, r->setup_arg);
    r->passes = dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    allocate_rows(ctx, r);
}

/* The next frame's control into a new entry of r->frames. */
static anim_frame *add_frame(dalk_struct *ctx, png_read *r) {
    if ((r->frame_count & (r->frame_count - 1)) == 0) {
        /* Room doubles at each power of two. */
        size_t room = r->frame_count ? (size_t)r->frame_count * 2 : 1;
        if (room > SIZE_MAX / sizeof *r->frames) dalk_error(ctx, "Too many frames to hold");
        anim_frame *grown = realloc(r->frames, room * sizeof *r->frames);
        if (!grown) dalk_error(ctx, "Too many frames to hold in memory");
        r->frames = grown;
    }
    anim_frame *f = &r->frames[r->frame_count++];
    memset(f, 0, sizeof *f);
    dalk_get_next_frame_fcTL(ctx, r->info, &f->width, &f->height, &f->x, &f->y, &f->delay_num,
                             &f->delay_den, &f->dispose, &f->blend);
    return f;
}

/* After the IDAT image: every frame's rows, each frame through the same
 * row preparation at its own size. The frames' pixels count against the
 * memory limit together with the image's. */
static void read_frames(dalk_struct *ctx, png_read *r) {
    uint64_t total = (uint64_t)r->img.rowbytes * r->img.height;
    for (uint32_t i = r->idat_is_frame ? 1 : 0; i < r->num_frames; i++) {
        dalk_read_frame_head(ctx, r->info);
        anim_frame *f = add_frame(ctx, r);
        uint32_t rowbytes = dalk_get_rowbytes(ctx, r->info);
        total += (uint64_t)rowbytes * f->height;
        if (r->max_memory && total > r->max_memory)
            dalk_error(ctx, "Animation frames exceed the memory limit");
        f->rows = calloc(f->height, sizeof *f->rows);
        if (!f->rows) dalk_error(ctx, "Frame is too large to hold in memory");
        for (uint32_t y = 0; y < f->height; y++)
            if (!(f->rows[y] = calloc(1, rowbytes ? rowbytes : 1)))
                dalk_error(ctx, "Frame is too large to hold in memory");
        dalk_read_image(ctx, f->rows);
    }
}

static void read_pull(dalk_struct *ctx, png_read *r) {
    dalk_read_info(ctx, r->info);
    if (r->read_frames && dalk_get_acTL(ctx, r->info, &r->num_frames, &r->num_plays)) {
        /* An fcTL known now makes the IDAT image frame 0. */
        r->idat_is_frame = dalk_get_valid(ctx, r->info, DALK_VALID_fcTL) != 0;
        if (r->idat_is_frame) add_frame(ctx, r)->rows = NULL;
    }
    start_image(ctx, r, r->info);
    if (r->progress) progress_attach_read(ctx, r->img.height, r->passes);
    /* Rows are read one by one, with library de-interlacing every row once
     * per pass; discarded, they go into nothing. */
    for (int pass = 0; pass < r->passes; pass++) {
        for (uint32_t y = 0; y < r->img.height; y++) {
            uint8_t *row = NULL;
            if (!r->discard)
                row = r->rows[y] || r->passes == 1 || first_pass_of_row(y, pass)
                          ? row_for(ctx, r, y)
                          : NULL;
            dalk_read_row(ctx, row, NULL);
        }
    }
    progress_done(ctx);
    if (r->idat_is_frame) r->frames[0].rows = r->rows;
    if (r->num_frames) read_frames(ctx, r);
    /* Text and time after the image land in their own record. */
    dalk_read_end(ctx, r->end);
}

/* Push-mode callbacks: the progressive pointer is the png_read. */
static void push_info(dalk_struct *ctx, dalk_info *info) {
    start_image(ctx, dalk_get_progressive_ptr(ctx), info);
}

static void push_row(dalk_struct *ctx, uint8_t *row, uint32_t row_number, int pass) {
    png_read *r = dalk_get_progressive_ptr(ctx);
    (void)pass;
    if (!row || r->discard) return; /* NULL: this pass has nothing new for the row */
    if (row_number >= r->img.height) dalk_error(ctx, "Row number out of range");
    /* Places the pass's pixels; for a non-interlaced image a plain copy. */
    dalk_progressive_combine_row(ctx, row_for(ctx, r, row_number), row);
}

static void push_end(dalk_struct *ctx, dalk_info *info) {
    png_read *r = dalk_get_progressive_ptr(ctx);
    (void)info;
    r->ended = 1;
}

static void read_push(dalk_struct *ctx, png_read *r, buffer *b, size_t piece) {
    dalk_set_progressive_read_fn(ctx, r, push_info, push_row, push_end);
    if (piece > UINT32_MAX) piece = UINT32_MAX;
    while (b->pos < b->size && !r->ended) {
        size_t n = b->size - b->pos < piece ? b->size - b->pos : piece;
        dalk_process_data(ctx, r->info, b->data + b->pos, (uint32_t)n);
        b->pos += n;
    }
    if (!r->ended) dalk_error(ctx, "File ends before IEND");
}

int png_read_file(session *s, png_read *r, size_t piece) {
    r->ctx = session_reader(s);
    if (!r->ctx) return -1;
    r->info = dalk_create_info_struct(r->ctx);
    r->end = dalk_create_info_struct(r->ctx);
    if (!r->info || !r->end) {
        snprintf(s->error, sizeof s->error, "out of memory");
        return -1;
    }
    /* Every failure inside the library lands here; what must be released is
     * reachable from r, so png_read_free can do it. */
    if (setjmp(dalk_jmpbuf(r->ctx))) {
        progress_done(r->ctx);
        return -1;
    }
    if (r->keep_unknown && r->raw_new_chunks) {
        /* The tool shows and keeps iTXt, eXIf and the HDR colour chunks
         * from their raw bytes, so they stay on the unknown-chunk path. */
        static const uint8_t raw[] = "iTXt\0eXIf\0cICP\0mDCV\0cLLI";
        dalk_set_keep_unknown_chunks(r->ctx, r->keep_unknown, NULL, 0);
        dalk_set_keep_unknown_chunks(r->ctx, r->keep_unknown, raw, 5);
    } else if (r->keep_unknown) {
        dalk_set_keep_unknown_chunks(r->ctx, r->keep_unknown, NULL, 0);
    }
    if (piece == 0)
        read_pull(r->ctx, r);
    else
        read_push(r->ctx, r, s->io, piece);
    /* Every row has had pixels by now; this only makes sure no caller meets
     * a missing one. */
    if (!r->discard)
        for (uint32_t y = 0; y < r->img.height; y++) row_for(r->ctx, r, y);
    return 0;
}
