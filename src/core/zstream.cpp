// The reading context's inflate stream, reset for its next user.
#include "core/internal.hpp"

extern "C" {

// A context without an inflate stream (a writer, or one whose inflate set-up
// failed) answers Z_STREAM_ERROR rather than handing zlib a stream it never
// initialised for inflating.
int dalk_reset_zstream(dalk_struct *ctx) {
    if (ctx == nullptr || !ctx->zs.inflate_ready) return Z_STREAM_ERROR;
    return inflateReset(&ctx->zs.zstream);
}

}  // extern "C"
