// Allocation failures: every allocation of a read or a write fails in turn,
// for every N until the operation no longer reaches the Nth. Each run ends
// in success or at the recovery point, and destruction leaves nothing
// allocated (checked by sweep_allocations).
#include "hardening_fixture.hpp"

namespace dalk_test::hardening {
namespace {

// Every colour type, depth and interlacing, and every kind of chunk data
// that allocates (text, compressed text, iCCP-free colour chunks, sPLT,
// hIST, tRNS, unknown chunks, many IDATs).
const char *const representative[] = {
    "basn0g01", "basi0g16", "basn2c16", "basi2c08", "basn3p02", "basi3p08", "basn4a08", "basi4a16",
    "basn6a16", "basi6a08", "tbbn3p08", "tbwn0g16", "tbrn2c08", "ctzn0g04", "cten0g04", "ps1n2c16",
    "ch1n3p04", "cs5n3p08", "oi9n2c16", "exif2c08", "s01i3p01", "s09i3p02", "cm7n0g04", "ccwn3p08",
};

TEST(AllocationSweep, PullEveryImageWithoutTransformations) {
    DALK_REQUIRE_SUITE();
    for (const auto &img : suite_images()) {
        const Bytes file = suite_file(img.name);
        sweep_allocations("pull " + img.name, [&](uint64_t n) {
            ReadOptions opt;
            opt.fail_at = n;
            opt.keep_unknown = true;
            return pull_read(file, opt);
        });
        if (HasFatalFailure()) return;
    }
}

// Colour-to-grey conversion of a 16-bit image allocates hundreds of gamma
// sub-tables, so its sweep costs the square of that: one such image shows
// every table's failure path.
bool slow_sweep(const std::string &name, Chain chain) {
    return chain == chain_gray && name.ends_with("16") && name != "basn2c16";
}

TEST(AllocationSweep, PullWithEachChain) {
    DALK_REQUIRE_SUITE();
    for (const char *name : representative) {
        const Bytes file = suite_file(name);
        for (const NamedChain &chain : all_chains) {
            if (chain.apply == chain_none) continue;  // the sweep above
            if (slow_sweep(name, chain.apply)) continue;
            sweep_allocations(std::string("pull ") + name + " " + chain.name, [&](uint64_t n) {
                ReadOptions opt;
                opt.fail_at = n;
                opt.chain = chain.apply;
                return pull_read(file, opt);
            });
        }
    }
}

// Without library de-interlacing the caller reads pass rows; that path
// sizes its rows differently.
TEST(AllocationSweep, PullPassRowsOfInterlacedImages) {
    DALK_REQUIRE_SUITE();
    for (const char *name : {"basi0g01", "basi3p08", "basi6a16", "s01i3p01", "s09i3p02"}) {
        const Bytes file = suite_file(name);
        sweep_allocations(std::string("pull pass rows ") + name, [&](uint64_t n) {
            ReadOptions opt;
            opt.fail_at = n;
            opt.deinterlace = false;
            opt.chain = chain_rgba8;
            return pull_read(file, opt);
        });
    }
}

TEST(AllocationSweep, PushWithAndWithoutChains) {
    DALK_REQUIRE_SUITE();
    const struct {
        Chain chain;
        size_t piece;
        const char *what;
    } runs[] = {
        {chain_none, 0, "whole, none"},           {chain_none, 7, "7-byte pieces, none"},
        {chain_rgba8, 1, "1-byte pieces, rgba8"}, {chain_display, 64, "64-byte pieces, display"},
        {chain_bytes, 0, "whole, bytes"},         {chain_dither, 13, "13-byte pieces, dither"},
    };
    for (const char *name : representative) {
        const Bytes file = suite_file(name);
        for (const auto &r : runs) {
            sweep_allocations(std::string("push ") + name + " " + r.what, [&](uint64_t n) {
                ReadOptions opt;
                opt.fail_at = n;
                opt.chain = r.chain;
                opt.piece = r.piece;
                opt.keep_unknown = r.chain == chain_none;
                return push_read(file, opt);
            });
        }
    }
}

// Writing the representative images back with each writer variant (plain,
// interlaced with every filter and weighted choice in small IDATs, channel
// and byte order requests, packing and filler): every failure is an error
// at the recovery point or a warning, nothing leaks, and what was written
// in spite of a failure reads back to the same pixels.
TEST(AllocationSweep, WriteRepresentativeImages) {
    DALK_REQUIRE_SUITE();
    for (const char *name : representative) {
        const Bytes file = suite_file(name);
        for (int variant = 0; variant < write_variants; variant++) {
            const std::string what =
                std::string("write ") + name + " variant " + std::to_string(variant);
            const WriteOutcome base = write_copy(file, variant);
            ASSERT_TRUE(base.ok) << what << ": " << base.error;
            ReadOptions back;
            back.chain = write_variant_chain(variant);
            EXPECT_TRUE(pull_read(base.png, back).pixels == base.pixels) << what;
            for (uint64_t n = 1;; n++) {
                ASSERT_LT(n, 100000u) << what;
                const WriteOutcome o = write_copy(file, variant, n);
                EXPECT_EQ(o.live, 0) << what << ", allocation " << n << " failing";
                if (o.calls < n) {
                    EXPECT_TRUE(o.ok) << what << ": " << o.error;
                    break;
                }
                if (!o.ok) {
                    EXPECT_FALSE(o.error.empty()) << what << ", allocation " << n;
                    continue;
                }
                const Outcome r = pull_read(o.png, back);
                EXPECT_TRUE(r.ok) << what << ", allocation " << n << ": " << r.error;
                EXPECT_TRUE(r.pixels == o.pixels) << what << ", allocation " << n;
            }
        }
    }
}

}  // namespace
}  // namespace dalk_test::hardening
