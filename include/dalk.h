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
#define DALK_TEXT_NONE_WRITTEN (-3) /* tEXt, already written */
#define DALK_TEXT_ZTXT_WRITTEN (-2) /* zTXt, already written */
#define DALK_TEXT_NONE (-1)         /* tEXt */
#define DALK_TEXT_ZTXT 0            /* zTXt */

/* One text chunk. For records stored by the library key and text share one
 * block (key, NUL, text, NUL), so releasing key releases both. */
typedef struct dalk_text_record {
    int compression;
    char *key;
    char *text;
    uint32_t text_length;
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
    uint32_t rowbytes; /* 0 when the width is too large for a row size */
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

/* Ownership bits of dalk_info.owned_mask. */
#define DALK_OWN_HIST 0x0008u
#define DALK_OWN_ICCP 0x0010u
#define DALK_OWN_SPLT 0x0020u
#define DALK_OWN_ROWS 0x0040u
#define DALK_OWN_PCAL 0x0080u
#define DALK_OWN_SCAL 0x0100u
#define DALK_OWN_UNKNOWN 0x0200u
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
typedef void (*dalk_user_transform_fn)(dalk_struct *ctx, dalk_row_info *row_info,
                                       uint8_t *row);
/* Unknown chunk handler: > 0 means the caller took the chunk. */
typedef int (*dalk_user_chunk_fn)(dalk_struct *ctx, dalk_unknown_chunk *chunk);
/* Push reader: header available / end of stream. */
typedef void (*dalk_progressive_info_fn)(dalk_struct *ctx, dalk_info *info);
typedef void (*dalk_progressive_end_fn)(dalk_struct *ctx, dalk_info *info);
/* Push reader: one row (NULL when a pass carries nothing new for it). */
typedef void (*dalk_progressive_row_fn)(dalk_struct *ctx, uint8_t *row,
                                        uint32_t row_number, int pass);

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

/* Adam7 geometry, indexed by pass 0..6. */
DALK_API extern const int32_t dalk_pass_start[7];   /* first column */
DALK_API extern const int32_t dalk_pass_inc[7];     /* column step */
DALK_API extern const int32_t dalk_pass_ystart[7];  /* first row */
DALK_API extern const int32_t dalk_pass_yinc[7];    /* row step */
DALK_API extern const int32_t dalk_pass_mask[7];    /* columns carried per 8 */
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

/* ======================================================================== *
 * Sections below are filled by the subsystem that owns them.               *
 * ======================================================================== */

/* ---- BEGIN info setters (3.2) ---- */
/* ---- END info setters ---- */

/* ---- BEGIN info getters (3.3) ---- */
/* ---- END info getters ---- */

/* ---- BEGIN reading (2.x) ---- */
/* ---- END reading ---- */

/* ---- BEGIN read transformations (4.x) ---- */
/* ---- END read transformations ---- */

/* ---- BEGIN writing (5.x) ---- */
/* ---- END writing ---- */

/* ---- BEGIN write rows and transformations (5.3, 5.4) ---- */
/* Filter-choice heuristics (DALK_HEURISTIC_*); weights: num_weights doubles,
 * costs: 5 doubles (None, Sub, Up, Average, Paeth); either may be NULL. */
DALK_API void dalk_set_filter_heuristics(dalk_struct *ctx, int heuristic_method, int num_weights,
                                         const double *filter_weights, const double *filter_costs);
/* ---- END write rows and transformations ---- */

/* ---- BEGIN push reading (6.1) ---- */
/* ---- END push reading ---- */

#ifdef __cplusplus
}
#endif

#endif /* DALK_H */
