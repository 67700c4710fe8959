// The shared harness feeding hand-made chunks straight to the chunk readers
// (standing in for the read driver), with helpers for chunk bodies.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "read/chunks/chunk_readers.hpp"
#include "read/read.hpp"
#include "support/harness.hpp"

namespace chunk_test {

using dalk_test::Allocator;
using dalk_test::ChunkBuilder;
using dalk_test::MemSource;
using dalk_test::Reporter;
using Bytes = std::vector<uint8_t>;

// The chunk table's entry for a type the driver hands to a reader; IEND
// (and IDAT, which has none) the tests step over like any other chunk.
inline const dalk::chunk_entry *entry_for(const uint8_t *name) {
    const dalk::chunk_entry *e = dalk::find_chunk_entry(name);
    return e != nullptr && e->read != nullptr && std::memcmp(name, "IEND", 4) != 0 ? e : nullptr;
}

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// A string literal with its embedded NULs (without the final one).
template <size_t N>
std::string lit(const char (&s)[N]) {
    return std::string(s, N - 1);
}

// Text bytes, NULs included (for keywords and separators).
inline Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes be32(uint32_t v) {
    Bytes out;
    dalk_test::put_be32(out, v);
    return out;
}

inline Bytes be16(uint16_t v) {
    Bytes out;
    dalk_test::put_be16(out, v);
    return out;
}

// The shared harness with a record for the chunks after the image data;
// its books must balance once the context is gone.
struct Session : dalk_test::Harness {
    Bytes &stream = input;

    Session() : Harness(Options{.end_info = true}) {}
    ~Session() { destroy(); }

    // Destroys the context and its record; everything allocated through it
    // must have been released by then.
    void destroy() {
        if (ctx == nullptr) return;
        Harness::destroy();
        EXPECT_EQ(alloc.live, 0) << "blocks left allocated after destruction";
    }

    // Reads every chunk of `chunks` (no signature) through its reader into
    // `target`, as the driver would: an IDAT marks the image data as seen
    // and is stepped over, other types are stepped over. True when an error
    // came back to the recovery point.
    bool read(const Bytes &chunks, dalk_info *target) {
        read_from(chunks);
        return !run([&] {
            while (src.pos < src.size) {
                const uint32_t length = dalk::read_chunk_header(ctx);
                if (const dalk::chunk_entry *e = entry_for(ctx->stream.chunk_name)) {
                    // The placement rules first, as the dispatch applies them.
                    if (dalk::chunk_placed(ctx, target, *e, length)) e->read(ctx, target, length);
                } else {
                    if (std::memcmp(ctx->stream.chunk_name, "IDAT", 4) == 0)
                        ctx->mode |= DALK_MODE_HAVE_IDAT;
                    dalk::finish_chunk(ctx, length);
                }
            }
        });
    }
    bool read(const ChunkBuilder &b) { return read(b.bytes(), info); }
    bool read(const ChunkBuilder &b, dalk_info *target) { return read(b.bytes(), target); }

    bool valid(uint32_t bits) const { return (info->valid_bits & bits) == bits; }
};

// A stream that starts with an IHDR of the given format.
inline ChunkBuilder header(uint8_t color_type, uint8_t depth = 8, uint32_t width = 4,
                           uint32_t height = 4) {
    ChunkBuilder b;
    b.ihdr(width, height, depth, color_type);
    return b;
}

// The same with a palette of `entries` grey entries (i, i, i).
inline ChunkBuilder palette_header(int entries, uint8_t depth = 8) {
    ChunkBuilder b = header(3, depth);
    Bytes plte;
    for (int i = 0; i < entries; ++i) plte.insert(plte.end(), 3, static_cast<uint8_t>(i * 10));
    b.chunk("PLTE", plte);
    return b;
}

}  // namespace chunk_test
