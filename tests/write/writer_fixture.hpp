// A writing context on an in-memory sink with capturing reporters and a
// counting allocator, for the write driver and chunk writer tests.
#pragma once

#include <csetjmp>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "write/write.hpp"

namespace dalk_test {

struct Writer;
inline std::vector<ParsedChunk> strict_chunks(const std::vector<uint8_t> &bytes);

struct Writer {
    Reporter rep;
    MemSink sink;
    Allocator alloc;
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr;

    // fail_at: the allocation (1-based) that fails, 0 for none.
    explicit Writer(uint64_t fail_at = 0) {
        alloc.fail_at = fail_at;
        ctx = dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                         Reporter::warning, &alloc, Allocator::malloc_fn,
                                         Allocator::free_fn);
        if (ctx != nullptr) {
            info = dalk_create_info_struct(ctx);
            dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush);
        }
    }
    ~Writer() {
        if (ctx != nullptr) dalk_destroy_write_struct(&ctx, &info);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Runs f under the context's recovery point: false when it raised an
    // error. f must not own objects with destructors (an error skips them).
    template <typename F>
    bool run(F &&f) {
        if (setjmp(dalk_jmpbuf(ctx))) return false;
        f();
        return true;
    }

    // Starts an image with write_IHDR and forgets the bytes written so far.
    void begin(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace = 0) {
        EXPECT_TRUE(run(
            [&] { dalk::write_IHDR(ctx, width, height, bit_depth, color_type, 0, 0, interlace); }));
        sink.bytes.clear();
        rep.warnings.clear();
    }

    // The chunks written; every one must have a correct CRC and the lengths
    // must account for every byte.
    std::vector<ParsedChunk> chunks() const { return strict_chunks(sink.bytes); }
    std::string last_error() const { return rep.errors.empty() ? "" : rep.errors.back(); }
};

inline std::vector<ParsedChunk> strict_chunks(const std::vector<uint8_t> &bytes) {
    auto chunks = parse_chunks(bytes);
    size_t total = bytes.size() >= 8 && bytes[0] == 137 && bytes[1] == 'P' ? 8 : 0;
    for (const auto &c : chunks) {
        EXPECT_TRUE(c.crc_ok) << "bad CRC in " << c.type;
        total += 12 + c.data.size();
    }
    EXPECT_EQ(total, bytes.size()) << "chunk lengths do not match the bytes written";
    return chunks;
}

inline std::vector<uint8_t> bytes_of(const std::string &s) {
    return {s.begin(), s.end()};
}

}  // namespace dalk_test
