/* Compiled as strict C99: the public header must stay plain C. */
#include <dalk.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    dalk_struct *ctx;
    dalk_info *info;
    if (dalk_access_version_number() != 10208) return 1;
    if (strcmp(dalk_libdalk_ver, "1.2.8") != 0) return 1;
    ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    if (ctx == NULL) return 1;
    if (setjmp(dalk_jmpbuf(ctx))) {
        dalk_destroy_read_struct(&ctx, NULL, NULL);
        return 1;
    }
    info = dalk_create_info_struct(ctx);
    if (info == NULL) return 1;
    dalk_destroy_read_struct(&ctx, &info, NULL);
    return (ctx == NULL && info == NULL) ? 0 : 1;
}
