/* Shared pieces of the dalk command-line tool. Everything here uses the
 * public libdalk interface only, and keeps no global state: whatever one run
 * needs travels through the context pointers (error, I/O, progressive). */
#ifndef DALK_CLI_COMMON_H
#define DALK_CLI_COMMON_H

#include <dalk.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Exit codes. */
#define EXIT_OK 0
#define EXIT_FAILED 1 /* a file did not read or write, or a check failed */
#define EXIT_USAGE 2  /* bad arguments */

/* ---- files in memory (util.c) ---- */

typedef struct buffer {
    uint8_t *data;
    size_t size;
    size_t capacity;
    size_t pos; /* read position when used as a source */
} buffer;

/* "-" is standard input / output. 0 on success, else -1 with errno set. */
int buffer_load(buffer *b, const char *path);
int buffer_save(const buffer *b, const char *path);
/* 0, or -1 when memory runs out (b unchanged). */
int buffer_append(buffer *b, const uint8_t *data, size_t n);
void buffer_free(buffer *b);

/* ---- sessions: one file, one context (util.c) ---- */

#define SESSION_WARNINGS_KEPT 16

/* Error state behind a context's error pointer. The error reporter records
 * the message and jumps straight to the recovery point, so nothing is
 * printed twice; warnings are counted, the first few kept. */
typedef struct session {
    const char *file; /* for messages */
    char error[256];
    int print_warnings; /* warnings to stderr as "dalk: FILE: warning: ..." */
    int warnings;
    char warning[SESSION_WARNINGS_KEPT][160];
    buffer *io; /* memory source or sink */
    /* progress line (progress_attach_*) */
    uint32_t progress_height;
    int progress_passes;
    const char *progress_verb;
    double progress_last;
} session;

void session_init(session *s, const char *file, buffer *io);
void session_error(dalk_struct *ctx, const char *msg);
void session_warning(dalk_struct *ctx, const char *msg);
/* Contexts reporting into s and reading from / writing to s->io; NULL (with
 * s->error set) when the library cannot make one. */
dalk_struct *session_reader(session *s);
dalk_struct *session_writer(session *s);

/* Progress on stderr (only when it is a terminal) through status callbacks. */
void progress_attach_read(dalk_struct *ctx, uint32_t height, int passes);
void progress_attach_write(dalk_struct *ctx, uint32_t height, int passes);
void progress_done(dalk_struct *ctx);

double now_ms(void);

/* ---- decoded images (util.c, pam.c) ---- */

/* height rows of `rowbytes` bytes, as the library delivers them. Each row is
 * its own block, allocated when its first pixels arrive, so that a file
 * declaring a huge image costs memory only for the rows it really holds. */
typedef struct image {
    uint32_t width, height, rowbytes;
    int channels, bit_depth;
    uint8_t **rows; /* NULL entries: rows not yet allocated */
} image;

/* The most pixel memory one image may take unless --max-memory says
 * otherwise (0 there: no limit). */
#define DEFAULT_MAX_MEMORY ((uint64_t)1 << 30)

/* The row array with every row allocated and zeroed; -1 when out of memory
 * (nothing left allocated). */
int image_alloc(image *img);
/* The row array only, every row NULL; -1 when out of memory. */
int image_alloc_index(image *img);
/* Row y, allocated and zeroed on first use; NULL when out of memory. */
uint8_t *image_row(image *img, uint32_t y);
void image_free(image *img);
/* 0 when rowbytes x height fits `limit` (0: no limit); else -1 with a
 * message for the user in msg. */
int image_check_memory(const image *img, uint64_t limit, char *msg, size_t n);
/* Parses --max-memory N at argv[*i] (N in bytes, or with a K, M or G
 * suffix; 0 for no limit): 1 if consumed, 0 if not this option, -1 on a bad
 * value (message printed). */
int memory_option(int argc, char **argv, int *i, uint64_t *limit);
extern const char memory_option_help[];
/* Same size, format and pixels; the padding bits at the end of rows of
 * less than 8 bits a pixel do not count. */
int image_equal(const image *a, const image *b);
/* PAM (P7), PGM (P5) and PPM (P6) by extension; "-" is stdout. 8- or
 * 16-bit samples only. 0 or -1 with err filled. */
int pam_write(const char *path, const image *img, char *err, size_t errlen);
int pam_read(const char *path, image *img, uint64_t max_memory, char *err, size_t errlen);

/* ---- reading a whole PNG (read.c) ---- */

/* Called after the chunks before the image are read: the place to request
 * transformations. */
typedef void (*read_setup_fn)(dalk_struct *ctx, dalk_info *info, void *arg);

/* One frame of an animation as stored: its control and its rows in the
 * file's format. */
typedef struct anim_frame {
    uint32_t width, height, x, y;
    uint16_t delay_num, delay_den;
    uint8_t dispose, blend;
    uint8_t **rows; /* the image's rows for a frame that is the IDAT image */
} anim_frame;

typedef struct png_read {
    dalk_struct *ctx;
    dalk_info *info; /* header and chunks before the image */
    dalk_info *end;  /* chunks after the image */
    image img;       /* rows in the output format */
    read_setup_fn setup;
    void *setup_arg;
    int keep_unknown;    /* DALK_KEEP_* value for unknown chunks, 0: drop */
    int progress;        /* progress line on a terminal */
    int discard;         /* pass over the rows without keeping them */
    int raw_new_chunks;  /* iTXt, eXIf, cICP, mDCV, cLLI kept as raw unknown chunks */
    int read_frames;     /* pull mode: an animation's frames too, into frames */
    uint64_t max_memory; /* pixel memory refused beyond this (0: no limit) */
    /* filled while reading */
    int passes;     /* 7 for an interlaced image, else 1 */
    uint8_t **rows; /* img.rows */
    int ended;      /* push mode: the end callback ran */
    /* read_frames: the animation (num_frames 0: a still image) */
    uint32_t num_frames, num_plays;
    int idat_is_frame; /* the IDAT image is frame 0, else a default image */
    uint32_t frame_count;
    anim_frame *frames;
} png_read;

void png_read_init(png_read *r);
/* Reads s->io completely, pulling (piece 0) or pushing it in pieces of
 * `piece` bytes. 0 on success; -1 with s->error set. */
int png_read_file(session *s, png_read *r, size_t piece);
void png_read_free(png_read *r);

/* ---- writing a whole PNG (write.c) ---- */

/* Fills the records: the header (and chunks) into info, chunks that go
 * after the image into end. */
typedef void (*write_setup_fn)(dalk_struct *ctx, dalk_info *info, dalk_info *end, void *arg);

struct encode_options;

typedef struct png_write {
    dalk_struct *ctx;
    dalk_info *info;
    dalk_info *end;
    write_setup_fn setup;
    void *setup_arg;
    const struct encode_options *options; /* may be NULL */
    uint8_t **rows;                       /* every row of the image in the file's format */
    int progress;
    const png_read *anim; /* its frames written after the image (set acTL in setup) */
} png_write;

void png_write_init(png_write *w);
/* Writes the file into s->io. 0 on success; -1 with s->error set. */
int png_write_file(session *s, png_write *w);
void png_write_free(png_write *w);

/* Every chunk of a read image that the writer can write again: from the
 * reader's record into the writer's. */
void copy_chunks(dalk_struct *from_ctx, dalk_info *from, dalk_struct *to_ctx, dalk_info *to);

/* ---- encoder settings (util.c) ---- */

typedef struct encode_options {
    int interlace;   /* -1 keep, 0 no, 1 Adam7 */
    int filters;     /* -1 library default, else DALK_FILTER_* mask */
    int weighted;    /* weighted filter heuristic */
    int level;       /* -1 default */
    int strategy;    /* -1 default */
    int keep_chunks; /* recompress: also copy unknown unsafe-to-copy chunks */
    int fast;        /* the fast compression engine */
} encode_options;

void encode_options_init(encode_options *o);
/* Parses one encoder option at argv[*i]; 1 if consumed, 0 if not an encoder
 * option, -1 on a bad value (message printed). */
int encode_option(int argc, char **argv, int *i, encode_options *o);
void encode_apply(dalk_struct *ctx, const encode_options *o);
extern const char encode_options_help[];

/* ---- commands ---- */

int cmd_info(int argc, char **argv);
int cmd_decode(int argc, char **argv);
int cmd_encode(int argc, char **argv);
int cmd_recompress(int argc, char **argv);
int cmd_check(int argc, char **argv);
int cmd_demo(int argc, char **argv);

/* "dalk: " and the message on stderr; returns EXIT_USAGE. */
int usage_error(const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
