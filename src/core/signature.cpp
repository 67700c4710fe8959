// The PNG signature tests offered to callers, the count of signature bytes
// a caller already consumed, and the checked 31-bit reader.
#include "core/internal.hpp"

extern "C" {

void dalk_set_sig_bytes(dalk_struct *ctx, int num_bytes) {
    if (ctx == nullptr) return;
    if (num_bytes > 8) dalk_error(ctx, "Too many bytes for PNG signature.");
    ctx->stream.sig_bytes = static_cast<uint8_t>(num_bytes < 0 ? 0 : num_bytes);
}

// A null byte pointer with something to compare answers "not a signature"
// (-1) instead of being dereferenced.
int dalk_sig_cmp(const uint8_t *sig, size_t start, size_t num_to_check) {
    if (num_to_check > 8) num_to_check = 8;
    if (num_to_check == 0) return 0;
    if (start > 7) return 0;
    if (start + num_to_check > 8) num_to_check = 8 - start;
    if (sig == nullptr) return -1;
    for (size_t i = start; i < start + num_to_check; ++i) {
        if (sig[i] != dalk::png_signature[i]) return sig[i] < dalk::png_signature[i] ? -1 : 1;
    }
    return 0;
}

// A negative count checks the whole signature (the count is a size): the
// stricter answer for a count that makes no sense.
int dalk_check_sig(const uint8_t *sig, int num) {
    size_t count = num < 0 || num > 8 ? 8 : static_cast<size_t>(num);
    if (count == 0) return 1;
    return dalk_sig_cmp(sig, 0, count) == 0 ? 1 : 0;
}

}  // extern "C"

namespace dalk {

uint32_t read_be_uint31(dalk_struct *ctx, const uint8_t *b) {
    uint32_t v = read_be_uint32(b);
    if (v > 0x7fffffffu) dalk_error(ctx, "PNG unsigned integer out of range.\n");
    return v;
}

}  // namespace dalk
