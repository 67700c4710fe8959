// The write driver and chunk writer tests' fixture: the shared harness on
// an in-memory sink, and strict reading of what it wrote.
#pragma once

#include <string>
#include <vector>

#include "support/harness.hpp"
#include "write/write.hpp"

namespace dalk_test {

struct Writer;
inline std::vector<ParsedChunk> strict_chunks(const std::vector<uint8_t> &bytes);

// The shared harness writing to memory; fail_at: the allocation (1-based)
// that fails, 0 for none.
struct Writer : Harness {
    explicit Writer(uint64_t fail_at = 0)
        : Harness(Options{.direction = kWrite, .fail_at = fail_at}) {}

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
