#include "common.h"

int cmd_encode(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return EXIT_FAILED;
}

int cmd_recompress(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return EXIT_FAILED;
}
