// Errors for calls made out of their time or on the wrong kind of context.
#include "core/call_guard.hpp"

#include <cstdio>

namespace dalk {

void call_error(dalk_struct *ctx, const char *call, const char *what) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "%s %s", call, what);
    dalk_error(ctx, msg);
}

void require_reader(dalk_struct *ctx, const char *call) {
    if (!is_reading_context(ctx)) call_error(ctx, call, "called on a writing context");
}

void require_writer(dalk_struct *ctx, const char *call) {
    if (is_reading_context(ctx)) call_error(ctx, call, "called on a reading context");
}

void require_header_read(dalk_struct *ctx, const char *call) {
    require_reader(ctx, call);
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT)) call_error(ctx, call, "called before dalk_read_info");
}

}  // namespace dalk
