/* dalk encode (PAM/PGM/PPM to PNG) and dalk recompress (PNG to PNG with
 * other settings, keeping pixels and chunks). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common.h"

/* in and out point into argv and are not freed. */
typedef struct arguments {
    const char *in, *out;
    encode_options options;
    uint64_t max_memory;
} arguments;

/* Parses IN -o OUT and the encoder options; EXIT_OK to go on, EXIT_USAGE
 * on a bad argument, -1 after printing help. */
static int parse(int argc, char **argv, arguments *a, const char *help, int recompress) {
    /* Clearing first leaves in and out NULL, which is how the check after the loop notices a
       missing one. */
    memset(a, 0, sizeof *a);
    encode_options_init(&a->options);
    a->max_memory = DEFAULT_MAX_MEMORY;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        int r;
        if (strcmp(arg, "--help") == 0) {
            fputs(help, stdout);
            fputs(encode_options_help, stdout);
            fputs(memory_option_help, stdout);
            if (recompress)
                fputs("  --keep-chunks         also copy unknown chunks marked unsafe to copy\n",
                      stdout);
            return -1;
        }
        /* If -o is the last argument it has no value, falls through to the option helpers and can
           end as an unknown or incomplete option. When -o is repeated, the last one counts. */
        if (strcmp(arg, "-o") == 0 && i + 1 < argc) {
            a->out = argv[++i];
        } else if ((r = encode_option(argc, argv, &i, &a->options)) != 0 ||
                   (r = memory_option(argc, argv, &i, &a->max_memory)) != 0) {
            /* A negative result means that a helper rejected its option; a positive one means that
               it took the option, and having &i it can step over a value. */
            if (r < 0) return EXIT_USAGE;
        } else if (arg[0] == '-' && arg[1]) {
            /* The arg[1] test lets a lone "-" pass as a file name, which stands for standard input
               in encode. */
            return usage_error("%s: unknown or incomplete option '%s' (see dalk %s --help)",
                               argv[0], arg, argv[0]);
        } else if (!a->in) {
            a->in = arg;
        } else {
            return usage_error("%s: one input file only", argv[0]);
        }
    }
    if (!a->in || !a->out) return usage_error("usage: dalk %s IN -o OUT.png [options]", argv[0]);
    /* The option parser is shared by both commands, so this restriction can be checked once
       everything is parsed. */
    if (a->options.keep_chunks && !recompress)
        return usage_error("--keep-chunks applies to recompress only");
    return EXIT_OK;
}

/* A negative setting means that none was given and keeps original, 0 turns interlacing off and a
   positive value selects Adam7. encode passes "none" as original, recompress the source file's
   method. */
static int interlace_of(const encode_options *o, int original) {
    return o->interlace < 0 ? original : o->interlace ? DALK_INTERLACE_ADAM7 : DALK_INTERLACE_NONE;
}

/* Writes the finished buffer and turns the outcome into an exit status. The warning count is given
   for sessions that do not have print_warnings set. */
static int save(const session *s, const buffer *out, const char *path) {
    if (buffer_save(out, path)) {
        fprintf(stderr, "dalk: %s: %s\n", path, strerror(errno));
        return EXIT_FAILED;
    }
    if (s->warnings && !s->print_warnings)
        fprintf(stderr, "dalk: %s: %d warnings\n", path, s->warnings);
    return EXIT_OK;
}

/* ---- encode ---- */

typedef struct encode_job {
    const image *img;
    const encode_options *options;
} encode_job;

static void encode_setup(dalk_struct *ctx, dalk_info *info, dalk_info *end, void *arg) {
    const encode_job *job = arg;
    /* Indexed by channel count, so 3 gives RGB; slot 0 is a filler. The image must have 1 to 4
       channels. */
    static const int color_types[5] = {0, DALK_COLOR_TYPE_GRAY, DALK_COLOR_TYPE_GRAY_ALPHA,
                                       DALK_COLOR_TYPE_RGB, DALK_COLOR_TYPE_RGB_ALPHA};
    (void)end;
    dalk_set_IHDR(ctx, info, job->img->width, job->img->height, job->img->bit_depth,
                  color_types[job->img->channels], interlace_of(job->options, DALK_INTERLACE_NONE),
                  DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
}

int cmd_encode(int argc, char **argv) {
    static const char help[] =
        "usage: dalk encode IN -o OUT.png [options]\n"
        "Writes a PAM (grey, grey+alpha, RGB, RGBA), PGM or PPM file of 8 or 16 bits\n"
        "as PNG. IN '-' is standard input, OUT '-' standard output.\n";
    arguments a;
    int status = parse(argc, argv, &a, help, 0);
    /* Help comes back as -1 and is a success for the shell, while a usage error passes through
       unchanged. */
    if (status) return status < 0 ? EXIT_OK : status;

    image img;
    char err[512];
    if (pam_read(a.in, &img, a.max_memory, err, sizeof err)) {
        fprintf(stderr, "dalk: %s\n", err);
        return EXIT_FAILED;
    }

    /* The PNG is collected in memory and goes to save once encoding has succeeded, so a failed
       encode does not touch the output path. */
    buffer out;
    memset(&out, 0, sizeof out);
    session s;
    session_init(&s, a.out, &out);
    s.print_warnings = 1;
    encode_job job = {&img, &a.options};
    png_write w;
    png_write_init(&w);
    w.setup = encode_setup;
    w.setup_arg = &job;
    w.options = &a.options;
    /* The rows are borrowed, which is why img is freed after the writer at the end. */
    w.rows = img.rows;
    w.progress = 1;
    if (png_write_file(&s, &w)) {
        fprintf(stderr, "dalk: %s: %s\n", a.out, s.error);
        status = EXIT_FAILED;
    } else {
        status = save(&s, &out, a.out);
    }
    png_write_free(&w);
    buffer_free(&out);
    image_free(&img);
    return status;
}

/* ---- recompress ---- */

typedef struct recompress_job {
    png_read *source;
    const encode_options *options;
} recompress_job;

static void recompress_setup(dalk_struct *ctx, dalk_info *info, dalk_info *end, void *arg) {
    const recompress_job *job = arg;
    png_read *r = job->source;
    uint32_t width, height;
    int depth, color_type, interlace, compression, filter;
    /* Depth and colour type are taken over unchanged because the rows are passed on as stored; any
       other value would misdescribe them. Of the header fields, interlace is the one the options
       can change. */
    dalk_get_IHDR(r->ctx, r->info, &width, &height, &depth, &color_type, &interlace, &compression,
                  &filter);
    dalk_set_IHDR(ctx, info, width, height, depth, color_type,
                  interlace_of(job->options, interlace), compression, DALK_FILTER_TYPE_BASE);
    /* The two records are copied separately, so chunks from before the image stay before it and
       those from after it stay after. */
    copy_chunks(r->ctx, r->info, ctx, info);
    copy_chunks(r->ctx, r->end, ctx, end);
    /* An animation is written again frame by frame, as read. */
    if (r->num_frames) {
        dalk_set_acTL(ctx, info, r->num_frames, r->num_plays);
        /* When the IDAT image is not part of the animation, the new file has to say so, or it
           would be taken for the first frame. */
        if (!r->idat_is_frame) dalk_set_first_frame_is_hidden(ctx, info, 1);
    }
}

int cmd_recompress(int argc, char **argv) {
    static const char help[] =
        "usage: dalk recompress IN.png -o OUT.png [options]\n"
        "Rewrites a PNG file with other settings. The pixels stay exactly as they\n"
        "are, and so does every chunk the library understands (an animation's frames\n"
        "too, region by region); unknown chunks are copied when they are safe to copy.\n";
    arguments a;
    int status = parse(argc, argv, &a, help, 1);
    if (status) return status < 0 ? EXIT_OK : status;

    buffer in, out;
    memset(&out, 0, sizeof out);
    /* This runs before the reader and writer are set up, so it can return directly; later failures
       go through the common cleanup. */
    if (buffer_load(&in, a.in)) {
        fprintf(stderr, "dalk: %s: %s\n", a.in, strerror(errno));
        return EXIT_FAILED;
    }
    /* Separate sessions keep errors and warnings tied to the right path, input or output. */
    session rs, ws;
    session_init(&rs, a.in, &in);
    session_init(&ws, a.out, &out);
    rs.print_warnings = ws.print_warnings = 1;
    png_read r;
    png_read_init(&r);
    /* Rows exactly as stored (no transformations), every unknown chunk
     * kept; the writer decides which of those it may copy. */
    r.keep_unknown = DALK_KEEP_ALWAYS;
    r.read_frames = 1;
    r.progress = 1;
    r.max_memory = a.max_memory;
    png_write w;
    png_write_init(&w);
    /* job takes the address of r while it is still empty; the setup callback looks at it after the
       read has filled it. */
    recompress_job job = {&r, &a.options};
    w.setup = recompress_setup;
    w.setup_arg = &job;
    w.options = &a.options;
    w.progress = 1;
    if (png_read_file(&rs, &r, 0)) {
        fprintf(stderr, "dalk: %s: %s\n", a.in, rs.error);
        status = EXIT_FAILED;
    } else {
        /* The rows exist once the read has succeeded, so they are connected here and not with the
           other fields. */
        w.rows = r.rows;
        w.anim = &r;
        if (png_write_file(&ws, &w)) {
            fprintf(stderr, "dalk: %s: %s\n", a.out, ws.error);
            status = EXIT_FAILED;
        } else {
            status = save(&ws, &out, a.out);
        }
    }
    /* The writer borrows rows and frames from r, so it is released first. */
    png_write_free(&w);
    png_read_free(&r);
    buffer_free(&in);
    buffer_free(&out);
    return status;
}
