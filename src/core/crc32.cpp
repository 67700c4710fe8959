// CRC-32 of chunk data. zlib's crc32 is the plain version; on processors
// with carry-less multiply the kernel below folds 64 bytes per step and runs
// several times faster, which matters because every byte of image data is
// checked once on its way to inflate. Both give zlib's value exactly.
#include "core/internal.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dalk {

uint32_t crc32_plain(uint32_t crc, const uint8_t *p, size_t n) {
    uLong c = crc;
    // zlib takes a 32-bit length; feed larger spans in pieces.
    while (n > 0) {
        const uInt piece = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        c = crc32(c, p, piece);
        p += piece;
        n -= piece;
    }
    return static_cast<uint32_t>(c);
}

#if defined(__x86_64__)
namespace {

// Folding constants for the reflected polynomial 0xedb88320: x^(k) mod P for
// the fold distances 512 +/- 32 and 128 +/- 32 bits, the 64-to-32 fold, and
// P with its Barrett quotient, each bit-reflected as the kernel needs them.
alignas(16) constexpr uint64_t fold_512[2] = {0x154442bd4, 0x1c6e41596};
alignas(16) constexpr uint64_t fold_128[2] = {0x1751997d0, 0x0ccaa009e};
alignas(16) constexpr uint64_t fold_64[2] = {0x163cd6124, 0};
alignas(16) constexpr uint64_t barrett[2] = {0x1db710641, 0x1f7011641};

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i data) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The raw (not inverted) CRC of n bytes, n a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_blocks(uint32_t crc, const uint8_t *p,
                                                              size_t n) {
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    n -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(fold_512));
    while (n >= 64) {
        x1 = fold(x1, k, load(p));
        x2 = fold(x2, k, load(p + 16));
        x3 = fold(x3, k, load(p + 32));
        x4 = fold(x4, k, load(p + 48));
        p += 64;
        n -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(fold_128));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    while (n >= 16) {
        x1 = fold(x1, k, load(p));
        p += 16;
        n -= 16;
    }
    // 128 bits to 64, then to 32 with the Barrett reduction.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(fold_64));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00));
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(barrett));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), k, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

}  // namespace

uint32_t crc32_clmul(uint32_t crc, const uint8_t *p, size_t n) {
    if (n < 64) return crc32_plain(crc, p, n);
    const size_t bulk = n & ~size_t{15};
    crc = ~fold_blocks(~crc, p, bulk);
    return crc32_plain(crc, p + bulk, n - bulk);
}
#endif

}  // namespace dalk
