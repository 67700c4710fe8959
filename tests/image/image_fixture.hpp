// Helpers of the easy-interface tests: formats, the reference pixels of the
// conformance images converted to each format, and a malloc that can fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dalk.h"
#include "support.hpp"

namespace image_test {

struct Format {
    uint32_t id;
    const char *name;
    uint32_t channels, depth;
    bool colour, alpha, bgr;
    uint32_t bytes() const { return channels * depth / 8; }
};
extern const Format formats[9];

// Samples of an image as 16-bit values, row by row, without padding.
std::vector<uint16_t> samples_of(const dalk_image &img);

// The expected samples of a conformance image in a format, from its RGBA16
// reference: 16 to 8 bits by the high byte, dropped alpha composited over
// bg (16-bit samples, grey in [0]) at the target depth, colour to grey by
// the library's conversion (read through the classic interface) where the
// file has colour.
std::vector<uint16_t> expected_samples(const dalk_test::SuiteImage &im, const Format &f,
                                       const uint16_t bg[3] = nullptr);

// malloc and realloc of the objects linked into the test program (the
// library's default allocator and the easy calls' caller blocks): with
// fail_at = N, the Nth call from now fails. Counts calls while armed.
struct MallocFailure {
    static void arm(uint64_t fail_at);
    static void disarm();
    static uint64_t calls();
    static size_t largest();  // largest size asked for while armed
};

std::string temp_path(const std::string &name);

}  // namespace image_test
