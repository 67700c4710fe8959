// Damaged copies of the conformance images: cut at every length, and with
// every single bit flipped. None may crash, hang, touch memory outside its
// buffers or leak; a cut file never reads as complete.
#include "hardening_fixture.hpp"

namespace dalk_test::hardening {
namespace {

// Pull mode (push mode has the same sweep in its own tests): every prefix
// of every image fails with an error and leaves nothing allocated.
TEST(Damaged, EveryImageTruncatedAtEveryLength) {
    DALK_REQUIRE_SUITE();
    for (const auto &img : suite_images()) {
        const Bytes file = suite_file(img.name);
        ASSERT_FALSE(file.empty()) << img.name;
        for (size_t len = 0; len < file.size(); len++) {
            ReadOptions opt;
            opt.keep_unknown = true;
            const Outcome o = pull_read(Bytes(file.begin(), file.begin() + len), opt);
            ASSERT_FALSE(o.ok) << img.name << " cut at " << len;
            ASSERT_FALSE(o.error.empty()) << img.name << " cut at " << len;
            ASSERT_EQ(o.live, 0) << img.name << " cut at " << len;
        }
    }
}

// Small images covering palettes, grey, alpha, interlacing, filters and a
// compressed text.
const char *const flip_images[] = {"basn0g02", "basn3p01", "s03i3p01", "basn4a08",
                                   "basn2c08", "basi0g02", "ctzn0g04", "tbbn3p08"};

// Every bit of every byte flipped in turn, read with the CRC checked (most
// flips end as CRC errors) and with no CRC at all (the flipped bytes reach
// the chunk readers, inflate and the row code), in pull and push mode with
// a transformation chain. With CRCs off, push mode never accepts a file that
// pull mode refuses, and when both read it they deliver the same pixels.
// (Push mode may refuse more: damage after the last row is a warning in
// pull mode's drain but an error in push mode.)
TEST(Damaged, EveryBitFlippedInSmallImages) {
    DALK_REQUIRE_SUITE();
    for (const char *name : flip_images) {
        const Bytes file = suite_file(name);
        ASSERT_FALSE(file.empty()) << name;
        for (size_t pos = 0; pos < file.size(); pos++) {
            for (int bit = 0; bit < 8; bit++) {
                Bytes damaged = file;
                damaged[pos] ^= uint8_t(1u << bit);
                const std::string what = std::string(name) + " byte " + std::to_string(pos) +
                                         " bit " + std::to_string(bit);
                ReadOptions checked;
                checked.chain = all_chains[(pos + bit) % 6].apply;
                EXPECT_EQ(pull_read(damaged, checked).live, 0) << what;
                ReadOptions unchecked = checked;
                unchecked.crc_off = true;
                unchecked.keep_unknown = true;
                const Outcome pull = pull_read(damaged, unchecked);
                EXPECT_EQ(pull.live, 0) << what;
                unchecked.piece = 1 + (pos * 8 + bit) % 13;
                const Outcome push = push_read(damaged, unchecked);
                EXPECT_EQ(push.live, 0) << what;
                EXPECT_TRUE(pull.ok || !push.ok)
                    << what << "\n  pull: " << describe(pull) << "\n  push: " << describe(push);
                if (push.ok && pull.ok) {
                    EXPECT_TRUE(push.pixels == pull.pixels) << what;
                }
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace dalk_test::hardening
