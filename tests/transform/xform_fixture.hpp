// Helpers for the tests of the requests, the output format, the row
// pipeline and its pixel-format operations: rows in "sample space" (one
// number per sample) packed and unpacked independently of the library, a
// whole-image decoder over the public calls that reports the announced
// format next to the delivered rows, and a model of what the pixel-format
// requests do, computed on samples.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "support.hpp"

namespace xform_test {

// ---- rows in sample space ------------------------------------------------------

// `count` samples of `depth` bits from packed row bytes: below 8 bits the
// first sample is in the most significant bits (the least significant with
// pack_swap), 16-bit samples are big-endian.
std::vector<uint32_t> unpack(const uint8_t *bytes, uint32_t count, uint32_t depth,
                             bool pack_swap = false);
std::vector<uint8_t> pack(const std::vector<uint32_t> &samples, uint32_t depth,
                          bool pack_swap = false);

// Random samples of `depth` bits (deterministic for a seed).
std::vector<uint32_t> random_samples(std::mt19937 &rng, uint32_t count, uint32_t depth);

using dalk_test::channels_of;

// ---- pixel-format requests and their model ---------------------------------------

// A set of requests for the pixel-format transformations (gamma, background,
// grey conversion and dithering have their own tests).
struct Requests {
    std::string name;
    bool expand = false, strip_16 = false, strip_alpha = false, packing = false, pack_swap = false,
         bgr = false, swap_16 = false, swap_alpha = false, invert_alpha = false,
         invert_mono = false, gray_to_rgb = false;
    // 0: no shift; 1: shift to the file's sBIT (when it has one); 2: to
    // shift_bits.
    int shift = 0;
    dalk_sig_bits shift_bits{};
    int filler = 0;  // 0 none, 1 filler, 2 add_alpha
    uint32_t filler_value = 0;
    int filler_place = DALK_FILLER_TRAILING;
};
// Makes the requests on a reader context (after dalk_read_info).
void make_requests(dalk_struct *ctx, const Requests &r, const dalk_sig_bits *file_sbit);

// What the file holds, as the model needs it.
struct FileFormat {
    uint32_t width = 0, height = 0;
    uint32_t color_type = 0, bit_depth = 0, interlace = 0;
    std::vector<dalk_palette_entry> palette;  // palette_count entries
    std::vector<uint8_t> trns_alpha;          // trans_count entries (palette)
    uint32_t trans_count = 0;
    dalk_color16 trns_color{};
    bool has_sbit = false;
    dalk_sig_bits sbit{};
};

// A row format in sample space.
struct Format {
    uint32_t color_type = 0;  // as announced (with ADD_ALPHA's alpha bit)
    uint32_t bit_depth = 0;
    uint32_t channels = 0;
    bool pack_swapped = false;  // sub-byte samples in reversed order
};

// The model: the row `samples` (width pixels in the file's format) after the
// requests; returns the samples and fills *out with their format.
std::vector<uint32_t> model_row(const FileFormat &file, const std::vector<uint32_t> &samples,
                                const Requests &r, Format *out);

// ---- whole images through the public calls ----------------------------------------

struct Decoded {
    bool ok = false;
    std::vector<std::string> errors, warnings;
    FileFormat file;
    // Announced by dalk_read_update_info.
    uint32_t color_type = 0, bit_depth = 0, channels = 0, pixel_depth = 0, rowbytes = 0;
    dalk_row_info last_row{};   // the row description after the last row
    bool guard_intact = true;   // nothing written past any row's announced size
    std::vector<uint8_t> rows;  // height rows of rowbytes bytes
    const uint8_t *row(uint32_t y) const { return rows.data() + size_t{y} * rowbytes; }
};

// Decodes png: dalk_read_info, then requests(ctx) (may be empty), library
// de-interlacing, dalk_read_update_info, every row, dalk_read_end.
Decoded decode(const std::vector<uint8_t> &png,
               const std::function<void(dalk_struct *, const FileFormat &)> &requests);

}  // namespace xform_test
