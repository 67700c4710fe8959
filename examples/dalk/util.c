#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common.h"

int buffer_load(buffer *b, const char *path) {
    FILE *fp = fopen(path, "rb");
    memset(b, 0, sizeof *b);
    if (!fp) return -1;
    for (;;) {
        uint8_t chunk[65536];
        size_t n = fread(chunk, 1, sizeof chunk, fp);
        if (n == 0) break;
        buffer_append(b, chunk, n);
    }
    int bad = ferror(fp);
    fclose(fp);
    return bad ? -1 : 0;
}

int buffer_save(const buffer *b, const char *path) {
    FILE *fp = fopen(path, "wb");
    if (!fp) return -1;
    size_t n = fwrite(b->data, 1, b->size, fp);
    int bad = (n != b->size) | (fclose(fp) != 0);
    return bad ? -1 : 0;
}

void buffer_append(buffer *b, const uint8_t *data, size_t n) {
    if (b->size + n > b->capacity) {
        size_t cap = b->capacity ? b->capacity : 4096;
        while (cap < b->size + n) cap *= 2;
        uint8_t *p = realloc(b->data, cap);
        if (!p) {
            fprintf(stderr, "dalk: out of memory\n");
            exit(EXIT_FAILED);
        }
        b->data = p;
        b->capacity = cap;
    }
    memcpy(b->data + b->size, data, n);
    b->size += n;
}

void buffer_free(buffer *b) {
    free(b->data);
    memset(b, 0, sizeof *b);
}

void session_error(dalk_struct *ctx, const char *msg) {
    session *s = dalk_get_error_ptr(ctx);
    snprintf(s->error, sizeof s->error, "%s", msg);
    longjmp(dalk_jmpbuf(ctx), 1);
}

void session_warning(dalk_struct *ctx, const char *msg) {
    session *s = dalk_get_error_ptr(ctx);
    s->warnings++;
    if (s->print_warnings) fprintf(stderr, "dalk: %s: warning: %s\n", s->file, msg);
}

static void mem_read(dalk_struct *ctx, uint8_t *data, size_t count) {
    buffer *b = dalk_get_io_ptr(ctx);
    if (count > b->size - b->pos) dalk_error(ctx, "Read Error");
    memcpy(data, b->data + b->pos, count);
    b->pos += count;
}

static void mem_write(dalk_struct *ctx, uint8_t *data, size_t count) {
    buffer_append(dalk_get_io_ptr(ctx), data, count);
}

static void mem_flush(dalk_struct *ctx) { (void)ctx; }

dalk_struct *session_reader(session *s) {
    dalk_struct *ctx =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, s, session_error, session_warning);
    if (ctx) dalk_set_read_fn(ctx, s->io, mem_read);
    return ctx;
}

dalk_struct *session_writer(session *s) {
    dalk_struct *ctx =
        dalk_create_write_struct(DALK_LIBDALK_VER_STRING, s, session_error, session_warning);
    if (ctx) dalk_set_write_fn(ctx, s->io, mem_write, mem_flush);
    return ctx;
}

static void progress_update(dalk_struct *ctx, uint32_t row, int pass) {
    session *s = dalk_get_error_ptr(ctx);
    double t = now_ms();
    if (t - s->progress_last < 100) return;
    s->progress_last = t;
    fprintf(stderr, "\r%s %s: pass %d/%d, row %u/%u ", s->progress_verb, s->file, pass + 1,
            s->progress_passes, (unsigned)row, (unsigned)s->progress_height);
}

/* Only worth it for images that take a while, and only on a terminal. */
static int progress_wanted(uint32_t height) { return height >= 512 && isatty(STDERR_FILENO); }

static void progress_attach(dalk_struct *ctx, uint32_t height, int passes, const char *verb) {
    session *s = dalk_get_error_ptr(ctx);
    s->progress_height = height;
    s->progress_passes = passes;
    s->progress_verb = verb;
    s->progress_last = now_ms();
}

void progress_attach_read(dalk_struct *ctx, uint32_t height, int passes) {
    if (!progress_wanted(height)) return;
    progress_attach(ctx, height, passes, "reading");
    dalk_set_read_status_fn(ctx, progress_update);
}

void progress_attach_write(dalk_struct *ctx, uint32_t height, int passes) {
    if (!progress_wanted(height)) return;
    progress_attach(ctx, height, passes, "writing");
    dalk_set_write_status_fn(ctx, progress_update);
}

void progress_done(dalk_struct *ctx) {
    session *s = dalk_get_error_ptr(ctx);
    if (s->progress_verb) fprintf(stderr, "\r%-70s\r", "");
    s->progress_verb = NULL;
}

void image_free(image *img) {
    free(img->pixels);
    memset(img, 0, sizeof *img);
}

double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void encode_options_init(encode_options *o) {
    o->interlace = -1;
    o->filters = -1;
    o->weighted = 0;
    o->level = -1;
    o->strategy = -1;
    o->keep_chunks = 0;
}

static int parse_int(const char *s, int lo, int hi, int *out) {
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno || *end || end == s || v < lo || v > hi) return -1;
    *out = (int)v;
    return 0;
}

int encode_option(int argc, char **argv, int *i, encode_options *o) {
    const char *a = argv[*i];
    const char *val = *i + 1 < argc ? argv[*i + 1] : NULL;
    if (strcmp(a, "--interlace") == 0) {
        o->interlace = 1;
        return 1;
    }
    if (strcmp(a, "--no-interlace") == 0) {
        o->interlace = 0;
        return 1;
    }
    if (strcmp(a, "--keep-chunks") == 0) {
        o->keep_chunks = 1;
        return 1;
    }
    if (strcmp(a, "--filter") == 0 || strcmp(a, "--heuristic") == 0 || strcmp(a, "--level") == 0 ||
        strcmp(a, "--strategy") == 0) {
        if (!val) {
            fprintf(stderr, "dalk: %s needs a value\n", a);
            return -1;
        }
        ++*i;
        if (strcmp(a, "--filter") == 0) {
            static const struct {
                const char *name;
                int mask;
            } names[] = {{"none", DALK_FILTER_NONE},       {"sub", DALK_FILTER_SUB},
                         {"up", DALK_FILTER_UP},           {"average", DALK_FILTER_AVERAGE},
                         {"paeth", DALK_FILTER_PAETH},     {"all", DALK_FILTER_ALL}};
            for (size_t k = 0; k < sizeof names / sizeof names[0]; k++)
                if (strcmp(val, names[k].name) == 0) {
                    o->filters = names[k].mask;
                    return 1;
                }
            fprintf(stderr, "dalk: --filter takes none, sub, up, average, paeth or all\n");
            return -1;
        }
        if (strcmp(a, "--heuristic") == 0) {
            if (strcmp(val, "weighted") == 0) o->weighted = 1;
            else if (strcmp(val, "unweighted") == 0) o->weighted = 0;
            else {
                fprintf(stderr, "dalk: --heuristic takes weighted or unweighted\n");
                return -1;
            }
            return 1;
        }
        if (strcmp(a, "--level") == 0) {
            if (parse_int(val, 0, 9, &o->level)) {
                fprintf(stderr, "dalk: --level takes 0 to 9\n");
                return -1;
            }
            return 1;
        }
        if (strcmp(val, "default") == 0) o->strategy = 0;
        else if (strcmp(val, "filtered") == 0) o->strategy = 1;
        else if (strcmp(val, "huffman") == 0) o->strategy = 2;
        else if (strcmp(val, "rle") == 0) o->strategy = 3;
        else if (parse_int(val, 0, 4, &o->strategy)) {
            fprintf(stderr, "dalk: --strategy takes default, filtered, huffman, rle or 0-4\n");
            return -1;
        }
        return 1;
    }
    return 0;
}

void encode_apply(dalk_struct *ctx, const encode_options *o) {
    if (o->filters >= 0) dalk_set_filter(ctx, 0, o->filters);
    if (o->weighted) {
        /* Favour the filter of the last few rows, as the weighted method is meant to. */
        static const double weights[3] = {0.5, 0.75, 0.875};
        dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_WEIGHTED, 3, weights, NULL);
    }
    if (o->level >= 0) dalk_set_compression_level(ctx, o->level);
    if (o->strategy >= 0) dalk_set_compression_strategy(ctx, o->strategy);
}
