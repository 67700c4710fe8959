// Minimal fixtures for faults the fuzzers and the sweeps found, one test
// each, named after what must hold.
#include "hardening_fixture.hpp"

namespace dalk_test::hardening {
namespace {

// Image data whose zlib stream ends after the first of two rows. Pull mode
// refuses it ("Not enough image data"); push mode must not report the
// image as complete either.
TEST(Regression, PushRefusesImageDataEndingBeforeTheLastRow) {
    ChunkBuilder b;
    b.signature().ihdr(1, 2, 8, 0).idat_rows({0, 7}).iend();
    const Outcome pull = pull_read(b.bytes());
    EXPECT_FALSE(pull.ok);
    EXPECT_EQ(pull.error, "Not enough image data");
    for (size_t piece : {size_t(0), size_t(1)}) {
        ReadOptions opt;
        opt.piece = piece;
        const Outcome push = push_read(b.bytes(), opt);
        EXPECT_FALSE(push.ok) << "pieces of " << piece << ": " << describe(push);
        EXPECT_EQ(push.live, 0);
    }
}

}  // namespace
}  // namespace dalk_test::hardening
