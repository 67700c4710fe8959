// Readers of the individual chunk types. Each is called with the chunk's
// data length after its header (length, type) was read, reads the data
// through read_chunk_data, stores what it finds through the setters and ends
// with finish_chunk. Used by the sequential and the push reader alike.
//
// Owner: the chunk readers.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- declarations are added here by the chunk readers ----

void read_IHDR(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_PLTE(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_gAMA(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_sBIT(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_cHRM(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_sRGB(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_iCCP(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_tRNS(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_bKGD(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_hIST(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_sPLT(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_pHYs(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_oFFs(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_pCAL(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_sCAL(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_tIME(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_tEXt(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_zTXt(dalk_struct *ctx, dalk_info *info, uint32_t length);


}  // namespace dalk
