#include "common.h"

int cmd_check(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return EXIT_FAILED;
}
