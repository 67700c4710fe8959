// The chunk table: every chunk type the reader interprets, with its reader
// and placement rules. Both ways of feeding the reader go through it.
#include <cstdio>

#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

constexpr uint32_t before_image = chunk_after_ihdr | chunk_before_idat;
constexpr uint32_t before_palette = before_image | chunk_before_plte;

// Critical chunks first, then the ancillary ones; a lookup compares every
// entry, so the order is only for the reader of this table. Chunks with no
// `once` bit either may repeat (sPLT) or have a duplicate rule of their
// own, judged by their reader (gAMA and cHRM may follow an sRGB; bKGD and
// hIST need the palette first). Those without rules place themselves:
// IHDR and IEND, IDAT (the dispatch), tIME (a message of its own), and the
// text chunks, whose messages differ between the two readers.
const chunk_entry chunk_table[] = {
    {dalk_IHDR, read_IHDR, chunk_always_read, 0},
    {dalk_PLTE, read_PLTE, before_image, 0},
    {dalk_IDAT, nullptr, 0, 0},
    {dalk_IEND, read_IEND_chunk, chunk_always_read, 0},
    {dalk_gAMA, read_gAMA, before_palette, 0},
    {dalk_sBIT, read_sBIT, before_palette, DALK_VALID_sBIT},
    {dalk_cHRM, read_cHRM, before_palette, 0},
    {dalk_sRGB, read_sRGB, before_palette, DALK_VALID_sRGB},
    {dalk_iCCP, read_iCCP, before_palette, DALK_VALID_iCCP},
    {dalk_tRNS, read_tRNS, before_image, DALK_VALID_tRNS},
    {dalk_bKGD, read_bKGD, before_image, 0},
    {dalk_hIST, read_hIST, before_image, 0},
    {dalk_sPLT, read_sPLT, before_image, 0},
    {dalk_pHYs, read_pHYs, before_image, DALK_VALID_pHYs},
    {dalk_oFFs, read_oFFs, before_image, DALK_VALID_oFFs},
    {dalk_pCAL, read_pCAL, before_image, DALK_VALID_pCAL},
    {dalk_sCAL, read_sCAL, before_image, DALK_VALID_sCAL},
    {dalk_tIME, read_tIME, 0, 0},
    {dalk_tEXt, read_tEXt, 0, 0},
    {dalk_zTXt, read_zTXt, 0, 0},
    // These check their own placement: cICP and mDCV after PLTE are skipped.
    {dalk_iTXt, read_iTXt, 0, 0},
    {dalk_eXIf, read_eXIf, 0, 0},
    {dalk_cICP, read_cICP, 0, 0},
    {dalk_mDCV, read_mDCV, 0, 0},
    {dalk_cLLI, read_cLLI, 0, 0},
    // A second acTL is no mere duplicate: its reader makes the file a still.
    // One after the image data is passed over with a warning: whether the
    // file is an animation was settled when the image data started.
    {dalk_acTL, read_acTL, chunk_after_ihdr | chunk_before_idat, 0},
    {dalk_fcTL, read_fcTL, chunk_after_ihdr, 0},
    {dalk_fdAT, read_fdAT, chunk_after_ihdr, 0},
};

}  // namespace

const chunk_entry *find_chunk_entry(const uint8_t *name) {
    for (const chunk_entry &e : chunk_table)
        if (chunk_is(name, e.type)) return &e;
    return nullptr;
}

bool chunk_placed(dalk_struct *ctx, const dalk_info *info, const chunk_entry &entry,
                  uint32_t length) {
    // Room for the longest message with a 4-letter type.
    char msg[40];
    const char *name = reinterpret_cast<const char *>(entry.type);
    if ((entry.rules & chunk_after_ihdr) && !(ctx->mode & DALK_MODE_HAVE_IHDR)) {
        std::snprintf(msg, sizeof msg, "Missing IHDR before %s", name);
        dalk_error(ctx, msg);
    }
    if ((entry.rules & chunk_before_idat) && (ctx->mode & DALK_MODE_HAVE_IDAT)) {
        std::snprintf(msg, sizeof msg, "Invalid %s after IDAT", name);
        skip_chunk(ctx, length, msg);
        return false;
    }
    if ((entry.rules & chunk_before_plte) && (ctx->mode & DALK_MODE_HAVE_PLTE)) {
        std::snprintf(msg, sizeof msg, "Out of place %s chunk", name);
        dalk_warning(ctx, msg);
    }
    // Without a record there is nothing to compare with: no duplicates.
    if (entry.once != 0 && info != nullptr && (info->valid_bits & entry.once) != 0) {
        std::snprintf(msg, sizeof msg, "Duplicate %s chunk", name);
        skip_chunk(ctx, length, msg);
        return false;
    }
    return true;
}

}  // namespace dalk
