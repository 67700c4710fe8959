// Decoding and encoding harnesses for the hardening tests: one call reads a
// byte stream in pull or push mode (with a transformation chain, policies,
// limits and a failing allocator as asked) or writes an image, and reports
// how it ended and what it left allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support.hpp"

namespace dalk_test::hardening {

using Bytes = std::vector<uint8_t>;

// A transformation chain, requested after the header is known.
using Chain = void (*)(dalk_struct *ctx, dalk_info *info);

void chain_none(dalk_struct *ctx, dalk_info *info);
// 8-bit RGBA: expand, strip 16, grey to RGB, opaque filler.
void chain_rgba8(dalk_struct *ctx, dalk_info *info);
// Display path: expand, gamma, background (the file's or a fixed one).
void chain_display(dalk_struct *ctx, dalk_info *info);
// Grey path: colour to grey, strip alpha, invert, pack, shift.
void chain_gray(dalk_struct *ctx, dalk_info *info);
// Byte and channel order: BGR, swaps, inverted alpha, packing, user callback
// widening the row to 16-bit RGBA.
void chain_bytes(dalk_struct *ctx, dalk_info *info);
// Colour rows reduced to an 8-colour palette.
void chain_dither(dalk_struct *ctx, dalk_info *info);

struct NamedChain {
    const char *name;
    Chain apply;
};
// Every chain above, for loops.
extern const NamedChain all_chains[6];

struct ReadOptions {
    Chain chain = chain_none;
    bool deinterlace = true;
    bool crc_off = false;                    // no CRC computed for any chunk
    bool keep_unknown = false;               // store unknown chunks (keep 3)
    bool no_chunk_limits = false;            // chunk size and count limits off (0)
    int64_t chunk_malloc_max = -1;           // set when not negative
    int64_t chunk_cache_max = -1;            // set when not negative
    uint32_t width_max = 0, height_max = 0;  // dalk_set_user_limits when non-zero
    size_t piece = 0;                // push mode: bytes per dalk_process_data (0: all at once)
    uint64_t fail_at = 0;            // fail this allocation (1-based)
    uint64_t max_image = 32u << 20;  // keep pixels only for images up to this many bytes
};

struct Outcome {
    bool ok = false;        // read to the end (IEND) without an error
    bool got_info = false;  // the header was read and the rows prepared
    std::string error;      // the last error, when !ok
    std::vector<std::string> warnings;
    uint32_t width = 0, height = 0, rowbytes = 0;
    int color_type = -1, bit_depth = -1;
    Bytes pixels;  // height * rowbytes when kept
    int unknown_count = 0, text_count = 0;
    // From the allocator, after destruction.
    int64_t live = 0;
    uint64_t calls = 0, peak_bytes = 0;
};

// A zlib stream of `prefix` followed by `count` bytes of `fill`, made in
// pieces (count may be far larger than memory would like).
Bytes compressed_run(const Bytes &prefix, uint8_t fill, size_t count);

Outcome pull_read(const Bytes &file, const ReadOptions &opt = {});
Outcome push_read(const Bytes &file, const ReadOptions &opt = {});

// Describes an outcome in one line, for failure messages.
std::string describe(const Outcome &o);

// Writing: the image and chunk data of a pull read, written back with
// settings chosen by `variant` (filters, interlacing, transformations).
struct WriteOutcome {
    bool ok = false;
    std::string error;
    Bytes pixels;  // the rows given to the writer (the first read's)
    Bytes png;
    int64_t live = 0;
    uint64_t calls = 0;
};
// Reads `file` (no transformations) and writes it; fail_at applies to the
// writer's allocator only.
WriteOutcome write_copy(const Bytes &file, int variant, uint64_t fail_at = 0);
inline constexpr int write_variants = 4;
// The read chain whose rows a variant writes; reading its output with the
// same chain gives the same rows back.
Chain write_variant_chain(int variant);

// Fails allocation 1, 2, ... of `run` until a run no longer reaches the
// failing allocation. Every run must end in success or an error (the
// harness returns from the recovery point) with nothing left allocated; a
// run that succeeds in spite of a failed allocation must have warned, as
// only allocations the library can do without may fail softly, and must
// deliver the pixels of the run without failures. Returns the number of
// runs.
template <typename Run>
uint64_t sweep_allocations(const std::string &what, Run run) {
    const Outcome base = run(0);
    EXPECT_EQ(base.live, 0) << what;
    uint64_t n = 1;
    for (;; n++) {
        if (n > 100000) {
            ADD_FAILURE() << what << ": no end to the allocations";
            break;
        }
        const Outcome o = run(n);
        EXPECT_EQ(o.live, 0) << what << ", allocation " << n << " failing";
        if (o.calls < n) {
            EXPECT_EQ(o.ok, base.ok) << what << ", " << describe(o);
            break;
        }
        if (o.ok) {
            EXPECT_GT(o.warnings.size(), 0u) << what << ", allocation " << n << " failed silently";
            EXPECT_TRUE(o.pixels == base.pixels)
                << what << ", allocation " << n << " failing changed the pixels";
        } else {
            EXPECT_FALSE(o.error.empty()) << what << ", allocation " << n;
        }
        if (::testing::Test::HasFatalFailure()) break;
    }
    return n;
}

}  // namespace dalk_test::hardening
