// Status codes of the easy interface: the reporters that catch the library's
// errors, the one table that classifies its messages, and the texts.
#include <cstdlib>
#include <cstring>

#include "image/easy.hpp"

namespace dalk::easy {

namespace {

constexpr format_info formats[] = {
    {1, 8, false, false, false},   // GRAY8
    {2, 8, false, true, false},    // GA8
    {3, 8, true, false, false},    // RGB8
    {4, 8, true, true, false},     // RGBA8
    {4, 8, true, true, true},      // BGRA8
    {1, 16, false, false, false},  // GRAY16
    {2, 16, false, true, false},   // GA16
    {3, 16, true, false, false},   // RGB16
    {4, 16, true, true, false},    // RGBA16
};

const dalk_image_options defaults{};

void copy_text(char *dst, size_t size, const char *src) {
    if (dst == nullptr || size == 0) return;
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The library reports failures as texts only, so a failure it raised is
// classified by its text. Decision: one table of message fragments, matched
// in order as substrings; anything not listed is damaged data (CORRUPT).
// Truncation, I/O and the easy layer's own limits are not found here: the
// easy layer's reader, writer and checks know them first-hand and record the
// cause before raising.
struct text_class {
    const char *fragment;
    int status;
    bool writing_only = false;
};
constexpr text_class message_classes[] = {
    {"Not a PNG file", DALK_E_NOT_PNG},
    {"PNG file corrupted by ASCII conversion", DALK_E_NOT_PNG},
    {"Out of Memory", DALK_E_NOMEM},
    {"Insufficient memory", DALK_E_NOMEM},
    {"insufficient memory", DALK_E_NOMEM},  // zlib's own text
    {"zlib memory", DALK_E_NOMEM},
    // zlib failed without a text of its own. The writer meets that only for
    // a compressor that could not be set up, and the easy writer checks
    // every setting first: what is left is a failed allocation. A reader
    // meets it for damaged data.
    {"zlib error", DALK_E_NOMEM, true},
    {"exceeds user limits", DALK_E_LIMIT},
    {"limit", DALK_E_LIMIT},
    {"too many bytes to allocate", DALK_E_LIMIT},
    {"too high to process", DALK_E_LIMIT},
    // The image data stops before the last row: the data ended early.
    {"Not enough image data", DALK_E_TRUNCATED},
    {"Not enough compressed data", DALK_E_TRUNCATED},
};

int status_of_text(const char *text, bool writing) {
    for (const text_class &t : message_classes)
        if ((writing || !t.writing_only) && std::strstr(text, t.fragment) != nullptr)
            return t.status;
    return DALK_E_CORRUPT;
}

int status_of_cause(cause why) {
    switch (why) {
        case cause::none:
            return DALK_OK;
        case cause::library:
            return DALK_E_CORRUPT;  // refined by the text
        case cause::truncated:
            return DALK_E_TRUNCATED;
        case cause::not_png:
            return DALK_E_NOT_PNG;
        case cause::io:
            return DALK_E_IO;
        case cause::nomem:
            return DALK_E_NOMEM;
        case cause::limit:
            return DALK_E_LIMIT;
        case cause::argument:
            return DALK_E_ARGUMENT;
    }
    return DALK_E_CORRUPT;
}

}  // namespace

const format_info *find_format(uint32_t format) {
    if (format < DALK_FORMAT_GRAY8 || format > DALK_FORMAT_RGBA16) return nullptr;
    return &formats[format - 1];
}

void begin(call &c, const dalk_image_options *opt, char *message, size_t message_size) {
    c.opt = opt != nullptr ? opt : &defaults;
    c.message = message;
    c.message_size = message_size;
    c.why = cause::none;
    c.writing = false;
    c.text[0] = '\0';
    copy_text(message, message_size, "");
}

void report_error(dalk_struct *ctx, const char *message) {
    auto *c = static_cast<call *>(dalk_get_error_ptr(ctx));
    // The first failure wins: a later one raised while unwinding would only
    // repeat it less precisely.
    if (c->why == cause::none) {
        c->why = cause::library;
        copy_text(c->text, sizeof c->text, message != nullptr ? message : "");
    }
    std::longjmp(dalk_jmpbuf(ctx), 1);
}

void report_warning(dalk_struct *ctx, const char *message) {
    auto *c = static_cast<call *>(dalk_get_error_ptr(ctx));
    if (c->opt->warning_fn != nullptr)
        c->opt->warning_fn(c->opt->warning_ptr, message != nullptr ? message : "");
}

void fail(dalk_struct *ctx, cause why, const char *text) {
    auto *c = static_cast<call *>(dalk_get_error_ptr(ctx));
    if (c->why == cause::none) {
        c->why = why;
        copy_text(c->text, sizeof c->text, text);
    }
    dalk_error(ctx, text);
}

int refuse(call &c, cause why, const char *text) {
    if (c.why == cause::none) {
        c.why = why;
        copy_text(c.text, sizeof c.text, text);
    }
    return finish(c);
}

int finish(call &c) {
    if (c.why == cause::none) return DALK_OK;
    copy_text(c.message, c.message_size, c.text);
    if (c.why == cause::library) return status_of_text(c.text, c.writing);
    return status_of_cause(c.why);
}

bool mul_fits(uint64_t a, uint64_t b, uint64_t &out) {
    if (a != 0 && b > UINT64_MAX / a) return false;
    out = a * b;
    return out <= SIZE_MAX;
}

}  // namespace dalk::easy

using namespace dalk::easy;

extern "C" {

void dalk_image_options_init(dalk_image_options *options) {
    if (options != nullptr) *options = dalk_image_options{};
}

void dalk_image_free(dalk_image *img) {
    if (img == nullptr) return;
    std::free(img->pixels);
    *img = dalk_image{};
}

void dalk_image_free_memory(void *png) {
    std::free(png);
}

const char *dalk_status_text(int status) {
    switch (status) {
        case DALK_OK:
            return "success";
        case DALK_E_ARGUMENT:
            return "invalid argument";
        case DALK_E_NOT_PNG:
            return "not a PNG file";
        case DALK_E_CORRUPT:
            return "corrupt data";
        case DALK_E_TRUNCATED:
            return "truncated data";
        case DALK_E_LIMIT:
            return "size limit exceeded";
        case DALK_E_NOMEM:
            return "out of memory";
        case DALK_E_IO:
            return "input/output error";
        default:
            return "unknown status";
    }
}

}  // extern "C"
