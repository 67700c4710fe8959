#include "common.h"

int cmd_decode(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return EXIT_FAILED;
}
