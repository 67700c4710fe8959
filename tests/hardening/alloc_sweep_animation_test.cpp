// Allocation failures while reading animations: every allocation of a read
// that walks the frames fails in turn, in pull and push mode; each run ends
// in success or an error with nothing left allocated.
#include "anim_expect.hpp"
#include "hardening_fixture.hpp"

namespace dalk_test::hardening {
namespace {

// Default image and frames of other sizes; the IDAT image as frame 0;
// palette, grey and 16-bit frames; a broken animation.
const char *const animations[] = {"dispose_op_none_region",
                                  "dispose_op_previous",
                                  "mode_palette",
                                  "mode_grayscale",
                                  "mode_16bit",
                                  "split_fdat",
                                  "sequence_gap"};

Outcome outcome(const AnimRead &r, const Allocator &alloc) {
    Outcome o;
    o.ok = !r.failed;
    o.error = r.error;
    o.warnings = r.warnings;
    for (const std::vector<uint8_t> &f : r.pixels)
        o.pixels.insert(o.pixels.end(), f.begin(), f.end());
    o.live = alloc.live;
    o.calls = alloc.calls;
    return o;
}

}  // namespace

TEST(AllocationSweep, AnimationsPullAndPush) {
    DALK_REQUIRE_APNG();
    for (const char *name : animations) {
        const Bytes file = apng_file(name);
        for (const bool push : {false, true}) {
            sweep_allocations(std::string(push ? "push " : "pull ") + name, [&](uint64_t n) {
                Allocator alloc;
                alloc.fail_at = n;
                AnimOptions opt;
                opt.malloc_fn = Allocator::malloc_fn;
                opt.free_fn = Allocator::free_fn;
                opt.mem_ptr = &alloc;
                const AnimRead r =
                    push ? read_anim_push(file, {61}, opt) : read_anim_pull(file, opt);
                return outcome(r, alloc);
            });
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace dalk_test::hardening
