/*
 * dalk.h -- public interface of libdalk, a PNG reader and writer.
 *
 * Plain C (C99 or C++). Every exported name starts with dalk_ or DALK_.
 *
 * Error model: a failing call never returns. It reports through the
 * context's error callback and then jumps back to the context's recovery
 * point, which the caller arms with
 *
 *     if (setjmp(dalk_jmpbuf(ctx))) { ... the call failed ... }
 *
 * before any call that can fail. After an error the context is fit only for
 * its destroyer. Warnings report through the warning callback and return.
 *
 * Threads: a context and its information records are used by one thread at
 * a time; distinct contexts may be used concurrently. The library keeps no
 * mutable global state.
 *
 * Memory: every block the library allocates goes through the context's
 * allocator (dalk_create_*_struct_2 installs a caller allocator) and is
 * owned either by the context or by an information record.
 */
#ifndef DALK_H
#define DALK_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DALK_BUILDING) && defined(__GNUC__)
#define DALK_API __attribute__((visibility("default")))
#else
#define DALK_API
#endif

/* ------------------------------------------------------------------------
 * Version
 * ---------------------------------------------------------------------- */

#define DALK_LIBDALK_VER_STRING "1.2.8"
#define DALK_HEADER_VERSION_STRING " libdalk version 1.2.8 - December 3, 2004 (header)\n"
#define DALK_LIBDALK_VER_MAJOR 1
#define DALK_LIBDALK_VER_MINOR 2
#define DALK_LIBDALK_VER_RELEASE 8
#define DALK_LIBDALK_VER 10208

/* ------------------------------------------------------------------------
 * Records
 * ---------------------------------------------------------------------- */

/* The per-stream context. Opaque apart from its first member, the recovery
 * point, which callers reach only through dalk_jmpbuf(). */
typedef struct dalk_struct dalk_struct;

/* Leading part of every context: the recovery point. */
typedef struct dalk_struct_head {
    jmp_buf recovery_point;
} dalk_struct_head;

/* The recovery point of a context, for setjmp(). */
#define dalk_jmpbuf(ctx) (((dalk_struct_head *)(ctx))->recovery_point)

/* One palette entry, 3 bytes packed as in the PLTE chunk. */
typedef struct dalk_palette_entry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} dalk_palette_entry;

/* A colour of up to 16 bits per sample; index is used for palette images. */
typedef struct dalk_color16 {
    uint8_t index;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint16_t gray;
} dalk_color16;

/* Significant bits per channel (sBIT). */
typedef struct dalk_sig_bits {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t gray;
    uint8_t alpha;
} dalk_sig_bits;

/* Values of dalk_text_record.compression. */
#define DALK_TEXT_NONE_WRITTEN (-3)  /* tEXt, already written */
#define DALK_TEXT_ZTXT_WRITTEN (-2)  /* zTXt, already written */
#define DALK_TEXT_NONE (-1)          /* tEXt */
#define DALK_TEXT_ZTXT 0             /* zTXt */
#define DALK_ITXT_COMPRESSION_NONE 1 /* iTXt, text stored as it is */
#define DALK_ITXT_COMPRESSION_ZTXT 2 /* iTXt, text zlib-compressed */

/* One text chunk. For records stored by the library key, text, lang and
 * lang_key share one block, so releasing key releases them all. tEXt and
 * zTXt records have text_length set and itxt_length 0; iTXt records (UTF-8
 * text, a language tag and a translated keyword, either may be empty) the
 * reverse. An iTXt once written is marked like a tEXt (uncompressed) or zTXt
 * (compressed) that was written. */
typedef struct dalk_text_record {
    int compression;
    char *key;
    char *text;
    uint32_t text_length;
    uint32_t itxt_length;
    char *lang;     /* iTXt language tag (ASCII), NULL for tEXt and zTXt */
    char *lang_key; /* iTXt translated keyword (UTF-8), NULL for tEXt and zTXt */
} dalk_text_record;

/* Last-modification time (tIME); year is the full year. */
typedef struct dalk_time_record {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} dalk_time_record;

/* One entry of a suggested palette; 8-bit samples are stored widened. */
typedef struct dalk_splt_entry {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint16_t alpha;
    uint16_t frequency;
} dalk_splt_entry;

/* Mastering display colour volume (mDCV), the raw integers in file order:
 * chromaticities in units of 0.00002, luminances in units of 0.0001 cd/m2. */
typedef struct dalk_mdcv_record {
    uint16_t red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y;
    uint32_t max_luminance, min_luminance;
} dalk_mdcv_record;

/* One suggested palette (sPLT). */
typedef struct dalk_splt_palette {
    char *name;
    uint8_t depth;
    dalk_splt_entry *entries;
    int32_t entry_count;
} dalk_splt_palette;

/* A chunk the library does not interpret, kept as raw bytes. location holds
 * the low byte of the stream mode when it was met (DALK_MODE_* bits). */
typedef struct dalk_unknown_chunk {
    uint8_t name[5];
    uint8_t *data;
    uint32_t size;
    uint8_t location;
} dalk_unknown_chunk;

/* Describes one row as it travels through the row operations. */
typedef struct dalk_row_info {
    uint32_t width;    /* pixels */
    uint32_t rowbytes; /* bytes, without the filter-type byte */
    uint8_t color_type;
    uint8_t bit_depth; /* bits per sample */
    uint8_t channels;
    uint8_t pixel_depth; /* bits per pixel */
} dalk_row_info;

/* The image information record: header, palette and every chunk the library
 * understands. Each kind of data is meaningful only while its DALK_VALID_*
 * bit is set; blocks whose DALK_OWN_* bit is set belong to the record. */
typedef struct dalk_info {
    uint32_t width;
    uint32_t height;
    uint32_t valid_bits;
    uint32_t rowbytes;           /* 0 when the width is too large for a row size */
    dalk_palette_entry *palette; /* room for 256 entries */
    uint16_t palette_count;
    uint16_t trans_count;
    uint8_t bit_depth;
    uint8_t color_type;
    uint8_t compression_type;
    uint8_t filter_type;
    uint8_t interlace_type;
    uint8_t channels;
    uint8_t pixel_depth;
    uint8_t signature[8];
    float gamma;
    uint8_t srgb_intent;
    int32_t text_count;
    int32_t text_capacity;
    dalk_text_record *text;
    dalk_time_record mod_time;
    dalk_sig_bits sig_bit;
    uint8_t *trans; /* 256 alpha values for palette images */
    dalk_color16 trans_color;
    dalk_color16 background;
    int32_t x_offset;
    int32_t y_offset;
    uint8_t offset_unit;
    uint32_t x_pixels_per_unit;
    uint32_t y_pixels_per_unit;
    uint8_t phys_unit;
    uint16_t *hist; /* room for 256 entries */
    float white_x;
    float white_y;
    float red_x;
    float red_y;
    float green_x;
    float green_y;
    float blue_x;
    float blue_y;
    char *pcal_purpose;
    int32_t pcal_x0;
    int32_t pcal_x1;
    char *pcal_units;
    char **pcal_params; /* pcal_param_count strings and a null pointer */
    uint8_t pcal_type;
    uint8_t pcal_param_count;
    uint32_t owned_mask;
    dalk_unknown_chunk *unknown_chunks;
    int32_t unknown_count;
    char *iccp_name;
    uint8_t *iccp_profile;
    uint32_t iccp_profile_length;
    uint8_t iccp_compression;
    dalk_splt_palette *splt_palettes;
    int32_t splt_count;
    uint8_t scal_unit;
    double scal_width;
    double scal_height;
    uint8_t **row_pointers;
    int32_t gamma_fixed;
    int32_t white_x_fixed;
    int32_t white_y_fixed;
    int32_t red_x_fixed;
    int32_t red_y_fixed;
    int32_t green_x_fixed;
    int32_t green_y_fixed;
    int32_t blue_x_fixed;
    int32_t blue_y_fixed;
    /* The rows dalk_read_dalk allocated (DALK_OWN_ROWS): how many, and the
     * bytes of image data each holds; 0 when the record's rows came from
     * elsewhere. */
    uint32_t owned_row_count;
    uint32_t owned_row_bytes;
    uint8_t *exif; /* eXIf profile, exif_length bytes */
    uint32_t exif_length;
    uint8_t cicp_primaries;
    uint8_t cicp_transfer;
    uint8_t cicp_matrix;
    uint8_t cicp_full_range;
    dalk_mdcv_record mdcv;
    uint32_t clli_max_cll;  /* units of 0.0001 cd/m2 */
    uint32_t clli_max_fall; /* units of 0.0001 cd/m2 */
    uint32_t num_frames;    /* acTL */
    uint32_t num_plays;     /* acTL, 0 = forever */
    uint8_t first_frame_hidden;
    uint8_t fctl_dispose_op; /* fcTL of the next frame */
    uint8_t fctl_blend_op;
    uint16_t fctl_delay_num;
    uint16_t fctl_delay_den;
    uint32_t fctl_width;
    uint32_t fctl_height;
    uint32_t fctl_x_offset;
    uint32_t fctl_y_offset;
} dalk_info;

/* ------------------------------------------------------------------------
 * Bit families and codes
 * ---------------------------------------------------------------------- */

/* PNG colour types and their bits. */
#define DALK_COLOR_MASK_PALETTE 1
#define DALK_COLOR_MASK_COLOR 2
#define DALK_COLOR_MASK_ALPHA 4
#define DALK_COLOR_TYPE_GRAY 0
#define DALK_COLOR_TYPE_RGB 2
#define DALK_COLOR_TYPE_PALETTE 3
#define DALK_COLOR_TYPE_GRAY_ALPHA 4
#define DALK_COLOR_TYPE_RGB_ALPHA 6

/* IHDR methods. */
#define DALK_COMPRESSION_TYPE_BASE 0
#define DALK_FILTER_TYPE_BASE 0
#define DALK_INTRAPIXEL_DIFFERENCING 64
#define DALK_INTERLACE_NONE 0
#define DALK_INTERLACE_ADAM7 1

/* Stream position (the context's mode word). */
#define DALK_MODE_HAVE_IHDR 0x0001u
#define DALK_MODE_HAVE_PLTE 0x0002u
#define DALK_MODE_HAVE_IDAT 0x0004u
#define DALK_MODE_AFTER_IDAT 0x0008u
#define DALK_MODE_HAVE_IEND 0x0010u
#define DALK_MODE_HAVE_CHUNK_HEADER 0x0100u
#define DALK_MODE_WROTE_tIME 0x0200u
#define DALK_MODE_WROTE_INFO 0x0400u
#define DALK_MODE_GRAY_BACKGROUND 0x0800u
#define DALK_MODE_HAVE_SIGNATURE 0x1000u

/* Behaviour switches (the context's flags word). */
#define DALK_FLAG_CUSTOM_STRATEGY 0x01u
#define DALK_FLAG_CUSTOM_LEVEL 0x02u
#define DALK_FLAG_CUSTOM_MEM_LEVEL 0x04u
#define DALK_FLAG_CUSTOM_WINDOW 0x08u
#define DALK_FLAG_CUSTOM_METHOD 0x10u
#define DALK_FLAG_STREAM_ENDED 0x20u
#define DALK_FLAG_ROWS_READY 0x40u
#define DALK_FLAG_FILLER_TRAILING 0x80u
#define DALK_FLAG_CRC_ANC_USE 0x0100u
#define DALK_FLAG_CRC_ANC_NOWARN 0x0200u
#define DALK_FLAG_CRC_CRIT_USE 0x0400u
#define DALK_FLAG_CRC_CRIT_IGNORE 0x0800u
#define DALK_FLAG_KEEP_UNKNOWN 0x8000u
#define DALK_FLAG_KEEP_ALWAYS 0x10000u
#define DALK_FLAG_VERSION_MISMATCH 0x20000u
#define DALK_FLAG_STRIP_NUMBERS 0x40000u
#define DALK_FLAG_STRIP_TEXT 0x80000u
#define DALK_FLAG_NULL_ALLOC_OK 0x100000u
#define DALK_FLAG_STRIP_ALPHA 0x400000u

/* Validity bits of dalk_info.valid_bits. */
#define DALK_VALID_gAMA 0x0001u
#define DALK_VALID_sBIT 0x0002u
#define DALK_VALID_cHRM 0x0004u
#define DALK_VALID_PLTE 0x0008u
#define DALK_VALID_tRNS 0x0010u
#define DALK_VALID_bKGD 0x0020u
#define DALK_VALID_hIST 0x0040u
#define DALK_VALID_pHYs 0x0080u
#define DALK_VALID_oFFs 0x0100u
#define DALK_VALID_tIME 0x0200u
#define DALK_VALID_pCAL 0x0400u
#define DALK_VALID_sRGB 0x0800u
#define DALK_VALID_iCCP 0x1000u
#define DALK_VALID_sPLT 0x2000u
#define DALK_VALID_sCAL 0x4000u
#define DALK_VALID_ROWS 0x8000u
#define DALK_VALID_eXIf 0x10000u
#define DALK_VALID_cICP 0x20000u
#define DALK_VALID_mDCV 0x40000u
#define DALK_VALID_cLLI 0x80000u
#define DALK_VALID_acTL 0x100000u
#define DALK_VALID_fcTL 0x200000u

/* Ownership bits of dalk_info.owned_mask. */
#define DALK_OWN_HIST 0x0008u
#define DALK_OWN_ICCP 0x0010u
#define DALK_OWN_SPLT 0x0020u
#define DALK_OWN_ROWS 0x0040u
#define DALK_OWN_PCAL 0x0080u
#define DALK_OWN_SCAL 0x0100u
#define DALK_OWN_UNKNOWN 0x0200u
#define DALK_OWN_EXIF 0x0800u
#define DALK_OWN_PLTE 0x1000u
#define DALK_OWN_TRNS 0x2000u
#define DALK_OWN_TEXT 0x4000u
#define DALK_OWN_ALL 0x7fffu
#define DALK_OWN_MULTI 0x4220u

/* dalk_data_freer selectors. */
#define DALK_FREER_LIBRARY 1
#define DALK_FREER_USER 2

/* MNG features for dalk_permit_mng_features. */
#define DALK_MNG_ALLOW_EMPTY_PLTE 0x01u
#define DALK_MNG_ALLOW_FILTER_64 0x04u
#define DALK_MNG_FEATURES_ALL 0x05u

/* Selector bit of the processor-feature queries. */
#define DALK_SELECT_READ 1
#define DALK_SELECT_WRITE 2

/* ------------------------------------------------------------------------
 * Callback types
 * ---------------------------------------------------------------------- */

/* Error and warning reporters. An error reporter that returns is followed by
 * the default report and the jump to the recovery point. */
typedef void (*dalk_msg_fn)(dalk_struct *ctx, const char *message);
/* Byte source or sink: must move exactly count bytes or raise an error. */
typedef void (*dalk_rw_fn)(dalk_struct *ctx, uint8_t *data, size_t count);
/* Flush written output. */
typedef void (*dalk_flush_fn)(dalk_struct *ctx);
/* Allocator: size bytes or NULL. */
typedef void *(*dalk_malloc_fn)(dalk_struct *ctx, uint32_t size);
/* Release of a block from the allocator. */
typedef void (*dalk_free_fn)(dalk_struct *ctx, void *ptr);
/* Row progress: called after each row with the next row number and pass. */
typedef void (*dalk_status_fn)(dalk_struct *ctx, uint32_t row_number, int pass);
/* Caller's row transformation on read or write. */
typedef void (*dalk_user_transform_fn)(dalk_struct *ctx, dalk_row_info *row_info, uint8_t *row);
/* Unknown chunk handler: > 0 means the caller took the chunk. */
typedef int (*dalk_user_chunk_fn)(dalk_struct *ctx, dalk_unknown_chunk *chunk);
/* Push reader: header available / end of stream. */
typedef void (*dalk_progressive_info_fn)(dalk_struct *ctx, dalk_info *info);
typedef void (*dalk_progressive_end_fn)(dalk_struct *ctx, dalk_info *info);
/* Push reader: one row (NULL when a pass carries nothing new for it). */
typedef void (*dalk_progressive_row_fn)(dalk_struct *ctx, uint8_t *row, uint32_t row_number,
                                        int pass);

/* ------------------------------------------------------------------------
 * Exported data
 * ---------------------------------------------------------------------- */

DALK_API extern const char dalk_libdalk_ver[18];

/* Chunk types: 4 ASCII letters and a terminating zero. */
DALK_API extern const uint8_t dalk_IHDR[5];
DALK_API extern const uint8_t dalk_IDAT[5];
DALK_API extern const uint8_t dalk_IEND[5];
DALK_API extern const uint8_t dalk_PLTE[5];
DALK_API extern const uint8_t dalk_bKGD[5];
DALK_API extern const uint8_t dalk_cHRM[5];
DALK_API extern const uint8_t dalk_gAMA[5];
DALK_API extern const uint8_t dalk_hIST[5];
DALK_API extern const uint8_t dalk_iCCP[5];
DALK_API extern const uint8_t dalk_iTXt[5];
DALK_API extern const uint8_t dalk_oFFs[5];
DALK_API extern const uint8_t dalk_pCAL[5];
DALK_API extern const uint8_t dalk_sCAL[5];
DALK_API extern const uint8_t dalk_pHYs[5];
DALK_API extern const uint8_t dalk_sBIT[5];
DALK_API extern const uint8_t dalk_sPLT[5];
DALK_API extern const uint8_t dalk_sRGB[5];
DALK_API extern const uint8_t dalk_tEXt[5];
DALK_API extern const uint8_t dalk_tIME[5];
DALK_API extern const uint8_t dalk_tRNS[5];
DALK_API extern const uint8_t dalk_zTXt[5];
DALK_API extern const uint8_t dalk_eXIf[5];
DALK_API extern const uint8_t dalk_cICP[5];
DALK_API extern const uint8_t dalk_mDCV[5];
DALK_API extern const uint8_t dalk_cLLI[5];
DALK_API extern const uint8_t dalk_acTL[5];
DALK_API extern const uint8_t dalk_fcTL[5];
DALK_API extern const uint8_t dalk_fdAT[5];

/* Adam7 geometry, indexed by pass 0..6. */
DALK_API extern const int32_t dalk_pass_start[7];    /* first column */
DALK_API extern const int32_t dalk_pass_inc[7];      /* column step */
DALK_API extern const int32_t dalk_pass_ystart[7];   /* first row */
DALK_API extern const int32_t dalk_pass_yinc[7];     /* row step */
DALK_API extern const int32_t dalk_pass_mask[7];     /* columns carried per 8 */
DALK_API extern const int32_t dalk_pass_dsp_mask[7]; /* columns shown per 8 */

/* ------------------------------------------------------------------------
 * Creation, memory and teardown
 * ---------------------------------------------------------------------- */

/* New reading context, or NULL (no memory, or an incompatible version). */
DALK_API dalk_struct *dalk_create_read_struct(const char *user_ver, void *error_ptr,
                                              dalk_msg_fn error_fn, dalk_msg_fn warning_fn);
/* As above with a caller allocator that sees every allocation. */
DALK_API dalk_struct *dalk_create_read_struct_2(const char *user_ver, void *error_ptr,
                                                dalk_msg_fn error_fn, dalk_msg_fn warning_fn,
                                                void *mem_ptr, dalk_malloc_fn malloc_fn,
                                                dalk_free_fn free_fn);
/* New writing context, or NULL. */
DALK_API dalk_struct *dalk_create_write_struct(const char *user_ver, void *error_ptr,
                                               dalk_msg_fn error_fn, dalk_msg_fn warning_fn);
/* As above with a caller allocator. */
DALK_API dalk_struct *dalk_create_write_struct_2(const char *user_ver, void *error_ptr,
                                                 dalk_msg_fn error_fn, dalk_msg_fn warning_fn,
                                                 void *mem_ptr, dalk_malloc_fn malloc_fn,
                                                 dalk_free_fn free_fn);
/* Deprecated: re-initialise a caller-allocated context (always fails). */
DALK_API void dalk_read_init(dalk_struct *ctx);
/* Deprecated: re-initialise after checking the caller's record sizes. */
DALK_API void dalk_read_init_2(dalk_struct *ctx, const char *user_ver, size_t ctx_size,
                               size_t info_size);
/* Deprecated writing counterparts of the two above. */
DALK_API void dalk_write_init(dalk_struct *ctx);
DALK_API void dalk_write_init_2(dalk_struct *ctx, const char *user_ver, size_t ctx_size,
                                size_t info_size);
/* Release a reading context and its records; each reference becomes NULL. */
DALK_API void dalk_destroy_read_struct(dalk_struct **ctx_ref, dalk_info **info_ref,
                                       dalk_info **end_info_ref);
/* Release a writing context and its record; each reference becomes NULL. */
DALK_API void dalk_destroy_write_struct(dalk_struct **ctx_ref, dalk_info **info_ref);

/* Allocate through the context; "Out of Memory!" on failure. 0 bytes: NULL. */
DALK_API void *dalk_malloc(dalk_struct *ctx, uint32_t size);
/* Allocate through the context; NULL on failure, never an error. */
DALK_API void *dalk_malloc_warn(dalk_struct *ctx, uint32_t size);
/* Release a block allocated through the context. */
DALK_API void dalk_free(dalk_struct *ctx, void *ptr);
/* The built-in allocator and release (C runtime malloc and free). */
DALK_API void *dalk_malloc_default(dalk_struct *ctx, uint32_t size);
DALK_API void dalk_free_default(dalk_struct *ctx, void *ptr);
/* Plain copy and fill, kept for old callers. */
DALK_API void *dalk_memcpy_check(dalk_struct *ctx, void *dst, const void *src, uint32_t size);
DALK_API void *dalk_memset_check(dalk_struct *ctx, void *dst, int value, uint32_t size);
/* Replace the memory callbacks; read back the caller's memory pointer. */
DALK_API void dalk_set_mem_fn(dalk_struct *ctx, void *mem_ptr, dalk_malloc_fn malloc_fn,
                              dalk_free_fn free_fn);
DALK_API void *dalk_get_mem_ptr(const dalk_struct *ctx);
/* Reset the reading context's inflate stream; zlib's result code. */
DALK_API int dalk_reset_zstream(dalk_struct *ctx);

/* ------------------------------------------------------------------------
 * Errors and warnings
 * ---------------------------------------------------------------------- */

/* Report an error and jump to the recovery point; never returns. */
DALK_API void dalk_error(dalk_struct *ctx, const char *message)
#ifdef __GNUC__
    __attribute__((noreturn))
#endif
    ;
/* Report a warning and return. */
DALK_API void dalk_warning(dalk_struct *ctx, const char *message);
/* As dalk_error, with the current chunk type and ": " in front. */
DALK_API void dalk_chunk_error(dalk_struct *ctx, const char *message)
#ifdef __GNUC__
    __attribute__((noreturn))
#endif
    ;
/* As dalk_warning, with the current chunk type in front. */
DALK_API void dalk_chunk_warning(dalk_struct *ctx, const char *message);
/* Install reporters (NULL: the default) and their pointer. */
DALK_API void dalk_set_error_fn(dalk_struct *ctx, void *error_ptr, dalk_msg_fn error_fn,
                                dalk_msg_fn warning_fn);
/* The pointer given to dalk_set_error_fn or the creator. */
DALK_API void *dalk_get_error_ptr(const dalk_struct *ctx);
/* Set the two stripping flags from bits 0x40000 (numbers), 0x80000 (text). */
DALK_API void dalk_set_message_stripping(dalk_struct *ctx, uint32_t mode);

/* ------------------------------------------------------------------------
 * Byte I/O, CRC and signature
 * ---------------------------------------------------------------------- */

/* Use a stdio stream with the default reader or writer. */
DALK_API void dalk_init_io(dalk_struct *ctx, FILE *fp);
/* Install the byte source (NULL: stdio default on io_ptr). */
DALK_API void dalk_set_read_fn(dalk_struct *ctx, void *io_ptr, dalk_rw_fn read_data_fn);
/* Install the byte sink and flush (NULL: stdio defaults on io_ptr). */
DALK_API void dalk_set_write_fn(dalk_struct *ctx, void *io_ptr, dalk_rw_fn write_data_fn,
                                dalk_flush_fn flush_fn);
/* The caller's I/O pointer. */
DALK_API void *dalk_get_io_ptr(const dalk_struct *ctx);
/* Tell the reader how many signature bytes the caller already consumed. */
DALK_API void dalk_set_sig_bytes(dalk_struct *ctx, int num_bytes);
/* Compare bytes[start..start+count) with the signature: -1, 0 or +1. */
DALK_API int dalk_sig_cmp(const uint8_t *sig, size_t start, size_t num_to_check);
/* 1 if the first count bytes are a PNG signature prefix, else 0. */
DALK_API int dalk_check_sig(const uint8_t *sig, int num);

/* ------------------------------------------------------------------------
 * Versions and time
 * ---------------------------------------------------------------------- */

/* 10208 for 1.2.8. */
DALK_API uint32_t dalk_access_version_number(void);
/* "1.2.8" (the context is ignored and may be NULL). */
DALK_API const char *dalk_get_libdalk_ver(const dalk_struct *ctx);
DALK_API const char *dalk_get_header_ver(const dalk_struct *ctx);
/* " libdalk version 1.2.8 - December 3, 2004 (header)\n". */
DALK_API const char *dalk_get_header_version(const dalk_struct *ctx);
/* The copyright notice. */
DALK_API const char *dalk_get_copyright(const dalk_struct *ctx);
/* RFC 1123 text of a time; the buffer belongs to the context. */
DALK_API const char *dalk_convert_to_rfc1123(dalk_struct *ctx, const dalk_time_record *ptime);
/* Fill a time record from a broken-down or a calendar time (UTC). */
DALK_API void dalk_convert_from_struct_tm(dalk_time_record *ptime, const struct tm *ttime);
DALK_API void dalk_convert_from_time_t(dalk_time_record *ptime, time_t ttime);

/* ------------------------------------------------------------------------
 * Information record: creation, release, ownership
 * ---------------------------------------------------------------------- */

/* New empty record through the context's allocator, or NULL. */
DALK_API dalk_info *dalk_create_info_struct(dalk_struct *ctx);
/* Release a record and everything it owns; *info_ref becomes NULL. */
DALK_API void dalk_destroy_info_struct(dalk_struct *ctx, dalk_info **info_ref);
/* Release owned data selected by mask; num: entry index or -1 for all. */
DALK_API void dalk_free_data(dalk_struct *ctx, dalk_info *info, uint32_t mask, int num);
/* DALK_FREER_LIBRARY: the record owns mask; DALK_FREER_USER: the caller. */
DALK_API void dalk_data_freer(dalk_struct *ctx, dalk_info *info, int freer, uint32_t mask);

/* ------------------------------------------------------------------------
 * Information record: setters; size limits and compression buffer
 * ---------------------------------------------------------------------- */

/* Store the header after validating it; derives channels, pixel_depth and
 * rowbytes (0 when the width is too large for a row size). */
DALK_API void dalk_set_IHDR(dalk_struct *ctx, dalk_info *info, uint32_t width, uint32_t height,
                            int bit_depth, int color_type, int interlace_type, int compression_type,
                            int filter_type);
/* Copy num (0..256) palette entries into a 256-entry block. */
DALK_API void dalk_set_PLTE(dalk_struct *ctx, dalk_info *info, const dalk_palette_entry *palette,
                            int num);
/* File gamma, floating point or x 100000. */
DALK_API void dalk_set_gAMA(dalk_struct *ctx, dalk_info *info, double gamma);
DALK_API void dalk_set_gAMA_fixed(dalk_struct *ctx, dalk_info *info, int32_t gamma);
/* Chromaticities of the white point and the three primaries. */
DALK_API void dalk_set_cHRM(dalk_struct *ctx, dalk_info *info, double white_x, double white_y,
                            double red_x, double red_y, double green_x, double green_y,
                            double blue_x, double blue_y);
DALK_API void dalk_set_cHRM_fixed(dalk_struct *ctx, dalk_info *info, int32_t white_x,
                                  int32_t white_y, int32_t red_x, int32_t red_y, int32_t green_x,
                                  int32_t green_y, int32_t blue_x, int32_t blue_y);
/* sRGB rendering intent; the second form also stores the sRGB gamma and
 * chromaticities. */
DALK_API void dalk_set_sRGB(dalk_struct *ctx, dalk_info *info, int intent);
DALK_API void dalk_set_sRGB_gAMA_and_cHRM(dalk_struct *ctx, dalk_info *info, int intent);
/* ICC profile (uncompressed bytes) and its name. */
DALK_API void dalk_set_iCCP(dalk_struct *ctx, dalk_info *info, const char *name,
                            int compression_type, const uint8_t *profile, uint32_t proflen);
/* Append copies of num suggested palettes. */
DALK_API void dalk_set_sPLT(dalk_struct *ctx, dalk_info *info, const dalk_splt_palette *entries,
                            int num);
/* Append copies of num text records: tEXt, zTXt or iTXt (compression
 * DALK_TEXT_NONE, DALK_TEXT_ZTXT, DALK_ITXT_COMPRESSION_NONE or _ZTXT). */
DALK_API void dalk_set_text(dalk_struct *ctx, dalk_info *info, const dalk_text_record *text,
                            int num);
/* Last-modification time; ignored once the writer has written tIME. */
DALK_API void dalk_set_tIME(dalk_struct *ctx, dalk_info *info, const dalk_time_record *mod_time);
/* Transparency: num (0..256) alpha values of a palette image and/or the
 * transparent colour of a grey or RGB image (either may be NULL). */
DALK_API void dalk_set_tRNS(dalk_struct *ctx, dalk_info *info, const uint8_t *trans, int num,
                            const dalk_color16 *trans_color);
/* Physical size of a pixel; unit 1 metre, 2 radian. */
DALK_API void dalk_set_sCAL(dalk_struct *ctx, dalk_info *info, int unit, double width,
                            double height);
/* Calibration of the sample values; params holds nparams strings. */
DALK_API void dalk_set_pCAL(dalk_struct *ctx, dalk_info *info, const char *purpose, int32_t X0,
                            int32_t X1, int type, int nparams, const char *units,
                            const char *const *params);
/* Palette histogram: one entry per palette entry (set the palette first). */
DALK_API void dalk_set_hIST(dalk_struct *ctx, dalk_info *info, const uint16_t *hist);
/* Image position; unit 0 pixels, 1 micrometres. */
DALK_API void dalk_set_oFFs(dalk_struct *ctx, dalk_info *info, int32_t offset_x, int32_t offset_y,
                            int unit_type);
/* Resolution; unit 0 unknown (aspect ratio only), 1 metre. */
DALK_API void dalk_set_pHYs(dalk_struct *ctx, dalk_info *info, uint32_t res_x, uint32_t res_y,
                            int unit_type);
/* Significant bits per channel. */
DALK_API void dalk_set_sBIT(dalk_struct *ctx, dalk_info *info, const dalk_sig_bits *sig_bit);
/* Background colour. */
DALK_API void dalk_set_bKGD(dalk_struct *ctx, dalk_info *info, const dalk_color16 *background);
/* Append copies of num unknown chunks; their location becomes the current
 * stream position. */
DALK_API void dalk_set_unknown_chunks(dalk_struct *ctx, dalk_info *info,
                                      const dalk_unknown_chunk *unknowns, int num);
/* Where the writer places kept chunk number chunk (DALK_MODE_* bits). */
DALK_API void dalk_set_unknown_chunk_location(dalk_struct *ctx, dalk_info *info, int chunk,
                                              int location);
/* Clear validity bits; frees nothing. */
DALK_API void dalk_set_invalid(dalk_struct *ctx, dalk_info *info, int mask);
/* Attach the caller's array of height row pointers (not copied). */
DALK_API void dalk_set_rows(dalk_struct *ctx, dalk_info *info, uint8_t **row_pointers);

/* Permit MNG features (DALK_MNG_* bits); returns the bits kept. */
DALK_API uint32_t dalk_permit_mng_features(dalk_struct *ctx, uint32_t mng_features);
/* Permit (flag bit 0) a PLTE chunk with no entries. */
DALK_API void dalk_permit_empty_plte(dalk_struct *ctx, int empty_plte_permitted);
/* Largest width and height dalk_set_IHDR accepts (default 1000000 each).
 * For untrusted files they bound the image memory of dalk_read_dalk: about
 * width x height x 8 bytes at most (16-bit RGBA), so lower them to what the
 * application will really show (say 10000 x 10000 for 800 MB), or check
 * width, height and rowbytes after dalk_read_info and read row by row.
 * Chunk data is bounded apart from them, by the two calls below. */
DALK_API void dalk_set_user_limits(dalk_struct *ctx, uint32_t user_width_max,
                                   uint32_t user_height_max);
/* The most bytes one ancillary chunk may occupy, as read or inflated (zTXt,
 * iCCP); default 8000000, 0 for no limit. A larger chunk is dropped with a
 * warning and reading goes on; inflating stops at the limit. */
DALK_API void dalk_set_chunk_malloc_max(dalk_struct *ctx, uint32_t bytes);
DALK_API uint32_t dalk_get_chunk_malloc_max(const dalk_struct *ctx);
/* The most text, sPLT and unknown chunks stored from one file; default 1000,
 * 0 for no limit. Further ones are dropped with one warning. */
DALK_API void dalk_set_chunk_cache_max(dalk_struct *ctx, uint32_t count);
DALK_API uint32_t dalk_get_chunk_cache_max(const dalk_struct *ctx);
/* Replace the compression buffer (default 8192 bytes). 0 and sizes above
 * 2^31 - 1 are ignored with a warning; data the stream still holds there
 * moves to the new buffer (a size too small for it is ignored). */
DALK_API void dalk_set_compression_buffer_size(dalk_struct *ctx, uint32_t size);

/* ------------------------------------------------------------------------
 * Processor features
 * ---------------------------------------------------------------------- */

/* Legacy MMX settings, kept so old callers still build: they change nothing.
 * The SIMD row kernels are chosen per context from the processor's features. */
DALK_API int dalk_mmx_support(void);                                    /* always -1 */
DALK_API void dalk_init_mmx_flags(dalk_struct *ctx);                    /* clear the settings */
DALK_API void dalk_set_asm_flags(dalk_struct *ctx, uint32_t asm_flags); /* no effect */
DALK_API uint32_t dalk_get_asm_flags(const dalk_struct *ctx);
/* 0xFC when flag_select has DALK_SELECT_READ, else 0. */
DALK_API uint32_t dalk_get_asm_flagmask(int flag_select);
/* As dalk_get_asm_flagmask; stores -1 through compilerID when given. */
DALK_API uint32_t dalk_get_mmx_flagmask(int flag_select, int *compilerID);
DALK_API uint8_t dalk_get_mmx_bitdepth_threshold(const dalk_struct *ctx);
DALK_API uint32_t dalk_get_mmx_rowbytes_threshold(const dalk_struct *ctx);

/* ------------------------------------------------------------------------
 * Information record: getters and context settings
 * ---------------------------------------------------------------------- */

/* Getters return 0 (or NULL) when the context or record is NULL or the data
 * is absent; chunk getters return the kind's DALK_VALID_* bit on success.
 * Pointers handed out point into the record: do not free them; they stay
 * valid until that kind of data is replaced or released. */

/* valid_bits & mask. */
DALK_API uint32_t dalk_get_valid(const dalk_struct *ctx, const dalk_info *info, uint32_t flag);
/* Header fields and the attached row pointers, as stored in the record. */
DALK_API uint32_t dalk_get_rowbytes(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint8_t **dalk_get_rows(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint32_t dalk_get_image_width(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint32_t dalk_get_image_height(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint8_t dalk_get_bit_depth(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint8_t dalk_get_color_type(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint8_t dalk_get_filter_type(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint8_t dalk_get_interlace_type(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint8_t dalk_get_compression_type(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint8_t dalk_get_channels(const dalk_struct *ctx, const dalk_info *info);
/* The 8 signature bytes as read. */
DALK_API uint8_t *dalk_get_signature(const dalk_struct *ctx, dalk_info *info);

/* pHYs in pixels per metre: 0 unless the unit is the metre (and, for the
 * first, x equals y). */
DALK_API uint32_t dalk_get_pixels_per_meter(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint32_t dalk_get_x_pixels_per_meter(const dalk_struct *ctx, const dalk_info *info);
DALK_API uint32_t dalk_get_y_pixels_per_meter(const dalk_struct *ctx, const dalk_info *info);
/* y resolution / x resolution (any unit); 0.0 when unknown. */
DALK_API float dalk_get_pixel_aspect_ratio(const dalk_struct *ctx, const dalk_info *info);
/* oFFs, 0 unless given in that unit. */
DALK_API int32_t dalk_get_x_offset_pixels(const dalk_struct *ctx, const dalk_info *info);
DALK_API int32_t dalk_get_y_offset_pixels(const dalk_struct *ctx, const dalk_info *info);
DALK_API int32_t dalk_get_x_offset_microns(const dalk_struct *ctx, const dalk_info *info);
DALK_API int32_t dalk_get_y_offset_microns(const dalk_struct *ctx, const dalk_info *info);

/* Header; the last three outputs may be NULL. Returns 1; raises an error for
 * an impossible header. */
DALK_API uint32_t dalk_get_IHDR(dalk_struct *ctx, const dalk_info *info, uint32_t *width,
                                uint32_t *height, int *bit_depth, int *color_type,
                                int *interlace_type, int *compression_type, int *filter_type);
/* Palette and its entry count (num_palette may be NULL). */
DALK_API uint32_t dalk_get_PLTE(const dalk_struct *ctx, dalk_info *info,
                                dalk_palette_entry **palette, int *num_palette);
/* File gamma, floating point or x 100000. */
DALK_API uint32_t dalk_get_gAMA(const dalk_struct *ctx, const dalk_info *info, double *file_gamma);
DALK_API uint32_t dalk_get_gAMA_fixed(const dalk_struct *ctx, const dalk_info *info,
                                      int32_t *int_file_gamma);
/* Chromaticities, floating point (single precision widened) or x 100000;
 * each output may be NULL. */
DALK_API uint32_t dalk_get_cHRM(const dalk_struct *ctx, const dalk_info *info, double *white_x,
                                double *white_y, double *red_x, double *red_y, double *green_x,
                                double *green_y, double *blue_x, double *blue_y);
DALK_API uint32_t dalk_get_cHRM_fixed(const dalk_struct *ctx, const dalk_info *info,
                                      int32_t *white_x, int32_t *white_y, int32_t *red_x,
                                      int32_t *red_y, int32_t *green_x, int32_t *green_y,
                                      int32_t *blue_x, int32_t *blue_y);
/* sRGB rendering intent. */
DALK_API uint32_t dalk_get_sRGB(const dalk_struct *ctx, const dalk_info *info, int *intent);
/* ICC profile name and bytes; compression_type may be NULL. */
DALK_API uint32_t dalk_get_iCCP(const dalk_struct *ctx, dalk_info *info, char **name,
                                int *compression_type, uint8_t **profile, uint32_t *proflen);
/* Pointers to the record's significant bits, background, histogram and
 * modification time. */
DALK_API uint32_t dalk_get_sBIT(const dalk_struct *ctx, dalk_info *info, dalk_sig_bits **sig_bit);
DALK_API uint32_t dalk_get_bKGD(const dalk_struct *ctx, dalk_info *info, dalk_color16 **background);
DALK_API uint32_t dalk_get_hIST(const dalk_struct *ctx, dalk_info *info, uint16_t **hist);
DALK_API uint32_t dalk_get_tIME(const dalk_struct *ctx, dalk_info *info,
                                dalk_time_record **mod_time);
/* Any output may be NULL: palette images answer through trans, others
 * through trans_color (trans then receives NULL); num_trans always. */
DALK_API uint32_t dalk_get_tRNS(const dalk_struct *ctx, dalk_info *info, uint8_t **trans,
                                int *num_trans, dalk_color16 **trans_color);
/* Image position and its unit (all outputs required). */
DALK_API uint32_t dalk_get_oFFs(const dalk_struct *ctx, const dalk_info *info, int32_t *offset_x,
                                int32_t *offset_y, int *unit_type);
/* Resolution and unit; each output may be NULL; 0 when none was stored. */
DALK_API uint32_t dalk_get_pHYs(const dalk_struct *ctx, const dalk_info *info, uint32_t *res_x,
                                uint32_t *res_y, int *unit_type);
/* Calibration (all outputs required); params ends with a NULL pointer. */
DALK_API uint32_t dalk_get_pCAL(const dalk_struct *ctx, dalk_info *info, char **purpose,
                                int32_t *X0, int32_t *X1, int *type, int *nparams, char **units,
                                char ***params);
/* Physical scale: unit, width and height of a pixel (all required). */
DALK_API uint32_t dalk_get_sCAL(const dalk_struct *ctx, const dalk_info *info, int *unit,
                                double *width, double *height);

/* Texts: stores the array and count (either output may be NULL); returns the
 * count. */
DALK_API int dalk_get_text(const dalk_struct *ctx, dalk_info *info, dalk_text_record **text_ptr,
                           int *num_text);
/* Suggested palettes and kept unknown chunks; return their counts. */
DALK_API int dalk_get_sPLT(const dalk_struct *ctx, dalk_info *info, dalk_splt_palette **spalettes);
DALK_API int dalk_get_unknown_chunks(const dalk_struct *ctx, dalk_info *info,
                                     dalk_unknown_chunk **entries);

/* Context settings. */
DALK_API uint32_t dalk_get_compression_buffer_size(const dalk_struct *ctx);
DALK_API uint32_t dalk_get_rgb_to_gray_status(const dalk_struct *ctx);
DALK_API void *dalk_get_user_chunk_ptr(const dalk_struct *ctx);
DALK_API uint32_t dalk_get_user_width_max(const dalk_struct *ctx);
DALK_API uint32_t dalk_get_user_height_max(const dalk_struct *ctx);

/* ------------------------------------------------------------------------
 * Exif and colour-volume metadata
 * ---------------------------------------------------------------------- */

/* Setters copy and validate like the others (an invalid value is ignored
 * with a warning); getters return the kind's DALK_VALID_* bit, 0 if absent. */

/* Exif profile (eXIf): starts with "II*\0" or "MM\0*". */
DALK_API void dalk_set_eXIf(dalk_struct *ctx, dalk_info *info, const uint8_t *data,
                            uint32_t length);
DALK_API uint32_t dalk_get_eXIf(const dalk_struct *ctx, dalk_info *info, uint8_t **data,
                                uint32_t *length);
/* Coding-independent code points (cICP): colour primaries, transfer
 * function, matrix coefficients (0 for PNG), full-range flag (0 or 1). */
DALK_API void dalk_set_cICP(dalk_struct *ctx, dalk_info *info, uint8_t primaries, uint8_t transfer,
                            uint8_t matrix, uint8_t full_range);
DALK_API uint32_t dalk_get_cICP(const dalk_struct *ctx, const dalk_info *info, uint8_t *primaries,
                                uint8_t *transfer, uint8_t *matrix, uint8_t *full_range);
/* Mastering display colour volume (mDCV); the getter points into info. */
DALK_API void dalk_set_mDCV(dalk_struct *ctx, dalk_info *info, const dalk_mdcv_record *mdcv);
DALK_API uint32_t dalk_get_mDCV(const dalk_struct *ctx, dalk_info *info, dalk_mdcv_record **mdcv);
/* Content light level (cLLI): MaxCLL and MaxFALL, units of 0.0001 cd/m2. */
DALK_API void dalk_set_cLLI(dalk_struct *ctx, dalk_info *info, uint32_t max_cll, uint32_t max_fall);
DALK_API uint32_t dalk_get_cLLI(const dalk_struct *ctx, const dalk_info *info, uint32_t *max_cll,
                                uint32_t *max_fall);

/* ------------------------------------------------------------------------
 * Animation
 * ---------------------------------------------------------------------- */

/* Frame dispose ops: leave the canvas, clear the frame's region to
 * transparent black, restore the canvas as it was before the frame. */
#define DALK_DISPOSE_OP_NONE 0
#define DALK_DISPOSE_OP_BACKGROUND 1
#define DALK_DISPOSE_OP_PREVIOUS 2
/* Frame blend ops: replace the region, or alpha-composite onto it. */
#define DALK_BLEND_OP_SOURCE 0
#define DALK_BLEND_OP_OVER 1

/* Animation control (acTL): num_frames 1 .. 2^31 - 1, num_plays 0 (forever)
 * .. 2^31 - 1. Writing it makes the stream an animation. */
DALK_API void dalk_set_acTL(dalk_struct *ctx, dalk_info *info, uint32_t num_frames,
                            uint32_t num_plays);
DALK_API uint32_t dalk_get_acTL(const dalk_struct *ctx, const dalk_info *info, uint32_t *num_frames,
                                uint32_t *num_plays);
/* Non-zero: the IDAT image is a default image, not a frame (writer: write
 * its rows before the first frame head). */
DALK_API void dalk_set_first_frame_is_hidden(dalk_struct *ctx, dalk_info *info, int hidden);
/* The frame control (fcTL) stored in info for the next frame; each output
 * may be NULL. A dispose op 2 on the first frame is reported as stored
 * (a compositor acts on it as 1). */
DALK_API uint32_t dalk_get_next_frame_fcTL(const dalk_struct *ctx, const dalk_info *info,
                                           uint32_t *width, uint32_t *height, uint32_t *x_offset,
                                           uint32_t *y_offset, uint16_t *delay_num,
                                           uint16_t *delay_den, uint8_t *dispose_op,
                                           uint8_t *blend_op);
/* Writer, after dalk_write_info: starts the next frame (fcTL, also stored in
 * info); its rows follow through dalk_write_row or dalk_write_image at the
 * frame's width and height. The region must lie inside the canvas, and a
 * first frame that is the IDAT image must cover it whole. */
DALK_API void dalk_write_frame_head(dalk_struct *ctx, dalk_info *info, uint32_t width,
                                    uint32_t height, uint32_t x_offset, uint32_t y_offset,
                                    uint16_t delay_num, uint16_t delay_den, uint8_t dispose_op,
                                    uint8_t blend_op);
/* Writer: ends the frame, whose rows must all have been written. */
DALK_API void dalk_write_frame_tail(dalk_struct *ctx, dalk_info *info);
/* Reader, after dalk_read_info of an animation (dalk_get_acTL non-zero; an
 * fcTL already available then makes the IDAT image frame 0): reads up to
 * the next frame, passing over what is left of the IDAT image or frame
 * before it, and makes its fcTL available; its rows follow through
 * dalk_read_row or dalk_read_image at the frame's width and height
 * (dalk_get_rowbytes gives its row size). A fault of the animation is an
 * error here or in the frame's rows, after the frames before it; call
 * dalk_read_end after the last frame. */
DALK_API void dalk_read_frame_head(dalk_struct *ctx, dalk_info *info);
/* Push reader: frame_info runs before each frame's rows (its fcTL is then
 * available), frame_end after them; rows outside a frame are those of an
 * IDAT image that is not a frame. A fault of the animation is an error. */
DALK_API void dalk_set_progressive_frame_fn(dalk_struct *ctx,
                                            void (*frame_info)(dalk_struct *, uint32_t frame),
                                            void (*frame_end)(dalk_struct *, uint32_t frame));

/* ------------------------------------------------------------------------
 * Reading: header, rows, end; CRC and unknown-chunk policies
 * ---------------------------------------------------------------------- */

/* CRC actions for dalk_set_crc_action (critical, ancillary). */
#define DALK_CRC_ACTION_DEFAULT 0      /* critical: error; ancillary: warn, discard */
#define DALK_CRC_ACTION_ERROR 1        /* error (ancillary only; critical as default) */
#define DALK_CRC_ACTION_WARN_DISCARD 2 /* warn and discard (ancillary only) */
#define DALK_CRC_ACTION_WARN_USE 3     /* warn and use the data */
#define DALK_CRC_ACTION_QUIET_USE 4    /* compute no CRC, use the data */
#define DALK_CRC_ACTION_NO_CHANGE 5    /* leave the current policy */

/* Keep values for dalk_set_keep_unknown_chunks and dalk_handle_as_unknown. */
#define DALK_KEEP_DEFAULT 0 /* not listed: interpreted if the type is known */
#define DALK_KEEP_NEVER 1   /* unknown path; dropped unless storing is on */
#define DALK_KEEP_IF_SAFE 2 /* unknown path */
#define DALK_KEEP_ALWAYS 3  /* unknown path; an unknown critical type is allowed */

/* Transformation mask of dalk_read_dalk and dalk_write_dalk: each bit is
 * honoured by the direction named (R read, W write); the reader warns about
 * bits it does not honour, the writer ignores them. */
#define DALK_XFORM_IDENTITY 0x0000
#define DALK_XFORM_STRIP_16 0x0001     /* R */
#define DALK_XFORM_STRIP_ALPHA 0x0002  /* R */
#define DALK_XFORM_PACKING 0x0004      /* W: depths below 8 as a byte per pixel */
#define DALK_XFORM_PACKSWAP 0x0008     /* R, W */
#define DALK_XFORM_EXPAND 0x0010       /* R: when there is something to expand */
#define DALK_XFORM_INVERT_MONO 0x0020  /* R, W */
#define DALK_XFORM_SHIFT 0x0040        /* R, W: when the record holds sBIT */
#define DALK_XFORM_BGR 0x0080          /* R, W */
#define DALK_XFORM_SWAP_ALPHA 0x0100   /* R, W */
#define DALK_XFORM_SWAP_ENDIAN 0x0200  /* R, W */
#define DALK_XFORM_INVERT_ALPHA 0x0400 /* R, W */
#define DALK_XFORM_STRIP_FILLER 0x0800 /* W: RGB, grey rows with a filler first */
#define DALK_XFORM_GRAY_TO_RGB 0x1000  /* R: grey (and grey-alpha) to RGB (RGBA) */
#define DALK_XFORM_ADD_ALPHA 0x2000    /* R: opaque alpha where the image has none */

/* Signature and every chunk up to the first IDAT, into info; once per stream
 * (the calls below before it, and reading calls on a writing context or
 * writing calls on a reading one, fail with an error naming the call). */
DALK_API void dalk_read_info(dalk_struct *ctx, dalk_info *info);
/* Prepare the rows and rewrite info to the format the rows will have after
 * the requested transformations (request those first). */
DALK_API void dalk_read_update_info(dalk_struct *ctx, dalk_info *info);
/* Prepare the rows unless already done (instead of dalk_read_update_info). */
DALK_API void dalk_start_read_image(dalk_struct *ctx);
/* Read (or pass over) one row. Either buffer may be NULL; each given buffer
 * must hold a full output row. With library de-interlacing, call height times
 * per pass: row gets the pass's pixels, display_row them spread over the
 * block they stand for. */
DALK_API void dalk_read_row(dalk_struct *ctx, uint8_t *row, uint8_t *display_row);
/* dalk_read_row num_rows times over the arrays (either may be NULL). */
DALK_API void dalk_read_rows(dalk_struct *ctx, uint8_t **rows, uint8_t **display_rows,
                             uint32_t num_rows);
/* The whole image, all passes, into height row pointers. */
DALK_API void dalk_read_image(dalk_struct *ctx, uint8_t **image);
/* Chunks after the image data up to IEND, into info (main or end record;
 * may be NULL to drop them); once, after dalk_read_info. */
DALK_API void dalk_read_end(dalk_struct *ctx, dalk_info *info);
/* The whole file in one call: transforms is a mask of DALK_XFORM_* bits;
 * rows land in info's row pointers (owned by info and allocated as their data
 * arrives, so rows not reached by a failure are NULL, unless the caller
 * installed them); params is unused. */
DALK_API void dalk_read_dalk(dalk_struct *ctx, dalk_info *info, int transforms, void *params);
/* Called after each row read with the next row number and pass (NULL: off). */
DALK_API void dalk_set_read_status_fn(dalk_struct *ctx, dalk_status_fn read_row_fn);

/* CRC policy for critical and ancillary chunks (DALK_CRC_ACTION_*). */
DALK_API void dalk_set_crc_action(dalk_struct *ctx, int crit_action, int ancil_action);
/* num_chunks == 0: keep 2 or 3 turns storing of unknown chunks on, others
 * off. Otherwise append num_chunks 5-byte entries (4-byte type, any byte) of
 * chunk_list with this keep value; the newest entry for a type wins. A
 * negative count changes nothing. */
DALK_API void dalk_set_keep_unknown_chunks(dalk_struct *ctx, int keep, const uint8_t *chunk_list,
                                           int num_chunks);
/* Keep value listed for a 4-byte chunk type, 0 if none. */
DALK_API int dalk_handle_as_unknown(dalk_struct *ctx, const uint8_t *chunk_name);
/* Handler offered each unknown chunk while storing is on; its pointer is
 * read back with dalk_get_user_chunk_ptr. */
DALK_API void dalk_set_read_user_chunk_fn(dalk_struct *ctx, void *user_chunk_ptr,
                                          dalk_user_chunk_fn read_user_chunk_fn);

/* ------------------------------------------------------------------------
 * Read transformations
 * ---------------------------------------------------------------------- */

/* Placement argument of dalk_set_filler and dalk_set_add_alpha. */
#define DALK_FILLER_LEADING 0  /* filler before the colour samples (XRGB, XG) */
#define DALK_FILLER_TRAILING 1 /* filler after them (RGBX, GX) */

/* Background gamma kinds of dalk_set_background. */
#define DALK_BG_GAMMA_UNSET 0  /* not accepted: the request is ignored */
#define DALK_BG_GAMMA_SCREEN 1 /* the colour is in the display's encoding */
#define DALK_BG_GAMMA_FILE 2   /* the colour is in the file's encoding */
#define DALK_BG_GAMMA_UNIQUE 3 /* the colour has its own gamma (bg_gamma) */

/* Actions of dalk_set_rgb_to_gray on a pixel whose red, green, blue differ. */
#define DALK_GRAY_ACTION_SILENT 1
#define DALK_GRAY_ACTION_WARN 2
#define DALK_GRAY_ACTION_ERROR 3

/* Requests for the rows' output format, made after dalk_read_info and before
 * the image starts. A request made once the rows were prepared (after
 * dalk_read_update_info, dalk_start_read_image or the first row; for a
 * writer, its first row) is ignored with the warning "Transformation request
 * after the rows were prepared, ignored", so dalk_get_rowbytes stays true.
 * The ones marked (shared) also serve a writer, where they describe how the
 * caller's rows differ from the file's. */
/* Colour samples as blue, green, red (shared). */
DALK_API void dalk_set_bgr(dalk_struct *ctx);
/* Alpha before the colour samples: ARGB, AG (shared). */
DALK_API void dalk_set_swap_alpha(dalk_struct *ctx);
/* Alpha stored as its complement, 0 meaning opaque (shared). */
DALK_API void dalk_set_invert_alpha(dalk_struct *ctx);
/* Grey samples inverted (shared). */
DALK_API void dalk_set_invert_mono(dalk_struct *ctx);
/* Palettes to RGB(A), grey below 8 bits to 8 bits, tRNS to alpha. The three
 * aliases ask for exactly the same (every expansion). */
DALK_API void dalk_set_expand(dalk_struct *ctx);
DALK_API void dalk_set_gray_1_2_4_to_8(dalk_struct *ctx);
DALK_API void dalk_set_palette_to_rgb(dalk_struct *ctx);
DALK_API void dalk_set_tRNS_to_alpha(dalk_struct *ctx);
/* Grey (and grey-alpha) rows replicated to RGB (RGBA). */
DALK_API void dalk_set_gray_to_rgb(dalk_struct *ctx);
/* 16-bit samples reduced to their high byte. */
DALK_API void dalk_set_strip_16(dalk_struct *ctx);
/* Alpha channel dropped. */
DALK_API void dalk_set_strip_alpha(dalk_struct *ctx);
/* 16-bit samples least significant byte first; only on 16-bit images
 * (shared). */
DALK_API void dalk_set_swap(dalk_struct *ctx);
/* One byte per pixel for 1, 2 and 4-bit images (shared). */
DALK_API void dalk_set_packing(dalk_struct *ctx);
/* Pixels of 1, 2 and 4-bit rows in reverse order inside each byte (shared). */
DALK_API void dalk_set_packswap(dalk_struct *ctx);
/* Samples shifted down to true_bits significant bits per channel (shared). */
DALK_API void dalk_set_shift(dalk_struct *ctx, const dalk_sig_bits *true_bits);
/* Library de-interlacing; returns the number of passes to read: 7 for an
 * interlaced image, else 1 (shared). */
DALK_API int dalk_set_interlace_handling(dalk_struct *ctx);
/* Add a filler channel (low 8 bits of filler) to grey and RGB rows of 8 and
 * 16 bits, placed by DALK_FILLER_LEADING or DALK_FILLER_TRAILING (shared). */
DALK_API void dalk_set_filler(dalk_struct *ctx, uint32_t filler, int placement);
/* dalk_set_filler, with the filler reported as an alpha channel. */
DALK_API void dalk_set_add_alpha(dalk_struct *ctx, uint32_t filler, int placement);
/* Pointer for the row callback and the bit depth and channels its rows have
 * afterwards (0: unchanged) (shared). */
DALK_API void dalk_set_user_transform_info(dalk_struct *ctx, void *user_transform_ptr,
                                           int user_transform_depth, int user_transform_channels);
/* The pointer given to dalk_set_user_transform_info (shared). */
DALK_API void *dalk_get_user_transform_ptr(const dalk_struct *ctx);
/* Callback run on every row after all other transformations. */
DALK_API void dalk_set_read_user_transform_fn(dalk_struct *ctx,
                                              dalk_user_transform_fn read_user_transform_fn);
/* Gamma correction from file_gamma to screen_gamma; requested only when it
 * changes something (or the image has alpha or a palette). */
DALK_API void dalk_set_gamma(dalk_struct *ctx, double screen_gamma, double file_gamma);
/* Composite transparent pixels over background_color; gamma_kind is one of
 * DALK_BG_GAMMA_*, expanded non-zero when the colour is given in the
 * expanded format, background_gamma the gamma of kind UNIQUE. */
DALK_API void dalk_set_background(dalk_struct *ctx, const dalk_color16 *background_color,
                                  int background_gamma_code, int need_expand,
                                  double background_gamma);
/* Colour to grey with weights red and green (x 100000; negative: the
 * defaults) and the action for non-grey pixels (DALK_GRAY_ACTION_*). */
DALK_API void dalk_set_rgb_to_gray_fixed(dalk_struct *ctx, int error_action, int32_t red,
                                         int32_t green);
DALK_API void dalk_set_rgb_to_gray(dalk_struct *ctx, int error_action, double red, double green);
/* Fill palette with a grey ramp of 2, 4, 16 or 256 entries for bit depth 1,
 * 2, 4 or 8 (any other depth, or a NULL palette: nothing). */
DALK_API void dalk_build_grayscale_palette(int bit_depth, dalk_palette_entry *palette);

/* Deliver palette indices: reduce palette (palette_size entries, rearranged
 * in place) to max_colors, by histogram counts when given, else by merging
 * the closest colours; full_lookup builds the RGB-to-index table. */
DALK_API void dalk_set_dither(dalk_struct *ctx, dalk_palette_entry *palette, int palette_size,
                              int max_colors, const uint16_t *histogram, int full_lookup);

/* ------------------------------------------------------------------------
 * Writing: the file, rows, chunks and deflate settings
 * ---------------------------------------------------------------------- */

/* Signature, IHDR and the chunks that precede PLTE (once per stream). */
DALK_API void dalk_write_info_before_PLTE(dalk_struct *ctx, dalk_info *info);
/* Everything up to the image data (includes the call above). */
DALK_API void dalk_write_info(dalk_struct *ctx, dalk_info *info);
/* One row in the caller's format; with library interlacing, every image row
 * once per pass. */
DALK_API void dalk_write_row(dalk_struct *ctx, const uint8_t *row);
/* dalk_write_row for each of num_rows rows in order. */
DALK_API void dalk_write_rows(dalk_struct *ctx, uint8_t **rows, uint32_t num_rows);
/* All rows of all passes from height row pointers. */
DALK_API void dalk_write_image(dalk_struct *ctx, uint8_t **image);
/* Chunks after the image data (info may be NULL) and IEND. */
DALK_API void dalk_write_end(dalk_struct *ctx, dalk_info *info);
/* The whole file from a record holding its rows; transforms: DALK_XFORM_*
 * bits (rows info owns that are shorter than they make the writer read are
 * refused with an error; rows the caller installed must hold that much);
 * params is unused. */
DALK_API void dalk_write_dalk(dalk_struct *ctx, dalk_info *info, int transforms, void *params);

/* Flush the compressed data automatically every nrows rows (<= 0: never). */
DALK_API void dalk_set_flush(dalk_struct *ctx, int nrows);
/* Force out all compressed image data written so far. */
DALK_API void dalk_write_flush(dalk_struct *ctx);

/* Deflate settings; they take effect when IHDR is written, so set them
 * before dalk_write_info. */
DALK_API void dalk_set_compression_level(dalk_struct *ctx, int level);
DALK_API void dalk_set_compression_mem_level(dalk_struct *ctx, int mem_level);
DALK_API void dalk_set_compression_strategy(dalk_struct *ctx, int strategy);
DALK_API void dalk_set_compression_window_bits(dalk_struct *ctx, int window_bits);
DALK_API void dalk_set_compression_method(dalk_struct *ctx, int method);

/* Called after each row written (NULL removes it). */
DALK_API void dalk_set_write_status_fn(dalk_struct *ctx, dalk_status_fn write_row_fn);
/* Caller's row transformation, run first on each row before filtering. It
 * may change the row description but not grow the row beyond the size of a
 * full caller row. */
DALK_API void dalk_set_write_user_transform_fn(dalk_struct *ctx,
                                               dalk_user_transform_fn write_user_transform_fn);

/* Write one chunk: length, type (4 bytes), data, CRC. */
DALK_API void dalk_write_chunk(dalk_struct *ctx, const uint8_t *chunk_name, const uint8_t *data,
                               uint32_t length);
/* The same in three steps: length and type; data (any number of calls);
 * CRC. The data written must add up to the length given to _start. */
DALK_API void dalk_write_chunk_start(dalk_struct *ctx, const uint8_t *chunk_name, uint32_t length);
DALK_API void dalk_write_chunk_data(dalk_struct *ctx, const uint8_t *data, uint32_t length);
DALK_API void dalk_write_chunk_end(dalk_struct *ctx);

/* ------------------------------------------------------------------------
 * Compression engine
 * ---------------------------------------------------------------------- */

/* Engines for the image data a writer compresses. ZLIB (the default) is
 * zlib with the settings above; FAST is ISA-L's deflate, several times
 * faster for somewhat larger files, its level taken from the compression
 * level, and one filter per row type unless filters were chosen. */
#define DALK_ENGINE_ZLIB 0
#define DALK_ENGINE_FAST 1
/* Set before dalk_write_info (later: a warning, no change). A build without
 * ISA-L warns and uses zlib at level 1 for FAST. */
DALK_API void dalk_set_compression_engine(dalk_struct *ctx, int engine);

/* ------------------------------------------------------------------------
 * Write filters and filter heuristics
 * ---------------------------------------------------------------------- */

/* Row filters the writer may choose from (mask bits for dalk_set_filter). */
#define DALK_FILTER_NONE 0x08
#define DALK_FILTER_SUB 0x10
#define DALK_FILTER_UP 0x20
#define DALK_FILTER_AVERAGE 0x40
#define DALK_FILTER_PAETH 0x80
#define DALK_FILTER_ALL 0xf8

/* Filter-choice methods for dalk_set_filter_heuristics. */
#define DALK_HEURISTIC_DEFAULT 0
#define DALK_HEURISTIC_UNWEIGHTED 1
#define DALK_HEURISTIC_WEIGHTED 2

/* Filters for the rows: method 0 (or 64 with the MNG feature); filters is
 * 0..4 for one filter type or a mask of DALK_FILTER_* bits. */
DALK_API void dalk_set_filter(dalk_struct *ctx, int method, int filters);
/* Filter-choice heuristics (DALK_HEURISTIC_*); weights: num_weights doubles,
 * costs: 5 doubles (None, Sub, Up, Average, Paeth); either may be NULL. */
DALK_API void dalk_set_filter_heuristics(dalk_struct *ctx, int heuristic_method, int num_weights,
                                         const double *filter_weights, const double *filter_costs);

/* ------------------------------------------------------------------------
 * Push reading (progressive)
 * ---------------------------------------------------------------------- */

/* Switch the context to push mode: rows and chunks arrive through
 * dalk_process_data and are reported through the three callbacks. The info
 * callback must call dalk_start_read_image or dalk_read_update_info. */
DALK_API void dalk_set_progressive_read_fn(dalk_struct *ctx, void *progressive_ptr,
                                           dalk_progressive_info_fn info_fn,
                                           dalk_progressive_row_fn row_fn,
                                           dalk_progressive_end_fn end_fn);
/* The pointer given to dalk_set_progressive_read_fn. */
DALK_API void *dalk_get_progressive_ptr(const dalk_struct *ctx);
/* Feed the next piece of the stream, of any size; callbacks run inside. */
DALK_API void dalk_process_data(dalk_struct *ctx, dalk_info *info, uint8_t *buffer, uint32_t size);
/* Inside the row callback: merge the current pass's row into old_row (the
 * row shown so far) with the pass's display mask; nothing when new_row is NULL. */
DALK_API void dalk_progressive_combine_row(dalk_struct *ctx, uint8_t *old_row,
                                           const uint8_t *new_row);

/* ------------------------------------------------------------------------
 * Easy interface
 * ---------------------------------------------------------------------- */
/* One call reads or writes a whole image. These calls never jump: each
 * returns DALK_OK or a negative DALK_E_* status and, when message is not
 * NULL, puts the library's own text for the failure there (NUL-terminated,
 * cut to message_size; empty on success). Warnings are dropped unless the
 * options name a warning callback. */

/* Pixel formats: samples in this order, 8-bit, or 16-bit in host byte order. */
#define DALK_FORMAT_GRAY8 1
#define DALK_FORMAT_GA8 2
#define DALK_FORMAT_RGB8 3
#define DALK_FORMAT_RGBA8 4
#define DALK_FORMAT_BGRA8 5
#define DALK_FORMAT_GRAY16 6
#define DALK_FORMAT_GA16 7
#define DALK_FORMAT_RGB16 8
#define DALK_FORMAT_RGBA16 9

/* Status codes: 0 is success, every failure is negative. */
#define DALK_OK 0
#define DALK_E_ARGUMENT (-1)  /* a null pointer, an unknown format, a zero size */
#define DALK_E_NOT_PNG (-2)   /* no PNG signature (also one damaged by text-mode transfer) */
#define DALK_E_CORRUPT (-3)   /* a CRC, chunk, header or compressed-data error */
#define DALK_E_TRUNCATED (-4) /* the data ends before the image does */
#define DALK_E_LIMIT (-5)     /* beyond a size limit (the image's dimensions, bytes or a chunk) */
#define DALK_E_NOMEM (-6)     /* an allocation failed */
#define DALK_E_IO (-7)        /* a file could not be opened, read or written */

/* An image in memory. */
typedef struct dalk_image {
    uint32_t width, height;
    uint32_t format; /* DALK_FORMAT_* */
    size_t stride;   /* bytes from one row to the next */
    uint8_t *pixels; /* height * stride bytes; owned by the image until dalk_image_free */
} dalk_image;

/* Where dropped alpha is composited (dalk_image_options.background). */
#define DALK_BACKGROUND_BLACK 0 /* black */
#define DALK_BACKGROUND_COLOR 1 /* background_color */
#define DALK_BACKGROUND_FILE 2  /* the file's bKGD, else background_color */

/* Compression level meaning no compression (dalk_image_options.level). */
#define DALK_LEVEL_NONE (-1)

/* Warning callback of the easy calls. */
typedef void (*dalk_image_warning_fn)(void *warning_ptr, const char *message);

/* Options of the easy calls. A record of zeros (or a NULL pointer) means the
 * defaults; dalk_image_options_init makes one. Fields a call does not use
 * are ignored. */
typedef struct dalk_image_options {
    /* Every block the library allocates inside a call goes through these
     * (both NULL: the C runtime). Pixels and written PNG data handed to the
     * caller come from malloc, for dalk_image_free / dalk_image_free_memory. */
    void *mem_ptr;
    dalk_malloc_fn malloc_fn;
    dalk_free_fn free_fn;
    /* Warnings (NULL: dropped). */
    dalk_image_warning_fn warning_fn;
    void *warning_ptr;

    /* Reading. Largest width and height (0: the classic limit, 1000000) and
     * pixel buffer in bytes (0: 1 GiB), refused before any pixel is read. */
    uint32_t max_width;
    uint32_t max_height;
    uint64_t max_pixel_bytes;
    size_t stride;                 /* bytes from row to row (0: packed) */
    int background;                /* DALK_BACKGROUND_*, when the format drops alpha */
    dalk_color16 background_color; /* 16-bit red, green, blue; gray for grey formats */
    double screen_gamma;           /* > 0: gamma-correct for this display (0: none) */

    /* Writing. */
    int level;                    /* zlib level 1..9, DALK_LEVEL_NONE (0: the default) */
    int filter;                   /* DALK_FILTER_* mask the writer chooses from (0: the default) */
    int interlace;                /* non-zero: Adam7 */
    int analyse;                  /* non-zero: pick a smaller colour type from the pixels */
    const dalk_text_record *text; /* text_count tEXt/zTXt records */
    int text_count;
    double gamma;    /* > 0: a gAMA chunk */
    int srgb;        /* non-zero: an sRGB chunk of srgb_intent (with gAMA and cHRM) */
    int srgb_intent; /* 0 perceptual, 1 relative, 2 saturation, 3 absolute */
    uint32_t phys_x; /* pHYs when both are non-zero */
    uint32_t phys_y;
    int phys_unit;        /* 0 unknown (aspect ratio), 1 metre */
    const char *icc_name; /* iCCP when icc_profile is not NULL */
    const uint8_t *icc_profile;
    uint32_t icc_length;

    /* Writing: DALK_ENGINE_* for the image data (0: zlib); reading ignores it. */
    int engine;
    /* Room for later options (animation); keep zero. */
    void *reserved[8];
} dalk_image_options;

/* Fill options with the defaults (all zero). */
DALK_API void dalk_image_options_init(dalk_image_options *options);

/* Decode a PNG held in memory into img, converted to format. */
DALK_API int dalk_image_read_memory(dalk_image *img, const void *data, size_t size, uint32_t format,
                                    const dalk_image_options *options, char *message,
                                    size_t message_size);
/* Decode a PNG file into img, converted to format. */
DALK_API int dalk_image_read_file(dalk_image *img, const char *path, uint32_t format,
                                  const dalk_image_options *options, char *message,
                                  size_t message_size);
/* Free the pixels and zero the record; safe on a zeroed record. */
DALK_API void dalk_image_free(dalk_image *img);
/* Encode img as a PNG file. */
DALK_API int dalk_image_write_file(const char *path, const dalk_image *img,
                                   const dalk_image_options *options, char *message,
                                   size_t message_size);
/* Encode img as PNG data in memory: *png (free with dalk_image_free_memory)
 * of *png_size bytes. */
DALK_API int dalk_image_write_memory(void **png, size_t *png_size, const dalk_image *img,
                                     const dalk_image_options *options, char *message,
                                     size_t message_size);
/* Free what dalk_image_write_memory returned (NULL: nothing). */
DALK_API void dalk_image_free_memory(void *png);
/* Text of a status code ("truncated data", ...). */
DALK_API const char *dalk_status_text(int status);

/* ------------------------------------------------------------------------
 * Easy interface: animations
 * ---------------------------------------------------------------------- */
/* An animation being read, frame by frame (opaque). */
typedef struct dalk_anim dalk_anim;

/* One composed frame. */
typedef struct dalk_frame {
    uint32_t index;                /* 0, 1, ... */
    uint16_t delay_num, delay_den; /* as stored; a denominator of 0 is reported as 100 */
    const uint8_t *pixels; /* the whole canvas after this frame, valid until the next call */
    size_t stride;
} dalk_frame;

/* Open an animated (or still) PNG held in memory, which must stay in place
 * until dalk_anim_close; format is DALK_FORMAT_RGBA8 or DALK_FORMAT_RGBA16. */
DALK_API int dalk_anim_open_memory(dalk_anim **anim, const void *data, size_t size, uint32_t format,
                                   const dalk_image_options *options, char *message,
                                   size_t message_size);
/* Canvas size. */
DALK_API uint32_t dalk_anim_width(const dalk_anim *anim);
DALK_API uint32_t dalk_anim_height(const dalk_anim *anim);
/* Frames declared; 1 for a still image (the image itself). */
DALK_API uint32_t dalk_anim_frame_count(const dalk_anim *anim);
/* Times to play (0: forever; 1 for a still image). */
DALK_API uint32_t dalk_anim_plays(const dalk_anim *anim);
/* Compose the next frame: 1 a frame, 0 the end, < 0 an error (DALK_E_*),
 * which every later call repeats. */
DALK_API int dalk_anim_next(dalk_anim *anim, dalk_frame *frame, char *message, size_t message_size);
/* Release the animation (NULL: nothing). */
DALK_API void dalk_anim_close(dalk_anim *anim);
/* Encode count whole canvases of one size and format as an animation, in
 * the format's own colour type (analyse is not used): each frame after the
 * first is stored as the smallest changed region. Delays in
 * seconds are delay_num[i] / delay_den[i] (NULL arrays: 1 and 10 for all);
 * num_plays 0 means forever. *png is freed with dalk_image_free_memory. */
DALK_API int dalk_anim_write_memory(void **png, size_t *png_size, const dalk_image *frames,
                                    const uint16_t *delay_num, const uint16_t *delay_den,
                                    uint32_t count, uint32_t num_plays,
                                    const dalk_image_options *options, char *message,
                                    size_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* DALK_H */
