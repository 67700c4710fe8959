// The x86 unfilter kernels, written once for every instruction-set level:
// a file per level defines DALK_ISA (its name), DALK_ISA_LEVEL (1 SSE2, 3
// SSE4.1, 4 AVX2) and DALK_ISA_TARGET (the compiler's target string), then
// includes this file, which defines unfilter_{sub,up,average,paeth}_<isa>.
// Every function carries the level's target attribute, so each level's
// copy is compiled for its own instructions and nothing is shared between
// levels but this source.
//
// Up takes 16-byte blocks. Sub on 1-, 2-, 4- and 8-byte pixels takes
// 16-byte blocks with a prefix sum. Average and Paeth are serial from pixel
// to pixel: the vector unit works on all bytes of one pixel at once, and
// what does not depend on the left pixel is computed off that chain. Where
// a scalar chain measured faster (Average on 1- and 2-byte pixels, Paeth on
// 1-byte pixels) the left bytes are carried in registers instead.
#if !defined(DALK_ISA) || !defined(DALK_ISA_LEVEL) || !defined(DALK_ISA_TARGET)
#error "define DALK_ISA, DALK_ISA_LEVEL and DALK_ISA_TARGET before including unfilter_x86.hpp"
#endif

#include <immintrin.h>

#include <cstring>

#include "core/kernels.hpp"

#define DALK_FN __attribute__((target(DALK_ISA_TARGET)))

#define DALK_PASTE(a, b) a##_##b
#define DALK_EXPAND(a, b) DALK_PASTE(a, b)
#define DALK_NAME(kernel) DALK_EXPAND(kernel, DALK_ISA)

namespace dalk {

namespace {

// Pixels of 3 and 6 bytes are assembled from loads of 2 and 1 (4 and 2)
// bytes in registers: going through memory with partial stores and a wider
// load stalls store forwarding on every pixel.
template <uint32_t N>
DALK_FN inline __m128i load_pixel(const uint8_t *p) {
    if constexpr (N == 1) {
        return _mm_cvtsi32_si128(p[0]);
    } else if constexpr (N == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (N == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int(v));
    } else if constexpr (N == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return _mm_cvtsi64_si128(int64_t(v));
    } else if constexpr (N == 3) {
        uint16_t lo;
        std::memcpy(&lo, p, 2);
        return _mm_cvtsi32_si128(int(uint32_t{lo} | uint32_t{p[2]} << 16));
    } else {
        static_assert(N == 6);
        uint32_t lo;
        uint16_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 2);
        return _mm_cvtsi64_si128(int64_t(uint64_t{lo} | uint64_t{hi} << 32));
    }
}

template <uint32_t N>
DALK_FN inline void store_pixel(uint8_t *p, __m128i x) {
    if constexpr (N == 1) {
        p[0] = uint8_t(_mm_cvtsi128_si32(x));
    } else if constexpr (N == 2) {
        const uint16_t v = uint16_t(_mm_cvtsi128_si32(x));
        std::memcpy(p, &v, 2);
    } else if constexpr (N == 4) {
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(x));
        std::memcpy(p, &v, 4);
    } else if constexpr (N == 8) {
        const uint64_t v = uint64_t(_mm_cvtsi128_si64(x));
        std::memcpy(p, &v, 8);
    } else if constexpr (N == 3) {
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(x));
        const uint16_t lo = uint16_t(v);
        std::memcpy(p, &lo, 2);
        p[2] = uint8_t(v >> 16);
    } else {
        static_assert(N == 6);
        const uint64_t v = uint64_t(_mm_cvtsi128_si64(x));
        const uint32_t lo = uint32_t(v);
        const uint16_t hi = uint16_t(v >> 32);
        std::memcpy(p, &lo, 4);
        std::memcpy(p + 4, &hi, 2);
    }
}

// Scalar finish for bytes [i, n) when n is not a whole number of pixels,
// so the kernels agree with the plain ones for any length.
DALK_FN inline void sub_tail(uint8_t *row, uint32_t i, uint32_t n, uint32_t bpp) {
    for (; i < n; i++)
        if (i >= bpp) row[i] = uint8_t(row[i] + row[i - bpp]);
}

DALK_FN inline void average_tail(uint8_t *row, const uint8_t *prev, uint32_t i, uint32_t n,
                                 uint32_t bpp) {
    for (; i < n; i++)
        row[i] = uint8_t(row[i] + ((unsigned{prev[i]} + (i >= bpp ? row[i - bpp] : 0)) >> 1));
}

DALK_FN inline void paeth_tail(uint8_t *row, const uint8_t *prev, uint32_t i, uint32_t n,
                               uint32_t bpp) {
    for (; i < n; i++)
        row[i] = uint8_t(
            row[i] + (i < bpp ? prev[i] : paeth_predictor(row[i - bpp], prev[i], prev[i - bpp])));
}

// Per-pixel Sub from byte i on, `a` holding the reconstructed pixel left of i.
template <uint32_t N>
DALK_FN void sub_pixels(uint8_t *row, uint32_t i, uint32_t n, __m128i a) {
    for (; i + N <= n; i += N) {
        a = _mm_add_epi8(load_pixel<N>(row + i), a);
        store_pixel<N>(row + i, a);
    }
    sub_tail(row, i, n, N);
}

// 3-byte pixels four at a time, as average_pixels3.
DALK_FN void sub_pixels3(uint8_t *row, uint32_t n) {
    const __m128i low3 = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m128i a = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= n; i += 12) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i r0 = _mm_add_epi8(x, a);
        const __m128i r1 = _mm_add_epi8(_mm_srli_si128(x, 3), r0);
        const __m128i r2 = _mm_add_epi8(_mm_srli_si128(x, 6), r1);
        const __m128i r3 = _mm_add_epi8(_mm_srli_si128(x, 9), r2);
        a = r3;
        __m128i out =
            _mm_or_si128(_mm_and_si128(r0, low3), _mm_slli_si128(_mm_and_si128(r1, low3), 3));
        out = _mm_or_si128(out, _mm_slli_si128(_mm_and_si128(r2, low3), 6));
        out = _mm_or_si128(out, _mm_slli_si128(_mm_and_si128(r3, low3), 9));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row + i), out);
        const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
        std::memcpy(row + i + 8, &last, 4);
    }
    sub_pixels<3>(row, i, n, a);
}

// 16-byte blocks: within a block each pixel adds every pixel left of it
// (shifted adds: a prefix sum), then the last pixel of the previous block.
template <uint32_t N>
DALK_FN void sub_blocks(uint8_t *row, uint32_t n) {
    static_assert(N == 1 || N == 2 || N == 4 || N == 8);
    __m128i carry = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        if constexpr (N == 1) v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        if constexpr (N <= 2) v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        if constexpr (N <= 4) v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), v);
        if constexpr (N == 1)
            carry = _mm_set1_epi8(char(_mm_extract_epi16(v, 7) >> 8));
        else if constexpr (N == 2)
            carry = _mm_set1_epi16(short(_mm_extract_epi16(v, 7)));
        else if constexpr (N == 4)
            carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
        else
            carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 3, 2));
    }
    if constexpr (N <= 2) {
        // The rest byte by byte, the left pixel taken from the row.
        sub_tail(row, i, n, N);
    } else {
        sub_pixels<N>(row, i, n, carry);
    }
}

// avg_epu8 rounds up, but floor((a + b) / 2) = ~avg(~a, ~b). Carrying the
// complement of the reconstructed pixel, na, the serial chain from pixel to
// pixel is two instructions: na' = avg(na, ~b) - x.
template <uint32_t N>
DALK_FN void average_pixels(uint8_t *row, const uint8_t *prev, uint32_t n, uint32_t i = 0,
                            __m128i na = _mm_set1_epi8(-1)) {  // the pixel left of the first is 0
    const __m128i ones = _mm_set1_epi8(-1);
    for (; i + N <= n; i += N) {
        const __m128i nb = _mm_xor_si128(load_pixel<N>(prev + i), ones);
        na = _mm_sub_epi8(_mm_avg_epu8(na, nb), load_pixel<N>(row + i));
        store_pixel<N>(row + i, _mm_xor_si128(na, ones));
    }
    average_tail(row, prev, i, n, N);
}

// 3-byte pixels four at a time from 16-byte loads (3-byte loads and
// stores cost more than the arithmetic); the same chain on the low bytes,
// the results packed into one 12-byte store.
DALK_FN void average_pixels3(uint8_t *row, const uint8_t *prev, uint32_t n) {
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i low3 = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m128i na = ones;
    uint32_t i = 0;
    for (; i + 16 <= n; i += 12) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i nb =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i)), ones);
        const __m128i r0 = _mm_sub_epi8(_mm_avg_epu8(na, nb), x);
        const __m128i r1 =
            _mm_sub_epi8(_mm_avg_epu8(r0, _mm_srli_si128(nb, 3)), _mm_srli_si128(x, 3));
        const __m128i r2 =
            _mm_sub_epi8(_mm_avg_epu8(r1, _mm_srli_si128(nb, 6)), _mm_srli_si128(x, 6));
        const __m128i r3 =
            _mm_sub_epi8(_mm_avg_epu8(r2, _mm_srli_si128(nb, 9)), _mm_srli_si128(x, 9));
        na = r3;
        __m128i out =
            _mm_or_si128(_mm_and_si128(r0, low3), _mm_slli_si128(_mm_and_si128(r1, low3), 3));
        out = _mm_or_si128(out, _mm_slli_si128(_mm_and_si128(r2, low3), 6));
        out = _mm_xor_si128(_mm_or_si128(out, _mm_slli_si128(_mm_and_si128(r3, low3), 9)), ones);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row + i), out);
        const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
        std::memcpy(row + i + 8, &last, 4);
    }
    average_pixels<3>(row, prev, n, i, na);
}

// Pixels of 1 and 2 bytes: scalar, but with the reconstructed left pixel
// and the prior pixel carried in registers rather than reloaded from the
// row just stored (which serialises on store forwarding).
template <uint32_t N>
DALK_FN void average_small(uint8_t *row, const uint8_t *prev, uint32_t n) {
    unsigned a[N] = {};
    uint32_t i = 0;
    for (; i + N <= n; i += N)
        for (uint32_t k = 0; k < N; k++)
            a[k] = row[i + k] = uint8_t(row[i + k] + ((prev[i + k] + a[k]) >> 1));
    average_tail(row, prev, i, n, N);
}

// Paeth with a short serial chain. For fixed upper (b) and upper-left (c)
// bytes the predictor is a step function of the left byte a: with
// t = 3c - 2b, lo = min(b, t), hi = max(b, t) and the midpoint
// T = (3c - b - [b > c]) >> 1 it is
//
//     a                        when a <= lo or a >= hi,
//     min(b, c)                when lo < a <= T,
//     max(b, c)                when T < a < hi,
//
// (tested against paeth_predictor for every a, b, c). Everything but three
// comparisons and two selections depends on the upper row only, so it is
// computed off the chain from pixel to pixel.
DALK_FN inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
#if DALK_ISA_LEVEL >= 3
    return _mm_blendv_epi8(no, yes, mask);
#else
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
#endif
}

// Selections that stay conditional moves: a branch there is taken at
// random on photos, and compilers turn some ternaries into branches.
DALK_FN inline int select_if_above(int v, int limit, int yes, int no) {
    asm("cmpl %[limit], %[v]\n\tcmovg %[yes], %[no]"
        : [no] "+r"(no)
        : [v] "r"(v), [limit] "r"(limit), [yes] "r"(yes)
        : "cc");
    return no;
}

DALK_FN inline int select_if_at_most(unsigned v, unsigned limit, int yes, int no) {
    asm("cmpl %[limit], %[v]\n\tcmovbe %[yes], %[no]"
        : [no] "+r"(no)
        : [v] "r"(v), [limit] "r"(limit), [yes] "r"(yes)
        : "cc");
    return no;
}

// Pixels of 1 and 2 bytes: the thresholds of eight bytes at a time on
// 16-bit lanes, then the chain in scalar code with the left bytes carried
// in registers (a reload of the byte just stored serialises on store
// forwarding). The interval lo < a < hi is one unsigned comparison,
// a - (lo + 1) <= hi - lo - 2, an empty one made unreachable.
template <uint32_t N>
DALK_FN void paeth_small(uint8_t *row, const uint8_t *prev, uint32_t n) {
    alignas(16) int16_t lo1[8], span[8], mid[8], mn[8], mx[8];
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    const __m128i never = _mm_set1_epi16(0x4000);
    int a[N] = {};
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i b =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(prev + i)), zero);
        const __m128i c =
            i == 0 ? _mm_slli_si128(b, 2 * N)
                   : _mm_unpacklo_epi8(
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(prev + i - N)), zero);
        const __m128i cb = _mm_sub_epi16(c, b);
        const __m128i t = _mm_add_epi16(c, _mm_add_epi16(cb, cb));
        const __m128i lo = _mm_min_epi16(b, t), hi = _mm_max_epi16(b, t);
        const __m128i m = _mm_add_epi16(_mm_add_epi16(c, c), cb);
        const __m128i w = _mm_sub_epi16(_mm_sub_epi16(hi, lo), two);
        const __m128i empty = _mm_cmpgt_epi16(zero, w);
        _mm_store_si128(reinterpret_cast<__m128i *>(lo1),
                        select(empty, never, _mm_add_epi16(lo, one)));
        _mm_store_si128(reinterpret_cast<__m128i *>(span), _mm_andnot_si128(empty, w));
        _mm_store_si128(reinterpret_cast<__m128i *>(mid),
                        _mm_srai_epi16(_mm_add_epi16(m, _mm_cmpgt_epi16(b, c)), 1));
        _mm_store_si128(reinterpret_cast<__m128i *>(mn), _mm_min_epi16(b, c));
        _mm_store_si128(reinterpret_cast<__m128i *>(mx), _mm_max_epi16(b, c));
        for (uint32_t j = 0; j < 8; j += N)
            for (uint32_t k = 0; k < N; k++) {
                const int v = a[k];
                const int near = select_if_above(v, mid[j + k], mx[j + k], mn[j + k]);
                const int pred =
                    select_if_at_most(unsigned(v - lo1[j + k]), unsigned(span[j + k]), near, v);
                a[k] = row[i + j + k] = uint8_t(row[i + j + k] + pred);
            }
    }
    paeth_tail(row, prev, i, n, N);
}

// Pixels of 2 to 8 bytes: the steps on 16-bit lanes, one pixel a step.
template <uint32_t N>
DALK_FN void paeth_pixels(uint8_t *row, const uint8_t *prev, uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = zero, c = zero;  // 16-bit lanes; a and c are 0 left of the row
    uint32_t i = 0;
    for (; i + N <= n; i += N) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel<N>(prev + i), zero);
        const __m128i cb = _mm_sub_epi16(c, b);
        const __m128i t = _mm_add_epi16(c, _mm_add_epi16(cb, cb));
        const __m128i lo = _mm_min_epi16(b, t), hi = _mm_max_epi16(b, t);
        const __m128i m = _mm_add_epi16(_mm_add_epi16(c, c), cb);
        const __m128i mid = _mm_srai_epi16(_mm_add_epi16(m, _mm_cmpgt_epi16(b, c)), 1);
        const __m128i mn = _mm_min_epi16(b, c), mx = _mm_max_epi16(b, c);
        const __m128i x = _mm_unpacklo_epi8(load_pixel<N>(row + i), zero);
        // The chain: a to the next a.
        const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(a, lo), _mm_cmpgt_epi16(hi, a));
        const __m128i near = select(_mm_cmpgt_epi16(a, mid), mx, mn);
        a = _mm_and_si128(_mm_add_epi16(x, select(inside, near, a)), low);
        store_pixel<N>(row + i, _mm_packus_epi16(a, a));
        c = b;
    }
    paeth_tail(row, prev, i, n, N);
}

}  // namespace

DALK_FN void DALK_NAME(unfilter_sub)(uint8_t *row, const uint8_t *prev, uint32_t rowbytes,
                                     uint32_t bpp) {
    switch (bpp) {
        case 1:
            sub_blocks<1>(row, rowbytes);
            break;
        case 2:
            sub_blocks<2>(row, rowbytes);
            break;
        case 3:
            sub_pixels3(row, rowbytes);
            break;
        case 4:
            sub_blocks<4>(row, rowbytes);
            break;
        case 6:
            sub_pixels<6>(row, 0, rowbytes, _mm_setzero_si128());
            break;
        case 8:
            sub_blocks<8>(row, rowbytes);
            break;
        default:
            unfilter_sub_plain(row, prev, rowbytes, bpp);
            break;
    }
}

DALK_FN void DALK_NAME(unfilter_up)(uint8_t *row, const uint8_t *prev, uint32_t rowbytes,
                                    uint32_t bpp) {
    uint32_t i = 0;
    for (; i + 16 <= rowbytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_add_epi8(x, y));
    }
    unfilter_up_plain(row + i, prev + i, rowbytes - i, bpp);
}

DALK_FN void DALK_NAME(unfilter_average)(uint8_t *row, const uint8_t *prev, uint32_t rowbytes,
                                         uint32_t bpp) {
    switch (bpp) {
        case 1:
            // The vector chain measures slower here than the scalar one.
            average_small<1>(row, prev, rowbytes);
            break;
        case 2:
            average_small<2>(row, prev, rowbytes);
            break;
        case 3:
            average_pixels3(row, prev, rowbytes);
            break;
        case 4:
            average_pixels<4>(row, prev, rowbytes);
            break;
        case 6:
            average_pixels<6>(row, prev, rowbytes);
            break;
        case 8:
            average_pixels<8>(row, prev, rowbytes);
            break;
        default:
            unfilter_average_plain(row, prev, rowbytes, bpp);
            break;
    }
}

DALK_FN void DALK_NAME(unfilter_paeth)(uint8_t *row, const uint8_t *prev, uint32_t rowbytes,
                                       uint32_t bpp) {
    switch (bpp) {
        case 1:
            paeth_small<1>(row, prev, rowbytes);
            break;
        case 2:
            // With one-instruction selections the vector chain is as fast
            // as the scalar one on two interleaved chains; without, slower.
#if DALK_ISA_LEVEL >= 3
            paeth_pixels<2>(row, prev, rowbytes);
#else
            paeth_small<2>(row, prev, rowbytes);
#endif
            break;
        case 3:
            paeth_pixels<3>(row, prev, rowbytes);
            break;
        case 4:
            paeth_pixels<4>(row, prev, rowbytes);
            break;
        case 6:
            paeth_pixels<6>(row, prev, rowbytes);
            break;
        case 8:
            paeth_pixels<8>(row, prev, rowbytes);
            break;
        default:
            unfilter_paeth_plain(row, prev, rowbytes, bpp);
            break;
    }
}

}  // namespace dalk

#undef DALK_NAME
#undef DALK_EXPAND
#undef DALK_PASTE
#undef DALK_FN
