/* dalk check: read each file completely in pull mode and in push mode and
 * report OK or the first error, one line per file. The two modes must also
 * agree on every pixel, and an animation must compose frame by frame up to
 * the frame count it declares. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common.h"

/* The animation's fault after the frames before it, or 0 (a still image
 * has none). */
static int animation_fault(const buffer *file, uint64_t max_memory, char *msg, size_t n,
                           uint32_t *good, uint32_t *declared) {
    dalk_image_options opt;
    dalk_image_options_init(&opt);
    /* A limit of 0 means no limit here, so it becomes the largest value rather than a budget of
       zero bytes. */
    opt.max_pixel_bytes = max_memory ? max_memory : UINT64_MAX;
    dalk_anim *anim;
    int status =
        dalk_anim_open_memory(&anim, file->data, file->size, DALK_FORMAT_RGBA8, &opt, msg, n);
    /* On this path the two counters keep the caller's values; check_file starts both at 0, so its
       message reads "after 0 of 0 frames". */
    if (status != DALK_OK) return status;
    *declared = dalk_anim_frame_count(anim);
    *good = 0;
    dalk_frame f;
    while ((status = dalk_anim_next(anim, &f, msg, n)) == 1) ++*good;
    dalk_anim_close(anim);
    return status;
}

/* 0 OK, else 1 with the line printed. */
static int check_file(const char *path, size_t piece, int verbose, uint64_t max_memory) {
    buffer file;
    if (buffer_load(&file, path)) {
        printf("%s: error: %s\n", path, strerror(errno));
        return 1;
    }
    /* Both sessions read from the one buffer, so its position has to be put back between the two
       reads. */
    session pull_s, push_s;
    session_init(&pull_s, path, &file);
    session_init(&push_s, path, &file);
    /* Only the pull session follows -v; the push session reads the same bytes and would otherwise
       repeat the warnings. */
    pull_s.print_warnings = verbose;
    png_read pull, push;
    png_read_init(&pull);
    png_read_init(&push);
    pull.max_memory = push.max_memory = max_memory;
    /* Stays 1 through each error branch and is cleared only where OK is printed. */
    int bad = 1;
    char msg[256];
    uint32_t good = 0, declared = 0;
    if (png_read_file(&pull_s, &pull, 0)) {
        printf("%s: error: %s\n", path, pull_s.error);
    } else {
        /* The pull read has moved the position on, and the push read must begin at the first byte
           again. */
        file.pos = 0;
        if (png_read_file(&push_s, &push, piece)) {
            printf("%s: error in push mode only: %s\n", path, push_s.error);
        } else if (!image_equal(&pull.img, &push.img)) {
            printf("%s: error: pull and push mode disagree on the pixels\n", path);
        } else if (dalk_get_acTL(pull.ctx, pull.info, NULL, NULL) &&
                   animation_fault(&file, max_memory, msg, sizeof msg, &good, &declared)) {
            printf("%s: error in the animation after %lu of %lu frames: %s\n", path,
                   (unsigned long)good, (unsigned long)declared, msg);
        } else {
            bad = 0;
            printf("%s: OK", path);
            if (pull_s.warnings)
                printf(" (%d warning%s)", pull_s.warnings, pull_s.warnings == 1 ? "" : "s");
            putchar('\n');
        }
    }
    /* Reached after a failed pull read too, when push has been initialised but has read nothing. */
    png_read_free(&pull);
    png_read_free(&push);
    buffer_free(&file);
    return bad;
}

/* Two passes over the arguments: the first only takes the options, the second checks the files. An
   option therefore applies to every file, even one named before it, and a bad option stops the run
   before any file is read. */
int cmd_check(int argc, char **argv) {
    size_t piece = 4096;
    uint64_t max_memory = DEFAULT_MAX_MEMORY;
    int verbose = 0, files = 0, failed = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int r;
        if (strcmp(a, "--help") == 0) {
            fputs(
                "usage: dalk check [--piece N] [--max-memory N] [-v] FILE...\n"
                "Reads each file fully in pull mode, then in push mode in pieces of N bytes\n"
                "(default 4096), and prints 'FILE: OK' or the first error. -v prints the\n"
                "warnings. Exit status 1 if any file fails.\n",
                stdout);
            fputs(memory_option_help, stdout);
            return EXIT_OK;
        }
        if ((r = memory_option(argc, argv, &i, &max_memory)) != 0) {
            if (r < 0) return EXIT_USAGE;
        } else if (strcmp(a, "--piece") == 0) {
            char *end;
            unsigned long n = i + 1 < argc ? strtoul(argv[++i], &end, 10) : 0;
            /* The order of the tests matters: with no value after --piece, n is 0 and end was
               never set, so n must be tested before *end. "4k" parses as 4 but leaves end at the k
               and is refused. */
            if (n == 0 || n > (1ul << 30) || *end)
                return usage_error("--piece takes a size in bytes from 1 to 2^30");
            piece = n;
        } else if (strcmp(a, "-v") == 0) {
            verbose = 1;
        } else if (a[0] == '-' && a[1]) {
            /* A lone "-" is not taken as an option and goes on to the second pass as a file name. */
            return usage_error("check: unknown option '%s'", a);
        }
    }
    for (int i = 1; i < argc; i++) {
        /* Must skip the same options that the first pass accepts with a value; otherwise "--piece
           512" would have "512" checked as a file. */
        if (strcmp(argv[i], "--piece") == 0 || strcmp(argv[i], "--max-memory") == 0) {
            i++;
            continue;
        }
        if (strcmp(argv[i], "-v") == 0) continue;
        /* A failed file does not stop the loop, so each remaining file still gets its line. */
        failed += check_file(argv[i], piece, verbose, max_memory);
        files++;
    }
    if (!files) return usage_error("usage: dalk check [--piece N] [-v] FILE...");
    return failed ? EXIT_FAILED : EXIT_OK;
}
