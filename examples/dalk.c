/* dalk -- command-line companion of libdalk, built on the public API only. */
#include <dalk.h>
#include <stdio.h>
#include <string.h>

/* The library version is asked for through a context, so a read context is made just for this and
   destroyed again without reading anything; when it cannot be created, the exit status is 1. */
static int cmd_demo(void) {
    dalk_struct *ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    if (ctx == NULL) {
        fprintf(stderr, "dalk: cannot create a reading context\n");
        return 1;
    }
    printf("libdalk %s (%u)\n", dalk_get_libdalk_ver(ctx), (unsigned)dalk_access_version_number());
    dalk_destroy_read_struct(&ctx, NULL, NULL);
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "demo") == 0) return cmd_demo();
    fprintf(stderr, "usage: dalk demo\n");
    return 2;
}
