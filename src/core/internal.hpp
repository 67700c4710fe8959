// Core services every subsystem uses: allocation records, byte I/O, the
// running chunk CRC, big-endian readers and row-size arithmetic.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/context.hpp"
#include "core/kernels.hpp"

namespace dalk {

// The 8 PNG signature bytes.
inline constexpr uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Record kinds for alloc_library_record.
inline constexpr int record_context = 1;
inline constexpr int record_info = 2;

// Zero-filled context or information record from the caller's allocator (or
// malloc); nothing for another kind or on failure.
void *alloc_library_record(int kind, dalk_malloc_fn malloc_fn, void *mem_ptr);
void free_library_record(void *record, dalk_free_fn free_fn, void *mem_ptr);

// Steps of context creation shared by the read and write creators (which
// live with the state they add: read/read_context.cpp,
// write/write_context.cpp). new_context: the zero-filled record with its
// kernels, default limits and processor fields cleared; nullptr when the
// allocation fails. init_common: allocator, reporters, version check and
// the default compression buffer. init_inflate: the inflate stream, with
// the creator's texts for its failures.
dalk_struct *new_context(dalk_malloc_fn malloc_fn, void *mem_ptr);
void init_common(dalk_struct *ctx, void *error_ptr, dalk_msg_fn error_fn, dalk_msg_fn warning_fn,
                 void *mem_ptr, dalk_malloc_fn malloc_fn, dalk_free_fn free_fn,
                 const char *user_ver);
struct zlib_texts {
    const char *memory;
    const char *version;
};
void init_inflate(dalk_struct *ctx, const zlib_texts &texts);
void alloc_compression_buffer(dalk_struct *ctx);
void clear_processor_features(dalk_struct *ctx);
// The deprecated re-initialisers: true when user_ver is not exactly this
// library's version; the size checks of the caller's records (errors through
// the default reporters); the wipe of the caller's storage.
bool version_differs(const char *user_ver);
void check_caller_sizes(dalk_struct *ctx, const char *user_ver, size_t ctx_size, size_t info_size,
                        bool reading);
void reset_for_reinit(dalk_struct *ctx);

// Teardown of what core owns (the compression buffer, the zlib stream, the
// time text), then the wipe of the record that every teardown ends with:
// zeroed but for the recovery point, the reporters, error_ptr and the memory
// callbacks. The read and write teardowns release their own state first.
void teardown_core(dalk_struct *ctx);

// The recovery point as creation leaves it: all zero bytes. No setjmp
// produces that (the saved stack and program pointers are never zero), so
// an error that finds it knows the caller never armed the point and ends
// the process, instead of jumping into creation's frame, which is gone.
void disarm_recovery_point(dalk_struct *ctx);
bool recovery_point_armed(const dalk_struct *ctx);

// zlib allocation hooks; opaque is the context.
voidpf zalloc(voidpf opaque, uInt items, uInt size);
void zfree(voidpf opaque, voidpf ptr);

// Byte I/O through the context's callbacks.
void read_data(dalk_struct *ctx, uint8_t *dst, size_t count);
void write_data(dalk_struct *ctx, const uint8_t *src, size_t count);
void flush_output(dalk_struct *ctx);
// After the last byte: flushes the stdio stream of the default writer, so
// that a write that failed inside stdio is reported ("Write Error").
void finish_output(dalk_struct *ctx);

// Running CRC of the current chunk (type and data), subject to CRC policy.
void reset_chunk_crc(dalk_struct *ctx);
void accumulate_chunk_crc(dalk_struct *ctx, const uint8_t *bytes, size_t count);
// read_data followed by accumulate_chunk_crc over the same bytes.
void read_chunk_data(dalk_struct *ctx, uint8_t *dst, size_t count);

inline uint32_t read_be_uint32(const uint8_t *b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
inline int32_t read_be_int32(const uint8_t *b) {
    return static_cast<int32_t>(read_be_uint32(b));
}
inline uint16_t read_be_uint16(const uint8_t *b) {
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
// A 31-bit value (chunk lengths); above 2^31 - 1 is an error.
uint32_t read_be_uint31(dalk_struct *ctx, const uint8_t *b);

inline void write_be_uint32(uint8_t *b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}
inline void write_be_uint16(uint8_t *b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

// Unaligned native-order word access for the row loops that move whole
// pixels at a time.
inline uint16_t load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store16(uint8_t *p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
inline void store32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void store64(uint8_t *p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

// Bytes of a row of `width` pixels at `pixel_depth` bits, in 32 bits as the
// file format defines it. Callers that allocate must use checked_rowbytes.
inline uint32_t rowbytes_for(uint32_t width, uint32_t pixel_depth) {
    return pixel_depth >= 8 ? width * (pixel_depth >> 3)
                            : static_cast<uint32_t>((uint64_t{width} * pixel_depth + 7) >> 3);
}

// The same computed in 64 bits; the exact byte count whatever the width.
inline uint64_t rowbytes_for_64(uint32_t width, uint32_t pixel_depth) {
    return (uint64_t{width} * pixel_depth + 7) >> 3;
}

// True when a + b (or a * b) fits in 32 bits; sizes that do not fit are an
// allocation failure, never a wrapped number.
inline bool add_fits(uint32_t a, uint32_t b, uint32_t *out) {
    return !__builtin_add_overflow(a, b, out);
}
inline bool mul_fits(uint32_t a, uint32_t b, uint32_t *out) {
    return !__builtin_mul_overflow(a, b, out);
}

// dalk_malloc for a size computed as count * elem (+ extra); an overflow is
// reported exactly like a failed allocation ("Out of Memory!", or nothing
// when the caller asked for a null result).
void *malloc_array(dalk_struct *ctx, uint32_t count, uint32_t elem, uint32_t extra = 0);
void *malloc_array_warn(dalk_struct *ctx, uint32_t count, uint32_t elem, uint32_t extra = 0);

// Chunk-type comparison against the exported 5-byte names.
inline bool chunk_is(const uint8_t *name, const uint8_t *type) {
    return std::memcmp(name, type, 4) == 0;
}

// Fills the context's kernel table for this processor (core/kernels.hpp);
// called once at context creation.
void select_kernels(dalk_struct *ctx);

}  // namespace dalk
