// Keyword cleaning for the chunks that carry a Latin-1 keyword.
#include <cstdio>

#include "write/write.hpp"

namespace dalk {

// Works in one buffer: bad bytes become spaces first, so they are then trimmed and collapsed like
// real ones. "  a  b " is cut to length 6 at the tail, starts at 2, drops one interior space and
// returns 3 with "a b". A null key counts as empty.
uint32_t clean_keyword(dalk_struct *ctx, const char *key, char **new_key) {
    *new_key = nullptr;
    const size_t in_len = key == nullptr ? 0 : std::strlen(key);
    if (in_len == 0) {
        dalk_warning(ctx, "zero length keyword");
        return 0;
    }
    // The bound keeps in_len + 2 from wrapping in 32 bits: 0xfffffffd still gives 0xffffffff, one
    // more would give 0.
    char *buf = in_len > 0xffffffffu - 2
                    ? nullptr
                    : static_cast<char *>(dalk_malloc_warn(ctx, static_cast<uint32_t>(in_len + 2)));
    if (buf == nullptr) {
        dalk_warning(ctx, "Out of memory while procesing keyword");
        return 0;
    }

    // Only printable Latin-1 survives; anything else becomes a space.
    for (size_t i = 0; i < in_len; ++i) {
        // Plain char may be signed, so 0xE9 could compare as negative and fail the >= 0xa1 test.
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if ((c >= 0x20 && c <= 0x7e) || c >= 0xa1) {
            buf[i] = static_cast<char>(c);
        } else {
            char msg[40];
            std::snprintf(msg, sizeof msg, "invalid keyword character 0x%02X", c);
            dalk_warning(ctx, msg);
            buf[i] = ' ';
        }
    }
    size_t len = in_len;
    buf[len] = 0;

    if (buf[len - 1] == ' ') {
        dalk_warning(ctx, "trailing spaces removed from keyword");
        while (len > 0 && buf[len - 1] == ' ') --len;
        // For a key of spaces only, len is now 0 and this clears buf[0], so the leading-space
        // branch is skipped and out ends at 0.
        buf[len] = 0;
    }
    size_t start = 0;
    if (buf[0] == ' ') {
        dalk_warning(ctx, "leading spaces removed from keyword");
        while (start < len && buf[start] == ' ') ++start;
    }

    // Collapse interior runs of spaces while moving the rest to the front.
    size_t out = 0;
    bool dropped = false;
    for (size_t i = start; i < len; ++i) {
        if (buf[i] == ' ' && out > 0 && buf[out - 1] == ' ') {
            dropped = true;
            continue;
        }
        // out never passes i, so the move within the buffer overwrites no unread byte.
        buf[out++] = buf[i];
    }
    buf[out] = 0;
    if (dropped) dalk_warning(ctx, "extra interior spaces removed from keyword");

    if (out == 0) {
        dalk_free(ctx, buf);
        dalk_warning(ctx, "Zero length keyword");
        return 0;
    }
    if (out > 79) {
        dalk_warning(ctx, "keyword length must be 1 - 79 characters");
        buf[79] = 0;
        out = 79;
    }
    *new_key = buf;
    return static_cast<uint32_t>(out);
}

uint32_t clean_keyword_copy(dalk_struct *ctx, const char *key, char out[keyword_buffer_size]) {
    char *cleaned = nullptr;
    const uint32_t len = clean_keyword(ctx, key, &cleaned);
    if (len == 0) return 0;
    // The extra byte is the terminator, so at most 80 of the 81 bytes in out are set.
    std::memcpy(out, cleaned, len + 1);
    dalk_free(ctx, cleaned);
    return len;
}

}  // namespace dalk
