// Byte I/O: the caller-replaceable read, write and flush callbacks, their
// stdio defaults, and the wrappers the rest of the library calls.
#include <cstdio>

#include "core/internal.hpp"

namespace {

// The stdio defaults treat a missing stream like a short transfer, so that
// a context used before dalk_init_io fails cleanly instead of crashing.
void default_read_data(dalk_struct *ctx, uint8_t *data, size_t count) {
    auto *fp = static_cast<FILE *>(ctx->io.io_ptr);
    if (fp == nullptr || std::fread(data, 1, count, fp) != count) dalk_error(ctx, "Read Error");
}

void default_write_data(dalk_struct *ctx, uint8_t *data, size_t count) {
    auto *fp = static_cast<FILE *>(ctx->io.io_ptr);
    if (fp == nullptr || std::fwrite(data, 1, count, fp) != count) dalk_error(ctx, "Write Error");
}

// A stream that cannot take what it was given (a full disk) fails here at
// the latest, since stdio holds back what fwrite accepted.
void default_flush(dalk_struct *ctx) {
    if (ctx->io.io_ptr != nullptr && std::fflush(static_cast<FILE *>(ctx->io.io_ptr)) != 0)
        dalk_error(ctx, "Write Error");
}

}  // namespace

extern "C" {

void dalk_init_io(dalk_struct *ctx, FILE *fp) {
    if (ctx != nullptr) ctx->io.io_ptr = fp;
}

void dalk_set_read_fn(dalk_struct *ctx, void *io_ptr, dalk_rw_fn read_data_fn) {
    if (ctx == nullptr) return;
    ctx->io.io_ptr = io_ptr;
    ctx->io.read_data_fn = read_data_fn ? read_data_fn : default_read_data;
    if (ctx->io.write_data_fn != nullptr) {
        ctx->io.write_data_fn = nullptr;
        dalk_warning(ctx, "It's an error to set both read_data_fn and write_data_fn in the ");
        dalk_warning(ctx, "same structure.  Resetting write_data_fn to NULL.");
    }
    ctx->io.flush_fn = nullptr;
}

void dalk_set_write_fn(dalk_struct *ctx, void *io_ptr, dalk_rw_fn write_data_fn,
                       dalk_flush_fn flush_fn) {
    if (ctx == nullptr) return;
    ctx->io.io_ptr = io_ptr;
    ctx->io.write_data_fn = write_data_fn ? write_data_fn : default_write_data;
    ctx->io.flush_fn = flush_fn ? flush_fn : default_flush;
    if (ctx->io.read_data_fn != nullptr) {
        ctx->io.read_data_fn = nullptr;
        dalk_warning(ctx, "Attempted to set both read_data_fn and write_data_fn in");
        dalk_warning(ctx, "the same structure.  Resetting read_data_fn to NULL.");
    }
}

void *dalk_get_io_ptr(const dalk_struct *ctx) {
    return ctx ? ctx->io.io_ptr : nullptr;
}

}  // extern "C"

namespace dalk {

void read_data(dalk_struct *ctx, uint8_t *dst, size_t count) {
    if (ctx->io.read_data_fn == nullptr) dalk_error(ctx, "Call to NULL read function");
    // A callback that returns without filling every byte (against its
    // contract) leaves zeros, never what the buffer held before.
    if (count != 0) std::memset(dst, 0, count);
    ctx->io.read_data_fn(ctx, dst, count);
}

// The callback type takes a non-const pointer for compatibility; it must not
// write through it.
void write_data(dalk_struct *ctx, const uint8_t *src, size_t count) {
    if (ctx->io.write_data_fn == nullptr) dalk_error(ctx, "Call to NULL write function");
    ctx->io.write_data_fn(ctx, const_cast<uint8_t *>(src), count);
}

void flush_output(dalk_struct *ctx) {
    if (ctx->io.flush_fn != nullptr) ctx->io.flush_fn(ctx);
}

// Only the library's own stdio stream is flushed: a caller's write callback
// is the caller's to finish, and its io_ptr need not be a stream at all.
void finish_output(dalk_struct *ctx) {
    if (ctx->io.write_data_fn == default_write_data) default_flush(ctx);
}

}  // namespace dalk
