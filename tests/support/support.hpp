// Shared test helpers: capturing reporters, a counting allocator that can
// fail at the Nth call, in-memory byte sources and sinks, a PNG chunk
// builder for hand-made fixtures, and access to the conformance images.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dalk.h"

namespace dalk_test {

// ---- reporters -------------------------------------------------------------
// Install with dalk_set_error_fn(ctx, &rep, Reporter::error, Reporter::warning)
// or pass to the creators. Every message is recorded in order; the default
// error handler then jumps to the recovery point as usual.
struct Reporter {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    static void error(dalk_struct *ctx, const char *msg);
    static void warning(dalk_struct *ctx, const char *msg);
    bool has_warning(const std::string &text) const;
};

// Runs f() with the context's recovery point armed here; true when an error
// came back to it. f must not hold objects with destructors across the
// failing call (the jump skips them). The previous recovery point is put
// back afterwards, so that calls nest and no later error jumps into a frame
// that has returned.
template <typename F>
bool raises(dalk_struct *ctx, F &&f) {
    jmp_buf saved;
    std::memcpy(saved, dalk_jmpbuf(ctx), sizeof saved);
    volatile bool raised = true;
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        f();
        raised = false;
    }
    std::memcpy(dalk_jmpbuf(ctx), saved, sizeof saved);
    return raised;
}

// ---- allocator -------------------------------------------------------------
// Pass as mem_ptr with Allocator::malloc_fn / Allocator::free_fn. Counts every
// call and the blocks still live; with fail_at = N the Nth allocation (1-based)
// and, if fail_all_after, every later one returns NULL.
struct Allocator {
    uint64_t calls = 0;
    int64_t live = 0;
    uint64_t bytes_live = 0;
    uint64_t peak_bytes = 0;
    uint64_t fail_at = 0;
    bool fail_all_after = false;
    std::vector<uint32_t> sizes;  // size of every successful allocation
    static void *malloc_fn(dalk_struct *ctx, uint32_t size);
    static void free_fn(dalk_struct *ctx, void *ptr);
};

// ---- in-memory I/O ---------------------------------------------------------
// dalk_set_read_fn(ctx, &src, MemSource::read); a short read raises
// "Read Error" like the stdio default.
struct MemSource {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    MemSource() = default;
    explicit MemSource(const std::vector<uint8_t> &bytes)
        : data(bytes.data()), size(bytes.size()) {}
    static void read(dalk_struct *ctx, uint8_t *dst, size_t count);
};

// dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush).
struct MemSink {
    std::vector<uint8_t> bytes;
    int flushes = 0;
    static void write(dalk_struct *ctx, uint8_t *src, size_t count);
    static void flush(dalk_struct *ctx);
};

// ---- fixtures ----------------------------------------------------------------
// Builds a PNG byte stream chunk by chunk with correct lengths and CRCs unless
// told otherwise.
class ChunkBuilder {
  public:
    ChunkBuilder &signature();
    ChunkBuilder &chunk(const char *type, const std::vector<uint8_t> &data);
    ChunkBuilder &chunk_bad_crc(const char *type, const std::vector<uint8_t> &data);
    // Raw bytes, for malformed streams.
    ChunkBuilder &raw(const std::vector<uint8_t> &bytes);
    ChunkBuilder &ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                       uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0);
    // IDAT chunk(s) with the zlib stream of the given filtered rows (each row
    // starts with its filter-type byte); split into chunks of at most
    // max_chunk bytes.
    ChunkBuilder &idat_rows(const std::vector<uint8_t> &filtered, size_t max_chunk = 0x7fffffff);
    ChunkBuilder &iend();
    const std::vector<uint8_t> &bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Byte helpers for chunk bodies.
void put_be32(std::vector<uint8_t> &out, uint32_t v);
void put_be16(std::vector<uint8_t> &out, uint16_t v);
void put_str(std::vector<uint8_t> &out, const std::string &s, bool nul = false);
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t> &data, int level = 6);

// The whole zlib stream inflated; fails the current test unless the stream is
// complete and nothing follows it.
std::vector<uint8_t> zlib_decompress(const std::vector<uint8_t> &data);

// ---- reading back written streams ----------------------------------------------
struct ParsedChunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crc_ok = false;
};
// The chunks of a PNG byte stream (after the signature when it starts with
// one); stops at the first truncated chunk.
std::vector<ParsedChunk> parse_chunks(const std::vector<uint8_t> &png);
// The IDAT data of a stream concatenated and inflated: the filtered rows.
// Fails the current test on a zlib error.
std::vector<uint8_t> inflate_idat(const std::vector<uint8_t> &png);

// Samples per pixel of a PNG colour type (1 for palette and unknown types).
inline uint32_t channels_of(uint32_t color_type) {
    const uint32_t c = (color_type & 2) && color_type != 3 ? 3 : 1;
    return c + ((color_type & 4) ? 1 : 0);
}

// ---- conformance images --------------------------------------------------------
struct SuiteImage {
    std::string name;  // without .png
    uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    bool has_reference = false;
};

// Directory of the conformance images (DALK_TEST_DATA), and whether it exists.
const std::string &suite_dir();
bool suite_available();
// Every image listed in the manifest.
const std::vector<SuiteImage> &suite_images();
// The valid images (those with reference pixels).
std::vector<SuiteImage> suite_valid_images();
std::vector<uint8_t> read_file(const std::string &path);
std::vector<uint8_t> suite_file(const std::string &name);
// Reference pixels: width*height RGBA, 16 bits big-endian per sample.
std::vector<uint8_t> suite_reference(const std::string &name);

// Skips the current test with a clear message when the suite is absent.
#define DALK_REQUIRE_SUITE()                                                                   \
    do {                                                                                       \
        if (!::dalk_test::suite_available())                                                   \
            GTEST_SKIP() << "PNG conformance images not found at " << ::dalk_test::suite_dir() \
                         << " (set -DDALK_TEST_DATA=...)";                                     \
    } while (0)

}  // namespace dalk_test
