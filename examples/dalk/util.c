/* Memory I/O, sessions, progress and encoder options of the dalk tool. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common.h"

/* ---- files in memory ---- */

int buffer_load(buffer *b, const char *path) {
    int std = strcmp(path, "-") == 0;
    FILE *fp = std ? stdin : fopen(path, "rb");
    /* Cleared before the open is checked, so the caller holds a valid empty buffer on failure too. */
    memset(b, 0, sizeof *b);
    if (!fp) return -1;
    int bad = 0;
    for (;;) {
        uint8_t chunk[65536];
        size_t n = fread(chunk, 1, sizeof chunk, fp);
        /* A count of 0 means end of file or a read error; ferror below tells them apart. */
        if (n == 0) break;
        if (buffer_append(b, chunk, n)) {
            errno = ENOMEM;
            bad = 1;
            break;
        }
    }
    /* Kept because fclose and buffer_free may change errno before the caller reads it. */
    int saved = errno;
    bad |= ferror(fp);
    if (!std) fclose(fp);
    if (bad) {
        buffer_free(b);
        errno = saved ? saved : EIO;
    }
    return bad ? -1 : 0;
}

int buffer_save(const buffer *b, const char *path) {
    int std = strcmp(path, "-") == 0;
    FILE *fp = std ? stdout : fopen(path, "wb");
    if (!fp) return -1;
    /* An empty buffer may have no data pointer at all, so fwrite is skipped and an empty file
       results. */
    size_t n = b->size ? fwrite(b->data, 1, b->size, fp) : 0;
    int bad = n != b->size;
    /* The close or flush result counts as well, since buffered data may fail to be written only
       then. */
    bad |= std ? fflush(fp) != 0 : fclose(fp) != 0;
    return bad ? -1 : 0;
}

/* Adds n bytes at the end and returns 0, or -1 with the old contents intact. Capacity starts at
   4096 and doubles until the data fits: 10000 bytes into an empty buffer gives 4096, 8192, then
   16384. Growth may move the block, so pointers into b->data do not survive a call. */
int buffer_append(buffer *b, const uint8_t *data, size_t n) {
    /* Keeps b->size + n from wrapping around in the sums below. */
    if (n > SIZE_MAX - b->size) return -1;
    if (b->size + n > b->capacity) {
        size_t cap = b->capacity ? b->capacity : 4096;
        while (cap < b->size + n) {
            /* Another doubling would overflow, so the exact size is taken instead. */
            if (cap > SIZE_MAX / 2) {
                cap = b->size + n;
                break;
            }
            cap *= 2;
        }
        /* The result goes to a separate pointer because a failed realloc leaves the old block
           allocated, and b must still own it. */
        uint8_t *p = realloc(b->data, cap);
        if (!p) return -1;
        b->data = p;
        b->capacity = cap;
    }
    if (n) memcpy(b->data + b->size, data, n);
    b->size += n;
    return 0;
}

/* Clears the record as well, so it can be filled again or freed twice without harm. */
void buffer_free(buffer *b) {
    free(b->data);
    memset(b, 0, sizeof *b);
}

/* ---- sessions ---- */

void session_init(session *s, const char *file, buffer *io) {
    /* The zeros matter: no warnings counted, no error text, and a NULL progress_verb, which means
       no progress line is showing. The file name and buffer are kept as pointers and must outlive
       the session. */
    memset(s, 0, sizeof *s);
    s->file = file;
    s->io = io;
}

/* Never returns: the library's own reporter would print the message, and
 * each command prints it once, in its own words. */
void session_error(dalk_struct *ctx, const char *msg) {
    session *s = dalk_get_error_ptr(ctx);
    snprintf(s->error, sizeof s->error, "%s", msg);
    /* Jumps to the setjmp that png_read_file or png_write_file made on this context, so that
       function must still be running. Anything to be released has to be reachable from its
       records, because the frames in between are dropped. */
    longjmp(dalk_jmpbuf(ctx), 1);
}

/* Keeps the text of the first SESSION_WARNINGS_KEPT warnings and, if asked, prints each one at
   once. Unlike session_error it returns, and the work goes on. */
void session_warning(dalk_struct *ctx, const char *msg) {
    session *s = dalk_get_error_ptr(ctx);
    if (s->warnings < SESSION_WARNINGS_KEPT) {
        /* Some library messages end in a newline; a listing does not want it. */
        snprintf(s->warning[s->warnings], sizeof s->warning[0], "%s", msg);
        size_t n = strlen(s->warning[s->warnings]);
        while (n && s->warning[s->warnings][n - 1] == '\n') s->warning[s->warnings][--n] = 0;
    }
    if (s->print_warnings) {
        fprintf(stderr, "dalk: %s: warning: %s%s", s->file, msg,
                msg[0] && msg[strlen(msg) - 1] == '\n' ? "" : "\n");
    }
    /* Counts the warnings whose text was not kept too, so code that lists them must stop at
       SESSION_WARNINGS_KEPT. */
    s->warnings++;
}

/* Read callback: delivers all of count or fails. Comparing with what remains, rather than adding
   count to pos, avoids overflow and relies on pos never passing size. */
static void mem_read(dalk_struct *ctx, uint8_t *data, size_t count) {
    buffer *b = dalk_get_io_ptr(ctx);
    if (count > b->size - b->pos) dalk_error(ctx, "Read Error: file is truncated");
    memcpy(data, b->data + b->pos, count);
    b->pos += count;
}

/* Write callback: the output grows in memory, and a failed append becomes a library error that
   ends in session_error. */
static void mem_write(dalk_struct *ctx, uint8_t *data, size_t count) {
    if (buffer_append(dalk_get_io_ptr(ctx), data, count))
        dalk_error(ctx, "Out of memory for the output file");
}

/* Nothing to do, as the bytes are already in the buffer. */
static void mem_flush(dalk_struct *ctx) {
    (void)ctx;
}

/* Without a context there is no error callback to go through, so the message is put into the
   session directly. */
static void creation_failed(session *s) {
    snprintf(s->error, sizeof s->error, "cannot create a libdalk context (out of memory?)");
}

/* Passing s as the error pointer is what lets the callbacks and the progress functions find the
   session again from the context. With no io buffer the library's own input setup stays. Returns
   NULL with s->error filled in on failure. */
dalk_struct *session_reader(session *s) {
    dalk_struct *ctx =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, s, session_error, session_warning);
    if (!ctx)
        creation_failed(s);
    else if (s->io)
        dalk_set_read_fn(ctx, s->io, mem_read);
    return ctx;
}

/* The writing counterpart of session_reader, with the same error pointer and the same result on
   failure. */
dalk_struct *session_writer(session *s) {
    dalk_struct *ctx =
        dalk_create_write_struct(DALK_LIBDALK_VER_STRING, s, session_error, session_warning);
    if (!ctx)
        creation_failed(s);
    else if (s->io)
        dalk_set_write_fn(ctx, s->io, mem_write, mem_flush);
    return ctx;
}

/* ---- progress ---- */

static void progress_update(dalk_struct *ctx, uint32_t row, int pass) {
    session *s = dalk_get_error_ptr(ctx);
    double t = now_ms();
    /* At most one update per 100 ms, so printing does not slow down the rows. */
    if (t - s->progress_last < 100) return;
    s->progress_last = t;
    /* The status callback reports the next row; after a pass's last row it
     * names the next pass, so clamp for display. */
    if (pass >= s->progress_passes) pass = s->progress_passes - 1;
    /* The carriage return goes back to the start of the line, so each update overwrites the one
       before. */
    fprintf(stderr, "\r%s %s: pass %d/%d, row %lu/%lu ", s->progress_verb, s->file, pass + 1,
            s->progress_passes, (unsigned long)row, (unsigned long)s->progress_height);
    fflush(stderr);
}

/* Only worth it for images that take a while, and only on a terminal. */
static int progress_wanted(uint32_t height) {
    return height >= 512 && isatty(STDERR_FILENO);
}

/* Fills in what progress_update prints. Setting the verb also marks the line as active for
   progress_done, and starting the clock now means work that ends within 100 ms prints nothing. */
static void progress_attach(dalk_struct *ctx, uint32_t height, int passes, const char *verb) {
    session *s = dalk_get_error_ptr(ctx);
    s->progress_height = height;
    s->progress_passes = passes > 0 ? passes : 1;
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

/* Blanks the progress line so that later messages start on a clean one. Both the normal and the
   error path call this; with no verb set it does nothing, so repeated calls are harmless. */
void progress_done(dalk_struct *ctx) {
    session *s = dalk_get_error_ptr(ctx);
    if (s->progress_verb) fprintf(stderr, "\r%-72s\r", "");
    s->progress_verb = NULL;
}

double now_ms(void) {
    struct timespec ts;
    /* The monotonic clock is not moved by changes to the system time, so differences between two
       readings hold. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* ---- images ---- */

int image_alloc_index(image *img) {
    img->rows = NULL;
    /* Added up in 64 bits so that the largest height does not wrap to 0. The spare entry keeps the
       request above zero bytes, so NULL can only mean failure. */
    if ((uint64_t)img->height + 1 > SIZE_MAX / sizeof *img->rows) return -1;
    /* Zeroed entries are NULL, which image_row takes as a row not allocated yet. */
    img->rows = calloc((size_t)img->height + 1, sizeof *img->rows);
    return img->rows ? 0 : -1;
}

/* Returns row y, allocating it zeroed on first use, or NULL when memory runs out. The index must
   exist and y must be below the height. An image with rowbytes 0 still gets one byte, so NULL
   keeps its single meaning. */
uint8_t *image_row(image *img, uint32_t y) {
    if (!img->rows[y]) img->rows[y] = calloc(img->rowbytes ? img->rowbytes : 1, 1);
    return img->rows[y];
}

int image_alloc(image *img) {
    if (image_alloc_index(img)) return -1;
    for (uint32_t y = 0; y < img->height; y++) {
        if (!image_row(img, y)) {
            /* Clears the whole record, dimensions included, not just the rows allocated so far. */
            image_free(img);
            return -1;
        }
    }
    return 0;
}

void image_free(image *img) {
    /* Walks height entries, so the height must not change after image_alloc_index. Rows never
       allocated are NULL, which free ignores. */
    if (img->rows)
        for (uint32_t y = 0; y < img->height; y++) free(img->rows[y]);
    free(img->rows);
    memset(img, 0, sizeof *img);
}

/* Returns 0 if the pixels fit the limit, else -1 with a message. A limit of 0 means none. Two
   32-bit factors cannot overflow the 64-bit product: 12000 bytes by 3000 rows is 36000000. The
   array of row pointers is not counted. */
int image_check_memory(const image *img, uint64_t limit, char *msg, size_t n) {
    uint64_t bytes = (uint64_t)img->rowbytes * img->height;
    if (limit == 0 || bytes <= limit) return 0;
    snprintf(msg, n,
             "%lux%lu image needs %llu bytes for its pixels, more than the limit of %llu "
             "(raise it with --max-memory)",
             (unsigned long)img->width, (unsigned long)img->height, (unsigned long long)bytes,
             (unsigned long long)limit);
    return -1;
}

int image_equal(const image *a, const image *b) {
    if (a->width != b->width || a->height != b->height || a->channels != b->channels ||
        a->bit_depth != b->bit_depth)
        return 0;
    /* Unused bits at the end of a row are left out of the comparison. Five 2-bit gray pixels are
       10 bits: one whole byte, 2 bits left over, and a mask of 0xC0. */
    uint64_t bits = (uint64_t)a->width * a->channels * a->bit_depth;
    size_t whole = (size_t)(bits / 8);
    unsigned rest = (unsigned)(bits % 8);
    uint8_t mask = (uint8_t)(0xff00u >> rest); /* PNG packs from the high bit */
    for (uint32_t y = 0; y < a->height; y++) {
        const uint8_t *p = a->rows[y];
        const uint8_t *q = b->rows[y];
        if (!p || !q) {
            /* A missing row equals only another missing row, not a row of zeros. */
            if (p != q) return 0;
            continue;
        }
        if (memcmp(p, q, whole) != 0) return 0;
        /* The test of rest comes first because with no bits left over p[whole] would lie past the
           row. */
        if (rest && ((p[whole] ^ q[whole]) & mask)) return 0;
    }
    return 1;
}

const char memory_option_help[] =
    "  --max-memory N      refuse images whose pixels need more than N bytes\n"
    "                      (K, M or G suffix; default 1G; 0: no limit)\n";

/* Returns 0 if argv[*i] is another option, 1 if it was taken, and -1 after reporting a bad value.
   Taking it moves *i onto the value, so the caller's loop steps past both. */
int memory_option(int argc, char **argv, int *i, uint64_t *limit) {
    if (strcmp(argv[*i], "--max-memory") != 0) return 0;
    const char *v = *i + 1 < argc ? argv[++*i] : "";
    char *end;
    errno = 0;
    unsigned long long n = strtoull(v, &end, 10);
    unsigned shift = 0;
    if (*end == 'K' || *end == 'k')
        shift = 10, end++;
    else if (*end == 'M' || *end == 'm')
        shift = 20, end++;
    else if (*end == 'G' || *end == 'g')
        shift = 30, end++;
    /* A minus sign is refused because strtoull would turn it into a huge number. The last test
       keeps the shift from losing bits: with G, n may be at most 17179869183. Accepted, 2M becomes
       2 << 20 = 2097152. */
    if (errno || end == v || *end || v[0] == '-' || n > (UINT64_MAX >> shift)) {
        usage_error("--max-memory takes a size in bytes, with an optional K, M or G suffix");
        return -1;
    }
    *limit = (uint64_t)n << shift;
    return 1;
}

/* Prints one line to stderr and returns EXIT_USAGE, so a command can report and return in one
   statement. */
int usage_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("dalk: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
    va_end(ap);
    return EXIT_USAGE;
}

/* ---- encoder options ---- */

const char encode_options_help[] =
    "  --interlace           write Adam7 interlaced (--no-interlace: not)\n"
    "  --filter LIST         row filters to choose from: none, sub, up, average,\n"
    "                        paeth or all, several joined by commas\n"
    "  --heuristic weighted  favour the filters of the rows before (or unweighted)\n"
    "  --level 0-9           zlib compression level\n"
    "  --fast                fast engine (ISA-L): much faster, somewhat larger\n"
    "  --strategy NAME       default, filtered, huffman, rle, fixed (or 0-4)\n";

/* -1 stands for not given, which encode_apply takes as leaving the library's own setting alone; 0
   would be a real choice for level or strategy. */
void encode_options_init(encode_options *o) {
    o->interlace = -1;
    o->filters = -1;
    o->weighted = 0;
    o->level = -1;
    o->strategy = -1;
    o->keep_chunks = 0;
    o->fast = 0;
}

static int parse_int(const char *s, int lo, int hi, int *out) {
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    /* The whole string must be a number within lo to hi; *out is written only once that holds. */
    if (errno || *end || end == s || v < lo || v > hi) return -1;
    *out = (int)v;
    return 0;
}

/* Turns a list such as "sub,up" into the two masks ORed together, or returns -1 at the first
   unknown name. */
static int parse_filters(const char *val) {
    static const struct {
        const char *name;
        int mask;
    } names[] = {{"none", DALK_FILTER_NONE},   {"sub", DALK_FILTER_SUB},
                 {"up", DALK_FILTER_UP},       {"average", DALK_FILTER_AVERAGE},
                 {"paeth", DALK_FILTER_PAETH}, {"all", DALK_FILTER_ALL}};
    int mask = 0;
    const char *p = val;
    for (;;) {
        size_t len = strcspn(p, ",");
        size_t k = 0;
        for (; k < sizeof names / sizeof names[0]; k++)
            if (strlen(names[k].name) == len && strncmp(p, names[k].name, len) == 0) break;
        if (k == sizeof names / sizeof names[0]) return -1;
        mask |= names[k].mask;
        if (!p[len]) return mask;
        p += len + 1;
    }
}

/* Follows the same protocol as memory_option: 0 for not ours, 1 for taken, -1 for an error already
   reported. A later option overrides an earlier one of its kind. */
int encode_option(int argc, char **argv, int *i, encode_options *o) {
    const char *a = argv[*i];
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
    if (strcmp(a, "--fast") == 0) {
        o->fast = 1;
        return 1;
    }
    if (strcmp(a, "--filter") != 0 && strcmp(a, "--heuristic") != 0 && strcmp(a, "--level") != 0 &&
        strcmp(a, "--strategy") != 0)
        return 0;
    if (*i + 1 >= argc) {
        usage_error("%s needs a value", a);
        return -1;
    }
    const char *val = argv[++*i];
    if (strcmp(a, "--filter") == 0) {
        if ((o->filters = parse_filters(val)) < 0) {
            usage_error("--filter takes none, sub, up, average, paeth or all (joined by commas)");
            return -1;
        }
    } else if (strcmp(a, "--heuristic") == 0) {
        if (strcmp(val, "weighted") == 0)
            o->weighted = 1;
        else if (strcmp(val, "unweighted") == 0)
            o->weighted = 0;
        else {
            usage_error("--heuristic takes weighted or unweighted");
            return -1;
        }
    } else if (strcmp(a, "--level") == 0) {
        if (parse_int(val, 0, 9, &o->level)) {
            usage_error("--level takes 0 to 9");
            return -1;
        }
    } else {
        static const char *const names[] = {"default", "filtered", "huffman", "rle", "fixed"};
        /* Reset first, or a value from an earlier --strategy would hide an unknown name here. */
        o->strategy = -1;
        for (int k = 0; k < 5; k++)
            if (strcmp(val, names[k]) == 0) o->strategy = k;
        /* A name's position is its number, so "rle" and "3" both give 3, matching zlib's strategy
           constants. */
        if (o->strategy < 0 && parse_int(val, 0, 4, &o->strategy)) {
            usage_error("--strategy takes default, filtered, huffman, rle, fixed or 0-4");
            return -1;
        }
    }
    return 1;
}

/* Passes on only what was chosen. The interlace and keep_chunks fields are not handled here;
   write_all acts on keep_chunks itself, and calls this before the header is written. */
void encode_apply(dalk_struct *ctx, const encode_options *o) {
    if (o->filters >= 0) dalk_set_filter(ctx, DALK_FILTER_TYPE_BASE, o->filters);
    if (o->weighted) {
        /* A filter used by one of the last three rows has its measure
         * divided by that row's weight, so runs of the same filter (which
         * deflate likes) are favoured, the nearest row most. */
        static const double weights[3] = {2.0, 1.5, 1.25};
        dalk_set_filter_heuristics(ctx, DALK_HEURISTIC_WEIGHTED, 3, weights, NULL);
    }
    if (o->level >= 0) dalk_set_compression_level(ctx, o->level);
    if (o->strategy >= 0) dalk_set_compression_strategy(ctx, o->strategy);
    if (o->fast) dalk_set_compression_engine(ctx, DALK_ENGINE_FAST);
}
