/* Compiled as strict C99 against the public header and the shared library:
 * the header must stay plain C and the core calls usable from C. */
#include <dalk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A caller allocator that counts live blocks. */
struct counter {
    long live;
    long calls;
};

static void *count_malloc(dalk_struct *ctx, uint32_t size) {
    struct counter *c = (struct counter *)dalk_get_mem_ptr(ctx);
    c->calls++;
    c->live++;
    return malloc(size);
}

static void count_free(dalk_struct *ctx, void *ptr) {
    struct counter *c = (struct counter *)dalk_get_mem_ptr(ctx);
    c->live--;
    free(ptr);
}

static char last_error[128];

static void keep_error(dalk_struct *ctx, const char *msg) {
    (void)ctx;
    strncpy(last_error, msg, sizeof last_error - 1);
}

static void quiet_warning(dalk_struct *ctx, const char *msg) {
    (void)ctx;
    (void)msg;
}

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                \
        }                                                                            \
    } while (0)

static int basics(void) {
    dalk_struct *ctx;
    dalk_info *info;
    CHECK(dalk_access_version_number() == 10208);
    CHECK(strcmp(dalk_libdalk_ver, "1.2.8") == 0);
    CHECK(strcmp(dalk_get_libdalk_ver(NULL), DALK_LIBDALK_VER_STRING) == 0);
    ctx = dalk_create_read_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    CHECK(ctx != NULL);
    if (setjmp(dalk_jmpbuf(ctx))) {
        dalk_destroy_read_struct(&ctx, NULL, NULL);
        return 1;
    }
    info = dalk_create_info_struct(ctx);
    CHECK(info != NULL);
    dalk_destroy_read_struct(&ctx, &info, NULL);
    CHECK(ctx == NULL && info == NULL);
    return 0;
}

/* Both directions with a caller allocator; an error caught at the caller's
 * recovery point; nothing live after the destroyers. */
static int allocator_and_recovery(void) {
    struct counter c = {0, 0};
    volatile int reading;
    for (reading = 0; reading < 2; ++reading) {
        dalk_struct *volatile ctx;
        dalk_info *volatile info;
        ctx = reading ? dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, NULL, keep_error,
                                                  quiet_warning, &c, count_malloc, count_free)
                      : dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, NULL, keep_error,
                                                   quiet_warning, &c, count_malloc, count_free);
        CHECK(ctx != NULL);
        CHECK(c.live >= 2);
        info = dalk_create_info_struct(ctx);
        CHECK(info != NULL);
        last_error[0] = '\0';
        if (setjmp(dalk_jmpbuf(ctx)) == 0) {
            dalk_set_sig_bytes(ctx, 9);
            return 1; /* not reached */
        }
        CHECK(strcmp(last_error, "Too many bytes for PNG signature.") == 0);
        {
            dalk_struct *p = ctx;
            dalk_info *i = info;
            if (reading)
                dalk_destroy_read_struct(&p, &i, NULL);
            else
                dalk_destroy_write_struct(&p, &i);
            CHECK(p == NULL && i == NULL);
        }
        CHECK(c.live == 0);
    }
    /* An incompatible version: no context, nothing left behind. */
    CHECK(dalk_create_read_struct_2("0.96", NULL, keep_error, quiet_warning, &c, count_malloc,
                                    count_free) == NULL);
    CHECK(strcmp(last_error, "Incompatible libdalk version in application and library") == 0);
    CHECK(c.live == 0);
    return 0;
}

static int signature_and_time(void) {
    static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8_t bad[8];
    dalk_time_record t;
    struct tm tm;
    dalk_struct *ctx;
    memcpy(bad, sig, 8);
    bad[7] = 11;
    CHECK(dalk_sig_cmp(sig, 0, 8) == 0);
    CHECK(dalk_sig_cmp(bad, 0, 8) == 1);
    CHECK(dalk_sig_cmp(bad, 4, 3) == 0);
    CHECK(dalk_check_sig(sig, 8) == 1);
    CHECK(dalk_check_sig(bad, 8) == 0);

    memset(&tm, 0, sizeof tm);
    tm.tm_year = 104;
    tm.tm_mon = 11;
    tm.tm_mday = 3;
    tm.tm_hour = 10;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    dalk_convert_from_struct_tm(&t, &tm);
    CHECK(t.year == 2004 && t.month == 12 && t.day == 3);
    ctx = dalk_create_write_struct(DALK_LIBDALK_VER_STRING, NULL, NULL, NULL);
    CHECK(ctx != NULL);
    if (setjmp(dalk_jmpbuf(ctx))) return 1;
    CHECK(strcmp(dalk_convert_to_rfc1123(ctx, &t), "3 Dec 2004 10:05:07 +0000") == 0);
    dalk_convert_from_time_t(&t, (time_t)0);
    CHECK(strcmp(dalk_convert_to_rfc1123(ctx, &t), "1 Jan 1970 00:00:00 +0000") == 0);
    dalk_destroy_write_struct(&ctx, NULL);
    return 0;
}

int main(void) {
    if (basics() != 0) return 1;
    if (allocator_and_recovery() != 0) return 1;
    if (signature_and_time() != 0) return 1;
    return 0;
}
