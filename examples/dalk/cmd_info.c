#include "common.h"

int cmd_info(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return EXIT_FAILED;
}
