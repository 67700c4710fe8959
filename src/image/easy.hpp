// The easy interface's shared parts: a call's state, the recovery point
// kept inside the call, failure classification and the pixel formats.
//
// This layer is written only against include/dalk.h, as a caller could
// write it: nothing here reaches into the context.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "dalk.h"

namespace dalk::easy {

// What a call's own callbacks saw, beyond the library's message. A cause
// set by the easy layer's reader, writer or checks outranks the message.
enum class cause : uint8_t { none, library, truncated, not_png, io, nomem, limit, argument };

struct call {
    const dalk_image_options *opt;  // never NULL: the defaults stand in
    char *message;                  // caller's buffer (may be NULL)
    size_t message_size;
    cause why;
    bool writing;    // a writer's call (some texts mean something else there)
    char text[256];  // the first failure's text, until copied out
};

// One pixel format: samples per pixel, bits per sample, colour, alpha, and
// whether the colour samples are in blue-green-red order.
struct format_info {
    uint8_t channels;
    uint8_t depth;
    bool colour;
    bool alpha;
    bool bgr;
    uint32_t bytes() const { return uint32_t(channels) * (depth / 8u); }
};

// NULL for an unknown format.
const format_info *find_format(uint32_t format);

// Prepares c for a call: defaults for NULL options, empty message.
void begin(call &c, const dalk_image_options *opt, char *message, size_t message_size);

// The context's reporters: the error reporter records the text and jumps to
// the recovery point itself, so the default report never prints.
void report_error(dalk_struct *ctx, const char *message);
void report_warning(dalk_struct *ctx, const char *message);

// Records an easy-layer failure of the given cause and text, then raises it
// in the library (the reporter keeps the cause).
[[noreturn]] void fail(dalk_struct *ctx, cause why, const char *text);

// Records a failure found before any context exists.
int refuse(call &c, cause why, const char *text);

// The status for c's failure (copies its text to the caller).
int finish(call &c);

// Runs body(ctx, job) with the context's recovery point armed: true when it
// completed, false when an error came back. The frame holding the jump
// buffer has no variables that change after setjmp.
template <typename Job>
bool guarded(dalk_struct *ctx, void (*body)(dalk_struct *, Job *), Job *job) {
    if (setjmp(dalk_jmpbuf(ctx))) return false;
    body(ctx, job);
    return true;
}

// a * b (+ c) when it fits in a size_t.
bool mul_fits(uint64_t a, uint64_t b, uint64_t &out);

// Sets what the options ask of every writer (engine, level, filter, gAMA,
// sRGB, pHYs, iCCP, text) on the context and the record.
void apply_write_options(dalk_struct *ctx, dalk_info *info, const dalk_image_options *o);

}  // namespace dalk::easy
