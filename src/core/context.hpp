// The per-stream context. Callers see only its first member (the recovery
// point, through dalk_jmpbuf); everything else is the library's own.
//
// Its state is grouped into sub-records, each named after what it holds and
// commented with the layers that use it. The static_asserts at the end keep
// the record plain enough for the longjmp error model.
#pragma once

#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dalk.h"

// Transformation bits of the context's `transformations` word, shared by the
// reader and the writer.
inline constexpr uint32_t DALK_XF_SWAP_RED_BLUE = 0x1;
inline constexpr uint32_t DALK_XF_DEINTERLACE = 0x2;
inline constexpr uint32_t DALK_XF_PACK_PIXELS = 0x4;
inline constexpr uint32_t DALK_XF_SHIFT = 0x8;
inline constexpr uint32_t DALK_XF_SWAP_16 = 0x10;
inline constexpr uint32_t DALK_XF_INVERT_GRAY = 0x20;
inline constexpr uint32_t DALK_XF_DITHER = 0x40;
inline constexpr uint32_t DALK_XF_COMPOSITE = 0x80;
inline constexpr uint32_t DALK_XF_COMPOSITE_EXPANDED = 0x100;
inline constexpr uint32_t DALK_XF_REDUCE_16 = 0x400;
inline constexpr uint32_t DALK_XF_EXPAND = 0x1000;
inline constexpr uint32_t DALK_XF_GAMMA = 0x2000;
inline constexpr uint32_t DALK_XF_GRAY_TO_RGB = 0x4000;
inline constexpr uint32_t DALK_XF_FILLER = 0x8000;
inline constexpr uint32_t DALK_XF_PACK_SWAP = 0x10000;
inline constexpr uint32_t DALK_XF_SWAP_ALPHA = 0x20000;
inline constexpr uint32_t DALK_XF_INVERT_ALPHA = 0x80000;
inline constexpr uint32_t DALK_XF_USER = 0x100000;
inline constexpr uint32_t DALK_XF_GRAY_CONVERT_ERROR = 0x200000;
inline constexpr uint32_t DALK_XF_GRAY_CONVERT_WARN = 0x400000;
inline constexpr uint32_t DALK_XF_ADD_ALPHA = 0x1000000;

namespace dalk {

// Signatures of the hot-loop kernels (their versions: core/kernels.hpp).
// Unfilter one row in place: row and prev exclude the filter-type byte; bpp
// is bytes per complete pixel (at least 1).
using unfilter_fn = void (*)(uint8_t *row, const uint8_t *prev, uint32_t rowbytes, uint32_t bpp);
// Filter candidate on write: out[i] for i in [begin, end) of the row x above
// p (bpp bytes per pixel); out and x exclude the filter-type byte.
using filter_candidate_fn = void (*)(const uint8_t *x, const uint8_t *p, uint8_t *out,
                                     uint32_t begin, uint32_t end, uint32_t bpp);
// Sum of |signed byte| of count bytes: exact when at most limit (limit <=
// 0x7fffffff), otherwise some value above limit.
using sum_abs_fn = uint32_t (*)(const uint8_t *row, uint32_t count, uint32_t limit);
// zlib's crc32 or adler32 continued over n bytes.
using checksum_fn = uint32_t (*)(uint32_t sum, const uint8_t *p, size_t n);
// Widens a row of `width` pixels of pixel_bytes bytes (1, 2, 3, 4, 6 or 8)
// in place, each pixel repeated `repeat` times.
using widen_fn = void (*)(uint8_t *row, uint32_t width, uint32_t repeat, uint32_t pixel_bytes);
// 16-bit samples of a row to 8 (a row operation of the read pipeline).
using reduce_16_fn = void (*)(dalk_row_info *row_info, uint8_t *row);

// The kernels of one context, filled once at its creation from the
// processor's features (fill_kernels). Every slot always holds a kernel, so
// callers never test for null; no global state picks SIMD code.
struct kernels {
    unfilter_fn unfilter[4];           // Sub, Up, Average, Paeth: filter type - 1
    filter_candidate_fn candidate[4];  // the same order
    sum_abs_fn sum_abs;                // filter choice on write
    checksum_fn crc32;                 // chunk CRCs, read and write
    checksum_fn adler32;               // the image stream's check on read
    widen_fn widen;                    // Adam7 pass rows to full cell width
    reduce_16_fn reduce_16_row;
    // Called after ISA-L, whose AVX code leaves the upper halves of the
    // vector registers dirty: until a vzeroupper, every later SSE
    // instruction of the thread pays a transition penalty (zlib's deflate
    // and the SSE2 kernels measured twice as slow). Nothing where the
    // processor has no AVX.
    void (*settle_vectors)();
};

// Writer of an animation: taken from the record's acTL when dalk_write_info
// writes it, then advanced by dalk_write_frame_head / dalk_write_frame_tail.
struct animation_writer {
    uint32_t num_frames;   // frames the acTL declares
    uint32_t frames_done;  // frames whose tail was written
    uint32_t sequence;     // next fcTL / fdAT sequence number
    uint32_t canvas_width;
    uint32_t canvas_height;
    uint8_t active;    // an acTL was written: this stream is an animation
    uint8_t hidden;    // the IDAT image is a default image, not frame 0
    uint8_t in_frame;  // between a frame head and its tail
    uint8_t fdat;      // the current image data goes out as fdAT
};

// Writer: metadata chunks that may be given before or after the image but
// are written once.
struct metadata_writer {
    uint8_t wrote_exif;
};

}  // namespace dalk

namespace dalk {

// Where errors and warnings go (core).
struct message_state {
    dalk_msg_fn error_fn;
    dalk_msg_fn warning_fn;
    void *error_ptr;
};

// The caller's allocator (core).
struct memory_state {
    void *mem_ptr;
    dalk_malloc_fn malloc_fn;
    dalk_free_fn free_fn;
};

// Caller limits on the image header (core; checked by the header setter).
struct limit_state {
    uint32_t user_width_max;
    uint32_t user_height_max;
};

// Byte I/O callbacks and their progress hooks (core; flush pacing used by the writer).
struct io_state {
    dalk_rw_fn write_data_fn;
    dalk_rw_fn read_data_fn;
    void *io_ptr;
    dalk_flush_fn flush_fn;
    uint32_t flush_interval;
    uint32_t rows_since_flush;
    dalk_status_fn read_status_fn;
    dalk_status_fn write_status_fn;
};

// The caller's row transformation callbacks (transform and write).
struct user_transform_state {
    dalk_user_transform_fn read_transform_fn;
    dalk_user_transform_fn write_transform_fn;
    void *user_transform_ptr;
    uint8_t user_result_depth;
    uint8_t user_result_channels;
};

// The one zlib stream of the context and its compression buffer (read and write).
struct zlib_state {
    z_stream zstream;
    uint8_t *compression_buffer;
    uint32_t compression_buffer_size;
    // Set once the writer's deflate stream is initialised (deflateEnd is
    // only legal after deflateInit).
    uint8_t zstream_ready;
    // Set once inflateInit succeeded on a reading context, so that teardown
    // and dalk_reset_zstream never touch a stream zlib did not set up.
    uint8_t inflate_ready;
};

// Settings of the writer's deflate stream (write).
struct deflate_settings {
    int32_t compression_level;
    int32_t compression_method;
    int32_t window_bits;
    int32_t memory_level;
    int32_t compression_strategy;
};

// Geometry of the image being read or written and the current row and pass
// (read, write, progressive, transform).
struct geometry_state {
    uint32_t width;
    uint32_t height;
    uint32_t num_rows;
    uint32_t caller_width;
    uint32_t rowbytes;
    uint32_t pass_rowbytes;
    uint32_t pass_width;
    uint32_t row_number;
    uint8_t interlaced;
    uint8_t pass;
    uint8_t color_type;
    uint8_t bit_depth;
    uint8_t caller_bit_depth;
    uint8_t pixel_depth;
    uint8_t channels;
    uint8_t caller_channels;
    dalk_row_info row_info;
    uint8_t filter_type;
    uint8_t compression_type;
};

// Row staging buffers (read, write, progressive).
struct row_state {
    uint8_t *previous_row;
    uint8_t *row_buffer;
    // Writer: bytes of row_buffer and of previous_row (filter byte included),
    // so that row copies and row callbacks can be checked against it.
    uint32_t row_buffer_size;
    uint8_t *row_allocation;
    // Pull reader with library de-interlacing: when no display row is asked
    // for, a pass row goes straight to the caller's columns and stays
    // unwidened in row_buffer; this is its pass + 1 (0: nothing pending),
    // so that a later display row can still have it widened.
    uint8_t unwidened_pass;
};

// The image stream inflated ahead of the rows (read, progressive).
struct inflate_ahead_state {
    // Readers: image data is inflated several rows at a time into
    // inflate_ahead (zlib is much slower asked for one row per call); rows
    // are taken from [ahead_pos, ahead_fill). image_data_left counts the
    // bytes of stored rows not yet inflated, so that nothing past the image
    // is ever inflated ahead. ahead_error holds a zlib failure met while
    // inflating ahead, raised at the first row it leaves incomplete.
    uint8_t *inflate_ahead;
    uint32_t ahead_size;
    uint32_t ahead_pos;
    uint32_t ahead_fill;
    int32_t ahead_error;
    uint64_t image_data_left;
    // Pull reader: rows are unfiltered in place in inflate_ahead, so the
    // previous row of the pass is normally the one just before ahead_pos
    // there (ahead_prev set); previous_row holds it only after a refill of
    // the staging buffer moved it away, or zeros at the start of a pass.
    uint8_t ahead_prev;
    // Readers: while image_check is set, zlib's own check of the image
    // stream is off (inflateValidate) and the library checks it instead,
    // faster: image_adler over the inflated bytes, image_tail holding the
    // last four bytes zlib consumed (at the stream's end, its trailer).
    uint8_t image_check;
    uint8_t image_tail[4];
    uint32_t image_adler;
};

// Readers: the engine of the image stream (every other stream is zlib's).
// With ISA-L built in, image data goes through it unless zlib_only is set
// (an internal switch for the tests and the differential fuzzer). isal is
// that engine's record (a dalk::inflate_engine with its state), allocated
// once through the context and kept from image to image; active while it
// inflates the current image, with zs.zstream still carrying the pointers.
struct image_engine_state {
    uint8_t zlib_only;
    uint8_t active;
    void *isal;
};

// The chunk stream: current chunk, its CRC, image data left in it (read, write).
struct chunk_stream_state {
    uint32_t crc;
    uint8_t chunk_name[5];
    uint8_t sig_bytes;
    uint32_t idat_remaining;
    // Reader: the current IDAT chunk was already finished (its CRC read),
    // as after a first IDAT taken by the keep list; the next image data
    // starts with a chunk header.
    uint8_t idat_chunk_done;
    // Chunk readers: the chunk's data block and one work array while a chunk
    // is parsed; teardown releases them when an error interrupts the chunk.
    uint8_t *chunk_block;
    void *chunk_work;
};

// Keep policy and callback for unknown chunks (info, read).
struct unknown_chunk_state {
    int32_t keep_list_count;
    uint8_t *keep_list;
    void *user_chunk_ptr;
    dalk_user_chunk_fn user_chunk_fn;
};

// Filter choice on write: enabled filters, candidate rows, heuristics (write).
struct filter_state {
    uint8_t enabled_filters;
    uint8_t *filtered_sub;
    uint8_t *filtered_up;
    uint8_t *filtered_average;
    uint8_t *filtered_paeth;
    uint8_t filter_heuristic;
    uint8_t history_length;
    uint8_t *filter_history;
    uint16_t *history_weight;
    uint16_t *history_weight_inverse;
    uint16_t *filter_cost;
    uint16_t *filter_cost_inverse;
    // Allocated capacity of the filter-heuristics arrays, so that a later
    // dalk_set_filter_heuristics with a longer history reallocates instead of
    // overrunning them.
    uint8_t history_capacity;
};

// Text being compressed by the writer (write).
struct text_write_state {
    // Writer: full blocks of the text being compressed, held here until the
    // chunk is written, so that teardown can release them when a failing
    // write callback interrupts the chunk (release_pending_text).
    uint8_t **pending_text_blocks;
    int32_t pending_text_block_count;
};

// How the reader is fed: pulled by the caller, or pushed piece by piece
// (read, progressive). The few places where the two modes behave
// differently go by it (read/chunk_dispatch.cpp and the text readers).
struct reader_feed {
    uint8_t push;  // set by dalk_set_progressive_read_fn
};

// The push-mode input: callbacks, saved bytes, the chunk being fed (progressive).
struct push_input_state {
    dalk_progressive_info_fn progressive_info_fn;
    dalk_progressive_row_fn progressive_row_fn;
    dalk_progressive_end_fn progressive_end_fn;
    uint8_t *save_buffer_next;
    uint8_t *save_buffer;
    uint8_t *current_buffer_next;
    uint8_t *current_buffer;
    uint32_t push_chunk_length;
    uint32_t skip_remaining;
    uint32_t save_buffer_fill;
    uint32_t save_buffer_capacity;
    uint32_t bytes_available;
    uint32_t current_buffer_fill;
    int32_t push_state;
};

// Colour data the transformations and the writer work from: palette,
// transparency, significant bits, filler, grey weights (transform, write).
struct color_state {
    dalk_palette_entry *palette;
    uint16_t palette_count;
    uint16_t trans_count;
    uint8_t *palette_alpha;
    dalk_color16 transparent_value;
    dalk_sig_bits significant_bits;
    dalk_sig_bits true_bits;
    uint16_t filler_value;
    uint8_t rgb_to_gray_status;
    uint16_t gray_weight_red;
    uint16_t gray_weight_green;
    uint16_t gray_weight_blue;
};

// Gamma and background: values and tables (transform).
struct gamma_state {
    uint8_t background_gamma_kind;
    float background_gamma_value;
    dalk_color16 background;
    dalk_color16 background_linear;
    int32_t gamma_16_shift;
    float file_gamma;
    float screen_gamma;
    uint8_t *gamma_8;
    uint8_t *gamma_8_from_linear;
    uint8_t *gamma_8_to_linear;
    uint16_t **gamma_16;
    uint16_t **gamma_16_from_linear;
    uint16_t **gamma_16_to_linear;
};

// Tables of the palette dither (transform).
struct dither_state {
    uint8_t *rgb_to_index;
    uint8_t *index_remap;
    uint8_t *popularity_order;
    uint8_t *entry_slot;
    uint8_t *slot_entry;
};

// The one-pass row chain (transform; run by both readers). When the
// requested transformations come down to moving whole bytes of each pixel,
// or to a function of one sample of at most 8 bits, preparation reads the
// chain off the general pipeline (run once on probe pixels) and the rows go
// from the unfiltered row to their output format in one pass.
struct fused_chain;
using fused_row_fn = void (*)(const fused_chain *fc, const uint8_t *src, uint8_t *dst,
                              uint32_t width);
struct fused_chain {
    fused_row_fn run;  // null: rows take the general pipeline
    // What the chain was built from: if a request changes between rows,
    // the rows go the general way again.
    uint32_t transformations;
    uint32_t flags;
    uint16_t filler_value;
    // Format of the rows it gives.
    uint8_t color_type;
    uint8_t bit_depth;
    uint8_t channels;
    uint8_t pixel_depth;
    // Shuffle: bytes per input and output pixel, pixels per SIMD step; each
    // output byte is input byte source[k] xor value[k], or the constant
    // value[k] where source[k] is 0xff. shuffle/bias are the same for one
    // step (two 16-byte input blocks, the second one's indices in [1]).
    uint8_t in_bytes;
    uint8_t out_bytes;
    uint8_t group;
    uint8_t source[8];
    uint8_t value[8];
    alignas(16) uint8_t shuffle[2][16];
    alignas(16) uint8_t bias[16];
    // With a tRNS colour (keyed): a pixel whose bytes equal key gives the
    // constant matched[k] in place of value[k]. For one SIMD step: the key
    // at every pixel's lanes, each output lane's pixel start (0x80 for
    // lanes that do not depend on the match) and matched ^ value.
    uint8_t keyed;
    uint8_t key[8];
    uint8_t matched[8];
    alignas(16) uint8_t key_lanes[16];
    alignas(16) uint8_t match_lane[16];
    alignas(16) uint8_t match_flip[16];
    // Lookup: the output pixel of every sample value of in_depth bits, and
    // below 8 bits the output pixels of every half byte (4 / in_depth pixels).
    uint8_t in_depth;
    alignas(4) uint8_t lut[256][4];
    alignas(16) uint8_t nibble[16][16];
};

// Settings kept only so the legacy getters answer as before.
struct legacy_state {
    uint32_t mng_features;
    uint8_t mmx_bitdepth_threshold;
    uint32_t mmx_rowbytes_threshold;
    uint32_t asm_flags;
    char *time_text_buffer;
};

// Writer: DALK_ENGINE_* as asked for; whether the current image's data goes
// through ISA-L's deflate (fast_active); its stream and level buffer, one
// allocation through the context (fast_stream), kept from image to image.
// With the fast engine's own filter choice (filter_sampling), every
// sample_every-th row (and the first ones) is filtered with whichever of
// the five filters suits it; filter_wins counts their choices, and the
// other rows take the filter chosen most often so far. set_filters is the
// choice last made, so that a caller's own later one is left alone.
struct engine_state {
    uint8_t compression;
    uint8_t fast_active;
    void *fast_stream;
    uint8_t filter_sampling;
    uint8_t sampled_row;
    uint8_t set_filters;
    uint32_t rows_seen;
    uint32_t filter_wins[5];
};

// Frame callbacks of the push reader (dalk_set_progressive_frame_fn).
using frame_fn = void (*)(dalk_struct *, uint32_t frame);

// Reader of an animation (read, progressive): what the acTL declared, the
// shared fcTL/fdAT sequence, and the frame whose data is being read.
struct animation_reader {
    // The first fault of the animation. It is kept, not raised, where it is
    // met (the IDAT image must stay readable) and raised when the caller
    // walks the frames up to it.
    const char *fault;
    uint32_t num_frames;    // frames the acTL declares
    uint32_t sequence;      // next fcTL / fdAT sequence number
    uint32_t frames_seen;   // fcTL chunks taken
    uint32_t frames_begun;  // frames handed out (frame head, frame_info)
    uint32_t canvas_width;
    uint32_t canvas_height;
    uint32_t frame_width;  // the pending frame's size
    uint32_t frame_height;
    frame_fn frame_info_fn;
    frame_fn frame_end_fn;
    uint8_t actl_seen;     // an acTL was met before the image data
    uint8_t dropped;       // the file is read as a still image (warned)
    uint8_t active;        // decided at the image data: this is an animation
    uint8_t fctl_before;   // an fcTL came before the image data (frame 0 is the IDAT image)
    uint8_t pending;       // an fcTL awaits its image data
    uint8_t walking;       // the caller reads the frames
    uint8_t fdat;          // the current image data comes in fdAT chunks
    uint8_t overflow;      // frames past the declared count: passed over
    uint8_t in_frame;      // push: between frame_info and frame_end
    uint8_t sequence_due;  // push: the held fdAT's sequence number is still to come
};

}  // namespace dalk

namespace dalk {

// Defaults of the bounds on what one file may make the readers keep.
inline constexpr uint32_t default_chunk_malloc_max = 8000000;
inline constexpr uint32_t default_chunk_cache_max = 1000;

// Bounds on what an untrusted file may make the readers keep, shared by pull
// and push mode, and the count that enforces the second (read, progressive).
struct chunk_limit_state {
    // The most bytes one ancillary chunk may occupy, as read or inflated
    // (0: no bound).
    uint32_t chunk_malloc_max;
    // The most text, sPLT and unknown chunks stored from one file (0: no
    // bound); chunks_cached counts those stored so far, cache_warned is set
    // once the one warning about the rest was given.
    uint32_t chunk_cache_max;
    uint32_t chunks_cached;
    uint8_t cache_warned;
};

// What the public calls in progress hold (info, read, write).
struct call_state {
    // The record whose rows dalk_read_dalk or dalk_write_dalk is working
    // through: a callback may not release or replace those rows meanwhile.
    // Cleared by every error and when the record is wiped.
    const dalk_info *rows_in_use;
};

}  // namespace dalk

struct dalk_struct {
    jmp_buf recovery_point;  // must stay first: callers reach it directly
    // Mode (reading/writing, push), state flags and the requested transformations:
    // read and written by every layer.
    uint32_t mode;
    uint32_t flags;
    uint32_t transformations;
    dalk::kernels kernels;  // hot-loop implementations chosen at creation
    dalk::message_state msg;
    dalk::memory_state mem;
    dalk::limit_state limits;
    dalk::io_state io;
    dalk::user_transform_state user_xf;
    dalk::zlib_state zs;
    dalk::deflate_settings deflate;
    dalk::geometry_state geom;
    dalk::row_state rows;
    dalk::inflate_ahead_state ahead;
    dalk::chunk_stream_state stream;
    dalk::unknown_chunk_state unknown;
    dalk::filter_state filter;
    dalk::text_write_state wtext;
    dalk::push_input_state push;
    dalk::color_state xf;
    dalk::gamma_state gamma;
    dalk::dither_state dither;
    dalk::fused_chain fused;
    dalk::legacy_state legacy;
    dalk::reader_feed feed;
    dalk::image_engine_state image_engine;  // readers: the engine of the image data
    dalk::engine_state engines;             // writer: the compression engine of the image data
    dalk::animation_writer apng;            // writer: the animation being written (fcTL, fdAT)
    dalk::metadata_writer meta;             // writer: which once-only metadata chunks are out
    dalk::chunk_limit_state chunk_limits;   // bounds for untrusted files
    dalk::call_state calls;                 // what the calls in progress hold
    dalk::animation_reader anim;            // reader: the animation being read (acTL, fcTL, fdAT)
};

// Errors leave library frames with longjmp and teardown wipes the record with
// memset: nothing in it may need a destructor, and its layout must be plain.
static_assert(std::is_trivially_destructible_v<dalk_struct>,
              "the context is released by memset, never destroyed");
static_assert(std::is_standard_layout_v<dalk_struct>,
              "callers reach the recovery point at offset 0");
static_assert(offsetof(dalk_struct, recovery_point) == 0,
              "callers reach the recovery point through dalk_struct_head");
