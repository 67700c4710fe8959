// Checks at the top of the public read and write calls: a call made on the
// wrong kind of context, or before the stream is in the state it needs,
// ends in an error that names the call instead of running on state that
// was never set up.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// A reading context is one whose inflate stream creation set up.
inline bool is_reading_context(const dalk_struct *ctx) {
    return ctx->zs.inflate_ready != 0;
}

// "<call> called on a writing context" unless ctx reads (and the reverse).
void require_reader(dalk_struct *ctx, const char *call);
void require_writer(dalk_struct *ctx, const char *call);
// "<call> called before dalk_read_info" unless the header was read (the
// stream stands at the image data: in push mode once the information
// callback runs).
void require_header_read(dalk_struct *ctx, const char *call);
// The error "<call> <what>".
[[noreturn]] void call_error(dalk_struct *ctx, const char *call, const char *what);

}  // namespace dalk
