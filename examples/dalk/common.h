/* Shared pieces of the dalk command-line tool. Everything here uses the
 * public libdalk interface only. */
#ifndef DALK_CLI_COMMON_H
#define DALK_CLI_COMMON_H

#include <dalk.h>
#include <stddef.h>
#include <stdint.h>

/* Exit codes. */
#define EXIT_OK 0
#define EXIT_FAILED 1 /* a file did not read or write */
#define EXIT_USAGE 2  /* bad arguments */

/* A file held in memory. */
typedef struct buffer {
    uint8_t *data;
    size_t size;
    size_t capacity;
    size_t pos; /* read position when used as a source */
} buffer;

int buffer_load(buffer *b, const char *path);   /* 0 on success */
int buffer_save(const buffer *b, const char *path);
void buffer_append(buffer *b, const uint8_t *data, size_t n);
void buffer_free(buffer *b);

/* Error state behind a context's error pointer: the reporter records the
 * message and jumps straight to the recovery point, so nothing is printed
 * twice. */
typedef struct session {
    char error[256];
    const char *file;     /* for messages */
    int print_warnings;   /* warnings to stderr as "dalk: FILE: warning: ..." */
    int warnings;
    buffer *io;           /* memory source or sink */
    /* progress line state (see progress_attach_*) */
    uint32_t progress_height;
    int progress_passes;
    const char *progress_verb;
    double progress_last;
} session;

void session_error(dalk_struct *ctx, const char *msg);
void session_warning(dalk_struct *ctx, const char *msg);
/* Contexts reporting into s and reading from / writing to s->io. */
dalk_struct *session_reader(session *s);
dalk_struct *session_writer(session *s);

/* Progress on stderr (only when it is a terminal) through status callbacks. */
void progress_attach_read(dalk_struct *ctx, uint32_t height, int passes);
void progress_attach_write(dalk_struct *ctx, uint32_t height, int passes);
void progress_done(dalk_struct *ctx);

/* A decoded image in memory, rows of `rowbytes` bytes. */
typedef struct image {
    uint32_t width, height, rowbytes;
    int channels, bit_depth; /* bit_depth 8 or 16 after decoding for PAM */
    uint8_t *pixels;
} image;

void image_free(image *img);
/* PAM (P7), PGM (P5) and PPM (P6). */
int pam_write(const char *path, const image *img, char *err, size_t errlen);
int pam_read(const char *path, image *img, char *err, size_t errlen);

double now_ms(void);

int cmd_info(int argc, char **argv);
int cmd_decode(int argc, char **argv);
int cmd_encode(int argc, char **argv);
int cmd_recompress(int argc, char **argv);
int cmd_check(int argc, char **argv);
int cmd_demo(int argc, char **argv);

/* Encoder settings shared by encode, recompress and demo. */
typedef struct encode_options {
    int interlace;   /* -1 keep, 0 no, 1 Adam7 */
    int filters;     /* -1 library default, else DALK_FILTER_* mask */
    int weighted;    /* weighted filter heuristic */
    int level;       /* -1 default */
    int strategy;    /* -1 default */
    int keep_chunks; /* recompress: keep unknown chunks too */
} encode_options;

void encode_options_init(encode_options *o);
/* Parses one encoder option at argv[*i]; 1 if consumed, 0 if not an encoder
 * option, -1 on a bad value (message printed). */
int encode_option(int argc, char **argv, int *i, encode_options *o);
void encode_apply(dalk_struct *ctx, const encode_options *o);

#endif
