// The information record: creation, destruction, selective release of owned
// data and the transfer of ownership between library and caller.
#include "info/info.hpp"

namespace dalk {

namespace {

// The context keeps second pointers to the palette, the alpha table and the
// histogram for the row operations. When the record frees one of those
// blocks, the context's pointer is cleared if it points at that very block,
// so that no later row operation reads freed memory; a palette also takes
// its count with it, and an alpha table of a palette image the tRNS count
// that indexes it.
void forget_palette(dalk_struct *ctx, const dalk_palette_entry *block) {
    if (ctx->xf.palette == block) {
        ctx->xf.palette = nullptr;
        ctx->xf.palette_count = 0;
    }
}

void forget_alpha(dalk_struct *ctx, const uint8_t *block) {
    if (ctx->xf.palette_alpha == block) {
        ctx->xf.palette_alpha = nullptr;
        if (ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE) ctx->xf.trans_count = 0;
    }
}

// Entry releases leave the entry in place, with its pointers null and its
// sizes 0, so that a writer or caller walking the array never follows a
// freed pointer. Indexes outside the array are ignored.
void free_text_entry(dalk_struct *ctx, dalk_info *info, int num) {
    if (info->text == nullptr || num < 0 || num >= info->text_count) return;
    dalk_text_record &t = info->text[num];
    if (t.key == nullptr) return;
    dalk_free(ctx, t.key);  // the text lives in the same block
    t.key = nullptr;
    t.text = nullptr;
    t.text_length = 0;
    t.itxt_length = 0;
    t.lang = nullptr;
    t.lang_key = nullptr;
}

void free_splt_entry(dalk_struct *ctx, dalk_info *info, int num) {
    if (info->splt_palettes == nullptr || num < 0 || num >= info->splt_count) return;
    dalk_splt_palette &p = info->splt_palettes[num];
    dalk_free(ctx, p.name);
    dalk_free(ctx, p.entries);
    p.name = nullptr;
    p.entries = nullptr;
    p.entry_count = 0;
}

void free_unknown_entry(dalk_struct *ctx, dalk_info *info, int num) {
    if (info->unknown_chunks == nullptr || num < 0 || num >= info->unknown_count) return;
    dalk_unknown_chunk &u = info->unknown_chunks[num];
    dalk_free(ctx, u.data);
    u.data = nullptr;
    u.size = 0;
}

}  // namespace

void wipe_info(dalk_struct *ctx, dalk_info *info) {
    if (ctx == nullptr || info == nullptr) return;
    if (ctx->calls.rows_in_use == info) ctx->calls.rows_in_use = nullptr;
    dalk_free_data(ctx, info, DALK_OWN_ALL, -1);
    // A list without entries may still hold its block.
    if (ctx->unknown.keep_list_count != 0 || ctx->unknown.keep_list != nullptr) {
        dalk_free(ctx, ctx->unknown.keep_list);
        ctx->unknown.keep_list = nullptr;
        ctx->unknown.keep_list_count = 0;
    }
    std::memset(info, 0, sizeof *info);
}

}  // namespace dalk

using namespace dalk;

extern "C" {

dalk_info *dalk_create_info_struct(dalk_struct *ctx) {
    if (ctx == nullptr) return nullptr;
    return static_cast<dalk_info *>(
        alloc_library_record(record_info, ctx->mem.malloc_fn, ctx->mem.mem_ptr));
}

void dalk_destroy_info_struct(dalk_struct *ctx, dalk_info **info_ref) {
    if (ctx == nullptr || info_ref == nullptr || *info_ref == nullptr) return;
    wipe_info(ctx, *info_ref);
    free_library_record(*info_ref, ctx->mem.free_fn, ctx->mem.mem_ptr);
    *info_ref = nullptr;
}

void dalk_free_data(dalk_struct *ctx, dalk_info *info, uint32_t mask, int num) {
    if (ctx == nullptr || info == nullptr) return;
    if ((mask & DALK_OWN_ROWS) && (info->owned_mask & DALK_OWN_ROWS) &&
        ctx->calls.rows_in_use == info) {
        dalk_warning(ctx, "Rows in use by the whole-image call, not released");
        mask &= ~DALK_OWN_ROWS;
    }
    const uint32_t sel = mask & info->owned_mask;

    if (sel & DALK_OWN_TEXT) {
        if (num == -1) {
            for (int i = 0; i < info->text_count; ++i) free_text_entry(ctx, info, i);
            dalk_free(ctx, info->text);
            info->text = nullptr;
            info->text_count = 0;
            // The capacity goes with the array: a stale capacity would let
            // the next append write into a null array.
            info->text_capacity = 0;
        } else {
            free_text_entry(ctx, info, num);
        }
    }

    if (sel & DALK_OWN_TRNS) {
        forget_alpha(ctx, info->trans);
        dalk_free(ctx, info->trans);
        info->trans = nullptr;
        info->valid_bits &= ~DALK_VALID_tRNS;
    }

    if (sel & DALK_OWN_EXIF) {
        dalk_free(ctx, info->exif);
        info->exif = nullptr;
        info->exif_length = 0;
        info->valid_bits &= ~DALK_VALID_eXIf;
    }

    if (sel & DALK_OWN_SCAL) info->valid_bits &= ~DALK_VALID_sCAL;

    if (sel & DALK_OWN_PCAL) {
        dalk_free(ctx, info->pcal_purpose);
        dalk_free(ctx, info->pcal_units);
        info->pcal_purpose = nullptr;
        info->pcal_units = nullptr;
        if (info->pcal_params != nullptr) {
            for (int i = 0; i < info->pcal_param_count; ++i) {
                dalk_free(ctx, info->pcal_params[i]);
                info->pcal_params[i] = nullptr;
            }
            dalk_free(ctx, info->pcal_params);
            info->pcal_params = nullptr;
        }
        info->valid_bits &= ~DALK_VALID_pCAL;
    }

    if (sel & DALK_OWN_ICCP) {
        dalk_free(ctx, info->iccp_name);
        dalk_free(ctx, info->iccp_profile);
        info->iccp_name = nullptr;
        info->iccp_profile = nullptr;
        info->valid_bits &= ~DALK_VALID_iCCP;
    }

    if (sel & DALK_OWN_SPLT) {
        if (num == -1) {
            for (int i = 0; i < info->splt_count; ++i) free_splt_entry(ctx, info, i);
            dalk_free(ctx, info->splt_palettes);
            info->splt_palettes = nullptr;
            info->splt_count = 0;
            info->valid_bits &= ~DALK_VALID_sPLT;
        } else {
            free_splt_entry(ctx, info, num);
        }
    }

    if (sel & DALK_OWN_UNKNOWN) {
        if (num == -1) {
            for (int i = 0; i < info->unknown_count; ++i) free_unknown_entry(ctx, info, i);
            dalk_free(ctx, info->unknown_chunks);
            info->unknown_chunks = nullptr;
            info->unknown_count = 0;
        } else {
            free_unknown_entry(ctx, info, num);
        }
    }

    if (sel & DALK_OWN_HIST) {
        dalk_free(ctx, info->hist);
        info->hist = nullptr;
        info->valid_bits &= ~DALK_VALID_hIST;
    }

    if (sel & DALK_OWN_PLTE) {
        forget_palette(ctx, info->palette);
        dalk_free(ctx, info->palette);
        info->palette = nullptr;
        info->valid_bits &= ~DALK_VALID_PLTE;
        info->palette_count = 0;
    }

    if (sel & DALK_OWN_ROWS) {
        if (info->row_pointers != nullptr) {
            // Rows the whole-image reader allocated are counted as it
            // allocated them: the record's height may have changed since.
            const uint32_t count =
                info->owned_row_count != 0 ? info->owned_row_count : info->height;
            for (uint32_t row = 0; row < count; ++row) {
                dalk_free(ctx, info->row_pointers[row]);
                info->row_pointers[row] = nullptr;
            }
            dalk_free(ctx, info->row_pointers);
            info->row_pointers = nullptr;
        }
        info->owned_row_count = 0;
        info->owned_row_bytes = 0;
        info->valid_bits &= ~DALK_VALID_ROWS;
    }

    // Releasing one entry keeps the ownership of the rest of the array.
    if (num == -1)
        info->owned_mask &= ~mask;
    else
        info->owned_mask &= ~(mask & ~DALK_OWN_MULTI);
}

void dalk_data_freer(dalk_struct *ctx, dalk_info *info, int freer, uint32_t mask) {
    if (ctx == nullptr || info == nullptr) return;
    if (freer == DALK_FREER_LIBRARY)
        info->owned_mask |= mask;
    else if (freer == DALK_FREER_USER)
        info->owned_mask &= ~mask;
    else
        dalk_warning(ctx, "Unknown freer parameter in dalk_data_freer.");
}

}  // extern "C"
