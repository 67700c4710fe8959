// Errors and warnings: the reporters, the '#number ' message convention and
// its stripping, chunk-prefixed messages, and the jump to the recovery point.
#include <cstdio>
#include <cstdlib>

#include "core/internal.hpp"

namespace dalk {

void disarm_recovery_point(dalk_struct *ctx) {
    std::memset(&ctx->recovery_point, 0, sizeof ctx->recovery_point);
}

bool recovery_point_armed(const dalk_struct *ctx) {
    const auto *p = reinterpret_cast<const unsigned char *>(&ctx->recovery_point);
    for (size_t i = 0; i < sizeof ctx->recovery_point; ++i)
        if (p[i] != 0) return true;
    return false;
}

}  // namespace dalk

namespace {

constexpr int no_blank = 15;

// For a text beginning with '#': the position of the first blank among
// positions 1 to 14, or 15 when there is none. Nothing past the terminator
// is looked at.
int number_end(const char *text) {
    for (int i = 1; i < no_blank; ++i) {
        if (text[i] == '\0') break;
        if (text[i] == ' ') return i;
    }
    return no_blank;
}

// The text from `offset` on. A '#' text shorter than 15 characters with no
// blank has no such position; the empty tail at its end stands in, rather
// than reading past the terminator.
const char *tail_from(const char *text, int offset) {
    for (int i = 0; i < offset; ++i)
        if (text[i] == '\0') return text + i;
    return text + offset;
}

// A "#number text" message printed with its number apart, as "libdalk
// <kind> no. <number>: <text>"; false (nothing printed) for any other text.
bool print_numbered(const char *kind, const char *text) {
    if (text[0] != '#') return false;
    const int offset = number_end(text);
    if (offset <= 1 || offset >= no_blank) return false;
    char number[no_blank];
    std::memcpy(number, text + 1, static_cast<size_t>(offset - 1));
    number[offset - 1] = '\0';
    std::fprintf(stderr, "libdalk %s no. %s: %s\n", kind, number, text + offset);
    return true;
}

[[noreturn]] void default_error_handler(dalk_struct *ctx, const char *text) {
    if (!print_numbered("error", text)) {
        if (text[0] == '#')
            std::fprintf(stderr, "libdalk error: %s, offset=%d\n", text, number_end(text));
        else
            std::fprintf(stderr, "libdalk error: %s\n", text);
    }
    std::fflush(stderr);
    // Without a context there is nowhere to return to; a context whose
    // recovery point is still as creation left it was never armed by its
    // caller. Both end the process, as an unarmed recovery point must.
    if (ctx == nullptr || !dalk::recovery_point_armed(ctx)) std::abort();
    std::longjmp(ctx->recovery_point, 1);
}

void default_warning_handler(dalk_struct *, const char *text) {
    if (!print_numbered("warning", text)) std::fprintf(stderr, "libdalk warning: %s\n", text);
}

constexpr uint32_t strip_flags = DALK_FLAG_STRIP_NUMBERS | DALK_FLAG_STRIP_TEXT;

// Chunk type (each byte a letter or "[XX]"), then ": " and at most 63
// characters of the text.
void format_chunk_message(const dalk_struct *ctx, const char *text, char (&buf)[82]) {
    static constexpr char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = ctx->stream.chunk_name[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            buf[n++] = static_cast<char>(c);
        } else {
            buf[n++] = '[';
            buf[n++] = hex[c >> 4];
            buf[n++] = hex[c & 0x0f];
            buf[n++] = ']';
        }
    }
    if (text != nullptr) {
        buf[n++] = ':';
        buf[n++] = ' ';
        for (int i = 0; i < 63 && text[i] != '\0'; ++i) buf[n++] = text[i];
    }
    buf[n] = '\0';
}

}  // namespace

extern "C" {

void dalk_error(dalk_struct *ctx, const char *message) {
    const char *msg = message ? message : "";
    char number[16];
    if (ctx != nullptr && (ctx->flags & strip_flags)) {
        if (msg[0] == '#') {
            int offset = number_end(msg);
            if (ctx->flags & DALK_FLAG_STRIP_TEXT) {
                // Positions 1 to offset - 1, never past the terminator.
                int len = static_cast<int>(tail_from(msg, offset) - msg) - 1;
                if (len < 0) len = 0;
                std::memcpy(number, msg + 1, static_cast<size_t>(len));
                number[len] = '\0';
                msg = number;
            } else {
                msg = tail_from(msg, offset);
            }
        } else if (ctx->flags & DALK_FLAG_STRIP_TEXT) {
            msg = "0";
        }
    }
    // An error ends every call in progress, the whole-image calls included:
    // their rows are the caller's to release again once it is back.
    if (ctx != nullptr) ctx->calls.rows_in_use = nullptr;
    if (ctx != nullptr && ctx->msg.error_fn) ctx->msg.error_fn(ctx, msg);
    default_error_handler(ctx, msg);
}

void dalk_warning(dalk_struct *ctx, const char *message) {
    const char *msg = message ? message : "";
    if (ctx != nullptr && (ctx->flags & strip_flags) && msg[0] == '#')
        msg = tail_from(msg, number_end(msg));
    if (ctx != nullptr && ctx->msg.warning_fn)
        ctx->msg.warning_fn(ctx, msg);
    else
        default_warning_handler(ctx, msg);
}

void dalk_chunk_error(dalk_struct *ctx, const char *message) {
    if (ctx == nullptr) dalk_error(ctx, message);
    char buf[82];
    format_chunk_message(ctx, message, buf);
    dalk_error(ctx, buf);
}

void dalk_chunk_warning(dalk_struct *ctx, const char *message) {
    if (ctx == nullptr) {
        dalk_warning(ctx, message);
        return;
    }
    char buf[82];
    format_chunk_message(ctx, message, buf);
    dalk_warning(ctx, buf);
}

void dalk_set_error_fn(dalk_struct *ctx, void *error_ptr, dalk_msg_fn error_fn,
                       dalk_msg_fn warning_fn) {
    if (ctx == nullptr) return;
    ctx->msg.error_ptr = error_ptr;
    ctx->msg.error_fn = error_fn;
    ctx->msg.warning_fn = warning_fn;
}

void *dalk_get_error_ptr(const dalk_struct *ctx) {
    return ctx ? ctx->msg.error_ptr : nullptr;
}

void dalk_set_message_stripping(dalk_struct *ctx, uint32_t mode) {
    if (ctx == nullptr) return;
    ctx->flags = (ctx->flags & ~strip_flags) | (mode & strip_flags);
}

}  // extern "C"
