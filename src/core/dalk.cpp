// Exported read-only data: version text, chunk-type names, Adam7 tables.
#include "core/adam7.hpp"
#include "core/internal.hpp"

// The exported Adam7 tables are spelt out from the library's own.
#define ADAM7_ROW(f)                                                      \
    int32_t(dalk::adam7::grid[0].f), int32_t(dalk::adam7::grid[1].f),     \
        int32_t(dalk::adam7::grid[2].f), int32_t(dalk::adam7::grid[3].f), \
        int32_t(dalk::adam7::grid[4].f), int32_t(dalk::adam7::grid[5].f), \
        int32_t(dalk::adam7::grid[6].f)
// Unlike ADAM7_ROW, this indexes a separate array for each mask and has no cast. The brace
// initialisers below reject narrowing, so a mask value that does not fit int32_t stops the build.
#define ADAM7_MASK(m)                                                                              \
    dalk::adam7::m[0], dalk::adam7::m[1], dalk::adam7::m[2], dalk::adam7::m[3], dalk::adam7::m[4], \
        dalk::adam7::m[5], dalk::adam7::m[6]

extern "C" {

// A const object has internal linkage in C++ even inside these braces, so the definitions here are
// exported only because a header declares them extern first. The array holds at most 17 characters
// and the terminator at which version_differs stops.
const char dalk_libdalk_ver[18] = DALK_LIBDALK_VER_STRING;

// The fifth byte, a zero, lets each name also serve as a C string. The case of the first letter
// picks the CRC policy in accumulate_chunk_crc: 'I' is 0x49, with bit 0x20 clear, so critical; 'b'
// is 0x62, so ancillary.
const uint8_t dalk_IHDR[5] = {'I', 'H', 'D', 'R', 0};
const uint8_t dalk_IDAT[5] = {'I', 'D', 'A', 'T', 0};
const uint8_t dalk_IEND[5] = {'I', 'E', 'N', 'D', 0};
const uint8_t dalk_PLTE[5] = {'P', 'L', 'T', 'E', 0};
const uint8_t dalk_bKGD[5] = {'b', 'K', 'G', 'D', 0};
const uint8_t dalk_cHRM[5] = {'c', 'H', 'R', 'M', 0};
const uint8_t dalk_gAMA[5] = {'g', 'A', 'M', 'A', 0};
const uint8_t dalk_hIST[5] = {'h', 'I', 'S', 'T', 0};
const uint8_t dalk_iCCP[5] = {'i', 'C', 'C', 'P', 0};
const uint8_t dalk_iTXt[5] = {'i', 'T', 'X', 't', 0};
const uint8_t dalk_oFFs[5] = {'o', 'F', 'F', 's', 0};
const uint8_t dalk_pCAL[5] = {'p', 'C', 'A', 'L', 0};
const uint8_t dalk_sCAL[5] = {'s', 'C', 'A', 'L', 0};
const uint8_t dalk_pHYs[5] = {'p', 'H', 'Y', 's', 0};
const uint8_t dalk_sBIT[5] = {'s', 'B', 'I', 'T', 0};
const uint8_t dalk_sPLT[5] = {'s', 'P', 'L', 'T', 0};
const uint8_t dalk_sRGB[5] = {'s', 'R', 'G', 'B', 0};
const uint8_t dalk_tEXt[5] = {'t', 'E', 'X', 't', 0};
const uint8_t dalk_tIME[5] = {'t', 'I', 'M', 'E', 0};
const uint8_t dalk_tRNS[5] = {'t', 'R', 'N', 'S', 0};
const uint8_t dalk_zTXt[5] = {'z', 'T', 'X', 't', 0};
const uint8_t dalk_eXIf[5] = {'e', 'X', 'I', 'f', 0};
const uint8_t dalk_cICP[5] = {'c', 'I', 'C', 'P', 0};
const uint8_t dalk_mDCV[5] = {'m', 'D', 'C', 'V', 0};
const uint8_t dalk_cLLI[5] = {'c', 'L', 'L', 'I', 0};
const uint8_t dalk_acTL[5] = {'a', 'c', 'T', 'L', 0};
const uint8_t dalk_fcTL[5] = {'f', 'c', 'T', 'L', 0};
// Although it carries frame image data, the lowercase 'f' puts it under the ancillary CRC flags,
// unlike IDAT.
const uint8_t dalk_fdAT[5] = {'f', 'd', 'A', 'T', 0};

// Tables are indexed by pass from 0: index 3 starts at column 2 and steps by 4, taking columns 2
// and 6 of an 8-pixel row.
const int32_t dalk_pass_start[7] = {ADAM7_ROW(x0)};
const int32_t dalk_pass_inc[7] = {ADAM7_ROW(dx)};
const int32_t dalk_pass_ystart[7] = {ADAM7_ROW(y0)};
const int32_t dalk_pass_yinc[7] = {ADAM7_ROW(dy)};
const int32_t dalk_pass_mask[7] = {ADAM7_MASK(column_mask)};
const int32_t dalk_pass_dsp_mask[7] = {ADAM7_MASK(display_mask)};

}  // extern "C"
