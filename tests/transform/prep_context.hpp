// A reading context on the counting allocator and the capturing reporter,
// for the tests of the table builders and the row operations that read the
// context. Fields are set directly, as the header readers would.
#pragma once

#include <csetjmp>

#include "core/context.hpp"
#include "support.hpp"
#include "transform/transform.hpp"

namespace xform2_test {

struct PrepContext {
    dalk_test::Reporter rep;
    dalk_test::Allocator alloc;
    dalk_struct *ctx = nullptr;

    PrepContext() {
        ctx = dalk_create_read_struct_2(
            DALK_LIBDALK_VER_STRING, &rep, dalk_test::Reporter::error, dalk_test::Reporter::warning,
            &alloc, dalk_test::Allocator::malloc_fn, dalk_test::Allocator::free_fn);
    }
    ~PrepContext() { destroy(); }
    void destroy() {
        if (ctx) dalk_destroy_read_struct(&ctx, nullptr, nullptr);
    }
    PrepContext(const PrepContext &) = delete;
    PrepContext &operator=(const PrepContext &) = delete;

    // Runs f under the recovery point; false when it raised an error. f must
    // keep no object with a destructor alive across library calls.
    template <class F>
    bool run(F &&f) {
        if (setjmp(dalk_jmpbuf(ctx)) != 0) return false;
        f();
        return true;
    }

    // The next allocation (and, with all_after, every later one) fails.
    void fail_from_next(uint64_t offset = 1, bool all_after = false) {
        alloc.fail_at = alloc.calls + offset;
        alloc.fail_all_after = all_after;
    }
};

inline void set_header(dalk_struct *ctx, uint8_t color_type, uint8_t bit_depth) {
    ctx->geom.color_type = color_type;
    ctx->geom.bit_depth = bit_depth;
}

}  // namespace xform2_test
