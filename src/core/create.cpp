// The steps every context's creation shares: the record with its kernels
// and default limits, the allocator, reporters and version check, the
// compression buffer and the inflate stream (and its reset); and the size
// checks and wipe of the deprecated re-initialisers. The creators
// themselves, and the teardowns they fall back on, live with the state they
// set up (read/read_context.cpp, write/write_context.cpp).
#include <cstdio>

#include "core/internal.hpp"

namespace {

constexpr uint32_t default_size_limit = 1000000;
constexpr uint32_t default_buffer_size = 8192;

void warn_versions(dalk_struct *ctx, const char *user_ver) {
    char msg[80];
    if (user_ver != nullptr) {
        std::snprintf(msg, sizeof msg, "Application was compiled with dalk from libdalk-%.20s",
                      user_ver);
        dalk_warning(ctx, msg);
    }
    std::snprintf(msg, sizeof msg, "Application  is  running with dalk from libdalk-%.20s",
                  dalk_libdalk_ver);
    dalk_warning(ctx, msg);
}

// Any text beginning "1.2" is accepted (with the mismatch flag when it is
// not exactly ours). A text shorter than three characters has no third
// character to agree with, so "1" is refused rather than read past its end.
void check_version(dalk_struct *ctx, const char *user_ver) {
    if (!dalk::version_differs(user_ver)) return;
    ctx->flags |= DALK_FLAG_VERSION_MISMATCH;
    bool fatal =
        user_ver == nullptr || user_ver[0] != dalk_libdalk_ver[0] ||
        (user_ver[0] == '1' && (user_ver[1] == '\0' || user_ver[2] != dalk_libdalk_ver[2]));
    if (!fatal) return;
    warn_versions(ctx, user_ver);
    ctx->flags = 0;
    dalk_error(ctx, "Incompatible libdalk version in application and library");
}

void set_default_limits(dalk_struct *ctx) {
    ctx->limits.user_width_max = default_size_limit;
    ctx->limits.user_height_max = default_size_limit;
    ctx->chunk_limits.chunk_malloc_max = dalk::default_chunk_malloc_max;
    ctx->chunk_limits.chunk_cache_max = dalk::default_chunk_cache_max;
}

}  // namespace

namespace dalk {

// Nothing processor-specific is present; the fields exist for the queries.
void clear_processor_features(dalk_struct *ctx) {
    ctx->legacy.mmx_bitdepth_threshold = 0;
    ctx->legacy.mmx_rowbytes_threshold = 0;
    ctx->legacy.asm_flags &= ~0xffu;
}

// True when the caller's version text differs from the library's anywhere
// up to and including the library text's terminator.
bool version_differs(const char *user_ver) {
    if (user_ver == nullptr) return true;
    for (size_t i = 0;; ++i) {
        if (user_ver[i] != dalk_libdalk_ver[i]) return true;
        if (dalk_libdalk_ver[i] == '\0') return false;
    }
}

void alloc_compression_buffer(dalk_struct *ctx) {
    ctx->zs.compression_buffer_size = default_buffer_size;
    ctx->zs.compression_buffer = static_cast<uint8_t *>(dalk_malloc(ctx, default_buffer_size));
}

void init_common(dalk_struct *ctx, void *error_ptr, dalk_msg_fn error_fn, dalk_msg_fn warning_fn,
                 void *mem_ptr, dalk_malloc_fn malloc_fn, dalk_free_fn free_fn,
                 const char *user_ver) {
    dalk_set_mem_fn(ctx, mem_ptr, malloc_fn, free_fn);
    dalk_set_error_fn(ctx, error_ptr, error_fn, warning_fn);
    check_version(ctx, user_ver);
    alloc_compression_buffer(ctx);
}

void init_inflate(dalk_struct *ctx, const zlib_texts &texts) {
    ctx->zs.zstream.zalloc = zalloc;
    ctx->zs.zstream.zfree = zfree;
    ctx->zs.zstream.opaque = ctx;
    switch (inflateInit(&ctx->zs.zstream)) {
        case Z_OK:
            ctx->zs.inflate_ready = 1;
            break;
        case Z_MEM_ERROR:
        case Z_STREAM_ERROR:
            dalk_error(ctx, texts.memory);
        case Z_VERSION_ERROR:
            dalk_error(ctx, texts.version);
        default:
            dalk_error(ctx, "Unknown zlib error");
    }
    ctx->zs.zstream.next_out = ctx->zs.compression_buffer;
    ctx->zs.zstream.avail_out = ctx->zs.compression_buffer_size;
}

dalk_struct *new_context(dalk_malloc_fn malloc_fn, void *mem_ptr) {
    auto *ctx =
        static_cast<dalk_struct *>(alloc_library_record(record_context, malloc_fn, mem_ptr));
    if (ctx == nullptr) return nullptr;
    select_kernels(ctx);
    clear_processor_features(ctx);
    set_default_limits(ctx);
    return ctx;
}

// The size checks of the deprecated re-initialisers. Their messages go to
// the default reporters.
void check_caller_sizes(dalk_struct *ctx, const char *user_ver, size_t ctx_size, size_t info_size,
                        bool reading) {
    bool ctx_small = ctx_size < sizeof(dalk_struct);
    bool info_small = info_size < sizeof(dalk_info);
    if (!ctx_small && !info_small) return;
    ctx->msg.warning_fn = nullptr;
    warn_versions(ctx, user_ver);
    ctx->msg.error_fn = nullptr;
    ctx->flags = 0;
    if (ctx_small)
        dalk_error(ctx,
                   reading
                       ? "The dalk struct allocated by the application for reading is too small."
                       : "The dalk struct allocated by the application for writing is too small.");
    dalk_error(ctx, reading
                        ? "The info struct allocated by application for reading is too small."
                        : "The info struct allocated by the application for writing is too small.");
}

// The whole record is wiped except the recovery point: the storage may be
// the caller's own and hold nothing meaningful, so nothing in it is
// released or kept. The kernels and default limits are set again.
void reset_for_reinit(dalk_struct *ctx) {
    jmp_buf saved;
    std::memcpy(&saved, &ctx->recovery_point, sizeof saved);
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    std::memcpy(&ctx->recovery_point, &saved, sizeof saved);
    select_kernels(ctx);
    set_default_limits(ctx);
}

}  // namespace dalk

extern "C" {

// A context without an inflate stream (a writer, or one whose inflate set-up
// failed) answers Z_STREAM_ERROR rather than handing zlib a stream it never
// initialised for inflating.
int dalk_reset_zstream(dalk_struct *ctx) {
    if (ctx == nullptr || !ctx->zs.inflate_ready) return Z_STREAM_ERROR;
    return inflateReset(&ctx->zs.zstream);
}

}  // extern "C"
