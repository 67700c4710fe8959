// Sequential reader internals shared with the chunk readers, the push reader
// and the transformations: chunk protocol, compressed data, row geometry.
#pragma once

#include "core/adam7.hpp"
#include "core/internal.hpp"

namespace dalk {

// Chunk protocol: reads the 4-byte length (checked to 31 bits), restarts the
// CRC and reads the type into chunk_name; returns the data length.
uint32_t read_chunk_header(dalk_struct *ctx);
// Skips `skip` data bytes, reads and checks the CRC under the CRC policy;
// 1 when it mismatched and only a warning was raised (discard the chunk).
int finish_chunk(dalk_struct *ctx, uint32_t skip);
int chunk_crc_mismatch(dalk_struct *ctx);
void validate_chunk_name(dalk_struct *ctx, const uint8_t *type);
void read_IEND_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length);
void read_unknown_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length);
// The part of read_unknown_chunk both readers share: name check, keep policy,
// the caller's callback and storing. Returns the data bytes left to skip
// (the whole length when the chunk is not stored, else 0); the CRC is the
// caller's to check.
uint32_t take_unknown_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length);
// Whether take_unknown_chunk would read the chunk's data (to store it or hand
// it to the caller's callback); when not, the data can be skipped unseen.
bool unknown_chunk_data_wanted(const dalk_struct *ctx);

// The chunk dispatch of both readers (chunk_dispatch.cpp). The chunk's
// header has been read; dispatch_chunk reads the chunk through the chunk
// table or the unknown-chunk path, except image data, which it hands back.
// after_image: the pull reader's dalk_read_end, past the image data.
enum class chunk_step : uint8_t {
    done,        // the chunk was read
    image_data,  // IDAT: its data follow (stream.idat_remaining bytes)
    idat_taken,  // IDAT listed as unknown: read whole like any unknown chunk
    skip,        // IDAT of no use: its data bytes and CRC are to be passed over
    end,         // IEND was read
    frame_data,  // fdAT starting the data of the frame being read
};
chunk_step dispatch_chunk(dalk_struct *ctx, dalk_info *info, uint32_t length, bool after_image);
// The one chunk the push reader feeds as it arrives (image data); every
// other chunk it collects whole before dispatching it.
bool chunk_streamed(dalk_struct *ctx);
// IHDR, and PLTE for a palette image, must come before the image data.
void check_idat_order(dalk_struct *ctx);

// Animation (read_animation.cpp), shared by both readers.
// Keeps the first fault of the animation; raises it when the caller walks
// the frames and the IDAT image is behind.
void animation_fault(dalk_struct *ctx, const char *message);
// At the first image data: decides whether the file is an animation.
void animation_image_data_starts(dalk_struct *ctx, dalk_info *info);
// Whether the fdAT whose header was just read starts the data of the frame
// the caller reads next.
bool fdat_starts_frame(const dalk_struct *ctx);
// Reads and checks the fdAT's sequence number; returns its image data length.
uint32_t take_fdat_sequence(dalk_struct *ctx, uint32_t length);
// At IEND: frames the acTL declared but the file does not hold.
void animation_at_end(dalk_struct *ctx);
// The pending fcTL's frame starts: the rows take its geometry (fdat) or are
// the IDAT image's; push mode tells the frame callback.
void begin_frame(dalk_struct *ctx, dalk_info *info, bool fdat);
// Push mode: the frame's (or the IDAT image's) data has ended.
void frame_data_ended(dalk_struct *ctx);

// Inflates data[prefix..length) into a new buffer holding the prefix, the
// inflated bytes and a zero; releases `data` (except for an unknown method,
// where data itself comes back). *new_length receives the new length. Null
// (everything released, a warning given) when the inflated data would pass
// the chunk size limit: the chunk is dropped.
uint8_t *inflate_chunk_text(dalk_struct *ctx, int method, uint8_t *data, uint32_t length,
                            uint32_t prefix, uint32_t *new_length);

// Row geometry and filters.
// Sets row_info to the stored row of the current pass, as it comes out of
// unfiltering (the file's format at the pass width); both readers start
// every row from it.
inline void describe_pass_row(dalk_struct *ctx) {
    dalk_row_info *ri = &ctx->geom.row_info;
    ri->color_type = ctx->geom.color_type;
    ri->channels = ctx->geom.channels;
    ri->bit_depth = ctx->geom.bit_depth;
    ri->pixel_depth = ctx->geom.pixel_depth;
    ri->width = ctx->geom.pass_width;
    ri->rowbytes = rowbytes_for(ctx->geom.pass_width, ctx->geom.pixel_depth);
}

void prepare_rows(dalk_struct *ctx);
// Steps to the next row, at a pass's end to the next pass with rows to
// read; true when the image is complete. finish_row then drains the image
// data (the pull reader); the push reader has met the stream's end itself.
bool advance_row(dalk_struct *ctx);
void finish_row(dalk_struct *ctx);

// Every row of the image (of every pass) has been read.
inline bool image_complete(const dalk_struct *ctx) {
    return ctx->geom.interlaced ? ctx->geom.pass >= adam7::passes
                                : ctx->geom.row_number >= ctx->geom.num_rows;
}

// With the library de-interlacing, whether the current image row carries
// pixels of the current pass (adam7::row_shown tells whether a display
// row shows the pass there anyway).
inline bool pass_row_is_read(const dalk_struct *ctx) {
    const int pass = ctx->geom.pass;
    return adam7::row_in_pass(ctx->geom.row_number, pass) &&
           adam7::columns(ctx->geom.width, pass) != 0;
}
void unfilter_row(dalk_struct *ctx, dalk_row_info *row_info, uint8_t *row, const uint8_t *prev,
                  int filter);
void combine_row(dalk_struct *ctx, uint8_t *dst, int mask);
// combine_row with the full mask, from `src` instead of row_buffer + 1:
// the full image width, so `src` must hold a full row.
void copy_row_out(dalk_struct *ctx, uint8_t *dst, const uint8_t *src);
void expand_interlaced_row(dalk_struct *ctx);
// The current, not yet widened row of pass 0-5 straight into the caller's
// row at the pass's columns: for `dst` exactly expand_interlaced_row then
// combine_row(dst, adam7::column_mask[pass]), without writing the widened row.
// False (nothing done) for pixels that are not whole bytes, and for pass 6.
bool combine_pass_row(dalk_struct *ctx, uint8_t *dst);

// ---- sequential reader internals (src/read) ----

// Image data (inflate_idat.cpp): the next pass_rowbytes bytes of the zlib
// stream (filter byte first), in the staging buffer where the caller may
// unfilter them in place, pulling IDAT chunks as needed; and, after the
// last row, drains and checks the rest of the stream.
uint8_t *next_row_data(dalk_struct *ctx);
void drain_image_data(dalk_struct *ctx);
// The staging buffer, shared by both readers. inflate_ahead_step makes one
// inflate call into its free room, never past the image's last row (the
// one place the image stream is inflated ahead); compact_staging moves the
// unread bytes to its front; unfilter_staged_row unfilters the row at
// `data` in place, against the row before it there or previous_row.
int inflate_ahead_step(dalk_struct *ctx);
void compact_staging(dalk_struct *ctx);
void unfilter_staged_row(dalk_struct *ctx, uint8_t *data);
// One inflate call (partial flush) on the image data, with the stream's
// Adler-32 checked by the library when prepare_rows turned zlib's check off:
// a mismatch at the end comes back exactly as from zlib, Z_DATA_ERROR with
// the message "incorrect data check". image_check_done turns zlib's check
// back on for the text chunks after the image.
int inflate_image(dalk_struct *ctx);
void image_check_done(dalk_struct *ctx);
// The image stream's engine: start_image_stream picks it for a new image
// (ISA-L when built in and not ruled out by image_engine.zlib_only, which
// then checks the trailer itself; else zlib with the library's check), and
// image_check_done ends its use; release_image_engine frees its state
// (teardown).
void start_image_stream(dalk_struct *ctx);
void release_image_engine(dalk_struct *ctx);

// Scalar versions of the interlace loops, the reference the fast ones are
// tested against: they behave exactly as combine_row / expand_interlaced_row.
void combine_row_plain(dalk_struct *ctx, uint8_t *dst, int mask);
void expand_interlaced_row_plain(dalk_struct *ctx);

}  // namespace dalk
