#include "common.h"

int cmd_demo(int argc, char **argv) {
    (void)argc;
    (void)argv;
    return EXIT_FAILED;
}
