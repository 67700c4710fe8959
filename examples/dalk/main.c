/* dalk: look at, convert, recompress and check PNG files with libdalk.
 *
 * Exit status: 0 success, 1 a file failed (did not read, write or check),
 * 2 bad arguments. */
#include <stdio.h>
#include <string.h>

#include "common.h"

/* Runs one command chosen by the first argument. The lookup and the usage listing walk the same
   table, so a row added there is both runnable and listed. Help and version words are tested
   before the table, and a handler's return value becomes the exit status. */
typedef struct command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *args;
    const char *what;
} command;

static const command commands[] = {
    {"info", cmd_info, "FILE...", "the header and every chunk with its values"},
    {"decode", cmd_decode, "FILE -o OUT.pam", "pixels out as PAM, PGM or PPM"},
    {"encode", cmd_encode, "IN.pam -o OUT.png", "PAM, PGM or PPM in, PNG out"},
    {"recompress", cmd_recompress, "IN.png -o OUT.png", "rewrite, keeping pixels and chunks"},
    {"check", cmd_check, "FILE...", "read each file in pull and push mode"},
    {"demo", cmd_demo, "[-o DIR]", "write and read back a built-in test card"},
};

/* The caller picks the stream: stdout when help was requested, stderr after a mistake, which keeps
   piped output free of it. */
static void usage(FILE *fp) {
    fprintf(fp, "usage: dalk COMMAND [ARGS]   (libdalk %s)\n\n", dalk_get_libdalk_ver(NULL));
    /* Widths are minimums: "recompress" exactly fills its 10 columns, and a longer name would
       shift the rest of its line. */
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
        fprintf(fp, "  dalk %-10s %-18s %s\n", commands[i].name, commands[i].args,
                commands[i].what);
    fprintf(fp,
            "\n'dalk COMMAND --help' describes a command's options.\n"
            "Exit status: 0 success, 1 a file failed, 2 bad arguments.\n");
}

int main(int argc, char **argv) {
    if (argc < 2) {
        usage(stderr);
        return EXIT_USAGE;
    }
    const char *name = argv[1];
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "help") == 0) {
        usage(stdout);
        return EXIT_OK;
    }
    if (strcmp(name, "--version") == 0) {
        printf("dalk (libdalk %s)\n", dalk_get_libdalk_ver(NULL));
        return EXIT_OK;
    }
    /* Only exact names match. "dalk check a.png" calls cmd_check with argc 2 and argv[0] "check",
       so arguments start at argv[1]. */
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
        if (strcmp(name, commands[i].name) == 0) return commands[i].run(argc - 1, argv + 1);
    fprintf(stderr, "dalk: unknown command '%s'\n", name);
    usage(stderr);
    return EXIT_USAGE;
}
