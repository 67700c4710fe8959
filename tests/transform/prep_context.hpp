// A reading context on the counting allocator and the capturing reporter,
// for the tests of the table builders and the row operations that read the
// context. Fields are set directly, as the header readers would.
#pragma once

#include "core/context.hpp"
#include "harness.hpp"
#include "transform/transform.hpp"

namespace xform2_test {

// The shared harness with no record; fail_from_next is its fail_in.
struct PrepContext : dalk_test::Harness {
    PrepContext() : Harness(Options{.record = false}) {}

    // The next allocation (and, with all_after, every later one) fails.
    void fail_from_next(uint64_t offset = 1, bool all_after = false) { fail_in(offset, all_after); }
};

inline void set_header(dalk_struct *ctx, uint8_t color_type, uint8_t bit_depth) {
    ctx->geom.color_type = color_type;
    ctx->geom.bit_depth = bit_depth;
}

}  // namespace xform2_test
