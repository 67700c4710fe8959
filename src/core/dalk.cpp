// Exported read-only data: version text, chunk-type names, Adam7 tables.
#include "core/internal.hpp"

extern "C" {

const char dalk_libdalk_ver[18] = DALK_LIBDALK_VER_STRING;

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

const int32_t dalk_pass_start[7] = {0, 4, 0, 2, 0, 1, 0};
const int32_t dalk_pass_inc[7] = {8, 8, 4, 4, 2, 2, 1};
const int32_t dalk_pass_ystart[7] = {0, 0, 4, 0, 2, 0, 1};
const int32_t dalk_pass_yinc[7] = {8, 8, 8, 4, 4, 2, 2};
const int32_t dalk_pass_mask[7] = {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF};
const int32_t dalk_pass_dsp_mask[7] = {0xFF, 0x0F, 0xFF, 0x33, 0xFF, 0x55, 0xFF};

}  // extern "C"
