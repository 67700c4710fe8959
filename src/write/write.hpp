// Writer internals shared between the write driver, the chunk writers, row
// filtering and the write transformations.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// ---- write driver and chunk writers ----

void write_signature(dalk_struct *ctx);
// Validates and writes IHDR, takes the image geometry into the context and
// initialises the deflate stream with the compression settings.
void write_IHDR(dalk_struct *ctx, uint32_t width, uint32_t height, int bit_depth, int color_type,
                int compression_type, int filter_type, int interlace_type);
void write_PLTE(dalk_struct *ctx, const dalk_palette_entry *palette, uint32_t num_pal);
// One IDAT chunk; rewrites the zlib header of the first one when the window
// can be smaller. The header rewrite happens in place in `data`.
void write_IDAT(dalk_struct *ctx, uint8_t *data, uint32_t length);
void write_IEND(dalk_struct *ctx);

void write_gAMA(dalk_struct *ctx, double file_gamma);
void write_gAMA_fixed(dalk_struct *ctx, uint32_t file_gamma);
void write_sRGB(dalk_struct *ctx, int intent);
void write_sBIT(dalk_struct *ctx, const dalk_sig_bits *sbit, int color_type);
void write_cHRM(dalk_struct *ctx, double white_x, double white_y, double red_x, double red_y,
                double green_x, double green_y, double blue_x, double blue_y);
void write_cHRM_fixed(dalk_struct *ctx, int32_t white_x, int32_t white_y, int32_t red_x,
                      int32_t red_y, int32_t green_x, int32_t green_y, int32_t blue_x,
                      int32_t blue_y);
void write_tRNS(dalk_struct *ctx, const uint8_t *trans, const dalk_color16 *tran, int num_trans,
                int color_type);
void write_bKGD(dalk_struct *ctx, const dalk_color16 *back, int color_type);
void write_hIST(dalk_struct *ctx, const uint16_t *hist, int num_hist);

// The profile length is unsigned: the record stores it so, and a negative
// count has no meaning.
void write_iCCP(dalk_struct *ctx, const char *name, int compression_type, const uint8_t *profile,
                uint32_t profile_length);
void write_sPLT(dalk_struct *ctx, const dalk_splt_palette *palette);
void write_tEXt(dalk_struct *ctx, const char *key, const char *text);
void write_zTXt(dalk_struct *ctx, const char *key, const char *text, int compression);

void write_oFFs(dalk_struct *ctx, int32_t x_offset, int32_t y_offset, int unit_type);
void write_pCAL(dalk_struct *ctx, const char *purpose, int32_t x0, int32_t x1, int type,
                int nparams, const char *units, char *const *params);
void write_sCAL(dalk_struct *ctx, int unit, double width, double height);
void write_pHYs(dalk_struct *ctx, uint32_t x_pixels_per_unit, uint32_t y_pixels_per_unit,
                int unit_type);
void write_tIME(dalk_struct *ctx, const dalk_time_record *mod_time);

// Largest chunk length a PNG stream can carry.
inline constexpr uint32_t max_chunk_length = 0x7fffffffu;

// Cleans a keyword for tEXt, zTXt, iCCP, sPLT and pCAL into a new block of
// strlen(key) + 2 bytes that the caller frees; returns its length (at most
// 79), or 0 with *new_key null when nothing usable is left.
uint32_t clean_keyword(dalk_struct *ctx, const char *key, char **new_key);

// A cleaned keyword, its terminator and one spare byte.
inline constexpr uint32_t keyword_buffer_size = 79 + 2;
// clean_keyword, with the result copied into `out` and the block released at
// once, so that no allocation is pending while the chunk is written (a
// failing write callback then leaks nothing). Returns the length, 0 when
// the keyword is unusable.
uint32_t clean_keyword_copy(dalk_struct *ctx, const char *key, char out[keyword_buffer_size]);

// A text or profile compressed with the context's deflate stream. Full
// blocks of compression_buffer_size bytes are kept here; the last, partial
// block stays in compression_buffer until emit_deflated_text.
struct deflated_text {
    const uint8_t *input;  // uncompressed text when no compression was asked
    uint32_t input_length;
    int block_count;
    int block_capacity;
    uint8_t **blocks;
};
// Result of deflate_text for a text whose compressed form, with the longest
// keyword prefix, would not fit in a chunk; nothing is left allocated and the
// stream is reset. The caller refuses the chunk.
inline constexpr uint32_t deflate_text_too_large = 0xffffffffu;
// Returns the number of bytes the text will occupy in the chunk, or
// deflate_text_too_large.
uint32_t deflate_text(dalk_struct *ctx, const uint8_t *text, uint32_t text_len, int compression,
                      deflated_text *comp);
// Writes the compressed bytes with CRC accumulation, releases the blocks and
// resets the stream for its next user.
void emit_deflated_text(dalk_struct *ctx, deflated_text *comp);
// Releases the blocks of a text whose chunk was interrupted (by an error in
// a caller's write callback); called by the write teardown.
void release_pending_text(dalk_struct *ctx);

// The chunks of today's PNG (write_new_chunks.cpp). Each checks what the
// record may hold (a caller can change it directly) and refuses the chunk
// with a warning, like the older chunk writers.
// iTXt: lang and lang_key may be null (empty); compressed selects zlib.
void write_iTXt(dalk_struct *ctx, const char *key, const char *lang, const char *lang_key,
                const char *text, bool compressed);
void write_eXIf(dalk_struct *ctx, const uint8_t *exif, uint32_t length);
void write_cICP(dalk_struct *ctx, uint8_t primaries, uint8_t transfer, uint8_t matrix,
                uint8_t full_range);
void write_mDCV(dalk_struct *ctx, const dalk_mdcv_record *mdcv);
void write_cLLI(dalk_struct *ctx, uint32_t max_cll, uint32_t max_fall);
// Animation (write_animation.cpp): the acTL of the record, which also makes
// the stream an animation; and the image data of a frame that is not the
// IDAT image, as fdAT chunks.
void write_acTL(dalk_struct *ctx, const dalk_info *info);
void write_fdAT(dalk_struct *ctx, const uint8_t *data, uint32_t length);
// Refuses rows outside a frame of an animation whose IDAT image is frame 0,
// and an animation ended with frames missing or a frame open.
void check_animation_row(dalk_struct *ctx);
void check_animation_end(dalk_struct *ctx);

// ---- row filtering, interlacing and write transformations ----

void prepare_write_rows(dalk_struct *ctx);
// Reduces a full row to the pixels of `pass`, in place.
void interlace_row_for_pass(dalk_row_info *row_info, uint8_t *row, int pass);
void choose_row_filter(dalk_struct *ctx, dalk_row_info *row_info);
void deflate_filtered_row(dalk_struct *ctx, uint8_t *filtered_row);

// The fast engine (fast_deflate.cpp). begin_fast_deflate starts the image's
// stream when the engine was asked for (and is built in), setting
// engines.fast_active; while that is set, image data goes through
// fast_deflate, fast_flush and fast_finish instead of zlib.
uint8_t fast_filters(int color_type, int bit_depth);
void begin_fast_deflate(dalk_struct *ctx);
void fast_deflate(dalk_struct *ctx, const uint8_t *data, uint32_t length);
void fast_flush(dalk_struct *ctx);
void fast_finish(dalk_struct *ctx);
void advance_write_row(dalk_struct *ctx);
// Applies the requested write transformations to row_buffer + 1.
void write_transform_row(dalk_struct *ctx);

// Write transformations (row points past the filter byte); the ones both
// directions use are declared in transform/transform.hpp.
void pack_row(dalk_row_info *row_info, uint8_t *row, uint32_t bit_depth);
void shift_row(dalk_row_info *row_info, uint8_t *row, const dalk_sig_bits *bit_depths);
void invert_alpha_for_write(dalk_row_info *row_info, uint8_t *row);
void move_alpha_after_color(dalk_row_info *row_info, uint8_t *row);
void apply_intrapixel(dalk_row_info *row_info, uint8_t *row);

}  // namespace dalk
