// Creation, the version check, teardown and the deprecated re-initialisers.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/kernels.hpp"
#include "core_fixture.hpp"

using namespace dalk_test;

namespace {

// Drives creation and teardown for readers and writers, mostly by looping over these two values. A
// counting allocator is the main witness: its live count must be back at zero after a teardown, a
// refused version or a failed allocation. The version tests also compare what reaches the caller's
// reporters with what reaches standard error. The last tests run the old initialisers, first on a
// live context with sizes that are too small, then on raw storage.
const bool directions[] = {true, false};

// Labels the direction in failure traces, since the same assertions run for both.
const char *name(bool reading) {
    return reading ? "read" : "write";
}

// The context holds the table of the best level this processor runs.
bool has_best_kernels(const dalk_struct *ctx) {
    // Starts from zero so that an entry fill_kernels leaves unset still has a known value in the
    // bytewise comparison.
    dalk::kernels best{};
    dalk::fill_kernels(&best, dalk::detect_isa());
    return std::memcmp(&ctx->kernels, &best, sizeof best) == 0;
}

TEST(Create, SetsDefaultsAndLeavesRecoveryPointUnarmed) {
    for (bool reading : directions) {
        SCOPED_TRACE(name(reading));
        Context ctx(reading);
        // Stops the test here on failure, because the checks below read through the pointer.
        ASSERT_NE(ctx.get(), nullptr);
        EXPECT_EQ(ctx->zs.compression_buffer_size, 8192u);
        EXPECT_NE(ctx->zs.compression_buffer, nullptr);
        EXPECT_EQ(ctx->limits.user_width_max, 1000000u);
        EXPECT_EQ(ctx->limits.user_height_max, 1000000u);
        EXPECT_EQ(ctx->flags & DALK_FLAG_VERSION_MISMATCH, 0u);
        EXPECT_FALSE(dalk::recovery_point_armed(ctx));
        EXPECT_TRUE(has_best_kernels(ctx.get()));
        if (reading) {
            EXPECT_NE(ctx->io.read_data_fn, nullptr);
            EXPECT_EQ(ctx->io.write_data_fn, nullptr);
            EXPECT_TRUE(ctx->zs.inflate_ready);
            // The inflate output already points at the start of the compression buffer with all
            // 8192 bytes free, so a reader can begin without further set-up.
            EXPECT_EQ(ctx->zs.zstream.next_out, ctx->zs.compression_buffer);
            EXPECT_EQ(ctx->zs.zstream.avail_out, 8192u);
            EXPECT_EQ(dalk_reset_zstream(ctx), Z_OK);
        } else {
            EXPECT_NE(ctx->io.write_data_fn, nullptr);
            EXPECT_NE(ctx->io.flush_fn, nullptr);
            EXPECT_EQ(ctx->io.read_data_fn, nullptr);
            EXPECT_FALSE(ctx->zs.zstream_ready);
            // A writer's zlib stream is not initialised by creation, as the flag above shows, so a
            // reset has nothing to work on and reports an error instead of Z_OK.
            EXPECT_EQ(dalk_reset_zstream(ctx), Z_STREAM_ERROR);
        }
    }
}

TEST(Create, CallerAllocatorSeesEveryAllocationAndRelease) {
    for (bool reading : directions) {
        SCOPED_TRACE(name(reading));
        Allocator alloc;
        Reporter rep;
        // Uses the raw calls instead of Context so that the test can see the caller's own pointer
        // being nulled and read the counts after teardown.
        dalk_struct *ctx =
            reading ? dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                                Reporter::warning, &alloc, Allocator::malloc_fn,
                                                Allocator::free_fn)
                    : dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                                 Reporter::warning, &alloc, Allocator::malloc_fn,
                                                 Allocator::free_fn);
        ASSERT_NE(ctx, nullptr);
        // The record first (through a stand-in context whose mem_ptr is ours,
        // or the allocator could not have counted it), then the compression
        // buffer on the new context.
        ASSERT_GE(alloc.sizes.size(), 2u);
        EXPECT_EQ(alloc.sizes[0], sizeof(dalk_struct));
        EXPECT_EQ(alloc.sizes[1], 8192u);
        EXPECT_EQ(dalk_get_mem_ptr(ctx), &alloc);
        dalk_info *info = dalk_create_info_struct(ctx);
        ASSERT_NE(info, nullptr);
        // The conversion result is not released by the test; whatever it is kept in has to go with
        // the context.
        dalk_time_record t{2004, 12, 3, 10, 5, 7};
        EXPECT_NE(dalk_convert_to_rfc1123(ctx, &t), nullptr);
        // The context record, its compression buffer and the information record make three; at
        // least one further block must be live, so the final zero covers more than those.
        EXPECT_GE(alloc.live, 4);
        if (reading)
            dalk_destroy_read_struct(&ctx, &info, nullptr);
        else
            dalk_destroy_write_struct(&ctx, &info);
        // Both references are passed by address, and teardown clears them so that the caller is
        // not left with dangling pointers.
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(alloc.live, 0);
        // The byte total is checked beside the block count, so sizes have to balance as well as
        // calls.
        EXPECT_EQ(alloc.bytes_live, 0u);
        EXPECT_TRUE(rep.errors.empty());
    }
}

// One version text and its outcome. The mismatch value is compared only for accepted rows, as a
// refused creation leaves no context whose flags could be read.
struct VersionCase {
    const char *text;
    bool accepted;
    bool mismatch;
    // The exact warnings in the order they must arrive; empty for accepted versions, even when
    // they differ from the running one.
    std::vector<std::string> warnings;
};

TEST(Create, VersionCheckOutcomes) {
    // The doubled blanks belong to the message and are compared exactly.
    const std::string running = "Application  is  running with dalk from libdalk-1.2.8";
    const std::string compiled = "Application was compiled with dalk from libdalk-";
    // Texts that start with 1.2 are accepted, and anything but an exact 1.2.8 among them sets the
    // mismatch flag: 1.2.5, 1.2.8beta and the bare 1.2 all do. Another major or minor number is
    // refused, and so is a text too short to show both, such as 1. An empty text still gets the
    // first warning with nothing after the dash, while a null one gets only the second.
    const VersionCase cases[] = {
        {"1.2.8", true, false, {}},
        {"1.2.5", true, true, {}},
        {"1.2.8beta", true, true, {}},
        {"1.2", true, true, {}},
        {"1.0.6", false, true, {compiled + "1.0.6", running}},
        {"2.0", false, true, {compiled + "2.0", running}},
        {"1", false, true, {compiled + "1", running}},
        {"", false, true, {compiled, running}},
        {nullptr, false, true, {running}},
        // Only the first 20 characters of the caller's text are shown.
        {"0.9.12345678901234567890", false, true, {compiled + "0.9.1234567890123456", running}},
    };
    for (bool reading : directions) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(name(reading)) + " " + (c.text ? c.text : "(null)"));
            Reporter rep;
            Allocator alloc;
            // Capturing starts before creation because a refusal is also written to standard error
            // once the caller's error function has returned.
            testing::internal::CaptureStderr();
            dalk_struct *ctx =
                reading
                    ? dalk_create_read_struct_2(c.text, &rep, Reporter::error, Reporter::warning,
                                                &alloc, Allocator::malloc_fn, Allocator::free_fn)
                    : dalk_create_write_struct_2(c.text, &rep, Reporter::error, Reporter::warning,
                                                 &alloc, Allocator::malloc_fn, Allocator::free_fn);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(rep.warnings, c.warnings);
            if (c.accepted) {
                ASSERT_NE(ctx, nullptr);
                EXPECT_EQ((ctx->flags & DALK_FLAG_VERSION_MISMATCH) != 0, c.mismatch);
                EXPECT_TRUE(rep.errors.empty());
                // An accepted version is silent on both channels, even with the mismatch flag set.
                EXPECT_EQ(err, "");
                if (reading)
                    dalk_destroy_read_struct(&ctx, nullptr, nullptr);
                else
                    dalk_destroy_write_struct(&ctx, nullptr);
            } else {
                EXPECT_EQ(ctx, nullptr);
                const char *msg = "Incompatible libdalk version in application and library";
                EXPECT_EQ(rep.errors, std::vector<std::string>{msg});
                // Only the error shows up here: the two warnings went to the caller's warning
                // function, which replaces the default report, whereas an error gets both.
                EXPECT_EQ(err, std::string("libdalk error: ") + msg + "\n");
            }
            // Holds for both outcomes: a refused creation must itself release what it had
            // allocated, as the caller gets no pointer to destroy.
            EXPECT_EQ(alloc.live, 0);
        }
    }
}

// Every allocation creation makes fails in turn: creation returns nothing,
// reports the shortage, and leaves nothing live.
TEST(Create, FailingAllocatorSweepLeaksNothing) {
    for (bool reading : directions) {
        // Has no upper bound of its own. Each round makes call n fail, and the loop ends at the
        // first n that creation does not reach. If creation made two calls, rounds 1 and 2 would
        // fail and round 3 would succeed with calls = 2 < 3.
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(name(reading)) + " failing call " + std::to_string(n));
            Allocator alloc;
            alloc.fail_at = n;
            Reporter rep;
            // The captured text is thrown away; it only keeps the default error reports out of the
            // test output.
            testing::internal::CaptureStderr();
            // Declared after the allocator and the reporter, so it is destroyed before them and
            // its release calls still find them alive.
            Context ctx(reading, &rep, &alloc);
            testing::internal::GetCapturedStderr();
            if (alloc.calls < n) {  // creation needed fewer allocations
                ASSERT_NE(ctx.get(), nullptr);
                // Success before round 3 would mean fewer than two allocations, though the record
                // and the compression buffer are both needed.
                EXPECT_GE(n, 3u);
                break;
            }
            EXPECT_EQ(ctx.get(), nullptr);
            if (n == 1) {
                EXPECT_TRUE(rep.errors.empty());  // no record, nothing to report on
            } else {
                // Exactly one report: a shortage must not set off a second error while creation
                // unwinds.
                ASSERT_EQ(rep.errors.size(), 1u);
                // Two texts are accepted because the request that failed may be the library's own
                // or one made while setting up zlib.
                EXPECT_TRUE(rep.errors[0] == "Out of Memory!" ||
                            rep.errors[0] == "zlib memory error")
                    << rep.errors[0];
            }
            // Read while ctx is still in scope but null, so the zero is the work of creation's own
            // clean-up and not of the destructor.
            EXPECT_EQ(alloc.live, 0);
        }
    }
}

// Calls the destroy functions directly and follows the caller's pointers: first with no context,
// then with two separate records, then with one record passed twice, and last for a writer. One
// allocator serves all rounds, so each must bring the live count back to zero before the next
// begins.
TEST(Destroy, NullsReleasedReferencesAndLeavesOthersAlone) {
    Allocator alloc;
    dalk_struct *ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, nullptr, nullptr, nullptr,
                                                 &alloc, Allocator::malloc_fn, Allocator::free_fn);
    ASSERT_NE(ctx, nullptr);
    dalk_info *info = dalk_create_info_struct(ctx);
    dalk_info *end = dalk_create_info_struct(ctx);
    ASSERT_TRUE(info && end);
    // Without a context the records' allocator is unknown: nothing happens.
    dalk_destroy_read_struct(nullptr, &info, &end);
    // A pointer to a null context is a different case from a null pointer, and both must leave
    // info and end untouched.
    dalk_struct *none = nullptr;
    dalk_destroy_read_struct(&none, &info, &end);
    EXPECT_TRUE(info && end);
    dalk_destroy_read_struct(&ctx, &info, &end);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(alloc.live, 0);

    // The same record as both information records is released once.
    ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, nullptr, nullptr, nullptr, &alloc,
                                    Allocator::malloc_fn, Allocator::free_fn);
    info = dalk_create_info_struct(ctx);
    // Both variables name the same block, so teardown has to notice the match before releasing,
    // yet still clear both.
    dalk_info *alias = info;
    dalk_destroy_read_struct(&ctx, &info, &alias);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(alias, nullptr);
    EXPECT_EQ(alloc.live, 0);

    ctx = dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, nullptr, nullptr, nullptr, &alloc,
                                     Allocator::malloc_fn, Allocator::free_fn);
    info = dalk_create_info_struct(ctx);
    dalk_destroy_write_struct(&ctx, &info);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(alloc.live, 0);
}

// Teardown releases what the context owns, whichever stage it reached:
// here blocks are hung on every owned field a reader or writer can fill.
TEST(Destroy, ReleasesEveryOwnedBlock) {
    for (bool reading : directions) {
        SCOPED_TRACE(name(reading));
        Allocator alloc;
        // The allocator is declared first because the context releases its blocks through it.
        Context ctx(reading, nullptr, &alloc);
        ASSERT_NE(ctx.get(), nullptr);
        // Fields creation already filled keep their own blocks.
        auto hang = [&](auto *&field, uint32_t size) {
            using T = std::remove_reference_t<decltype(field)>;
            // A field that already has a block is left alone: overwriting it would lose the only
            // pointer to that block and leave the live count above zero. New blocks come from
            // dalk_malloc so that they are counted by the same allocator that teardown uses.
            if (field == nullptr) field = static_cast<T>(dalk_malloc(ctx, size));
        };
        hang(ctx->unknown.keep_list, 5);
        // The count is set along with the list so that the context describes one entry and not an
        // empty list.
        ctx->unknown.keep_list_count = 1;
        // No row is ever processed here, so the sizes need not suit an image; each block just has
        // to exist.
        hang(ctx->rows.previous_row, 9);
        if (reading) {
            hang(ctx->rows.row_allocation, 9);
            hang(ctx->dither.rgb_to_index, 16);
            hang(ctx->dither.index_remap, 16);
            hang(ctx->gamma.gamma_8, 256);
            // The shift and the table are set to agree: 256 >> 6 = 4, the number of pointers
            // allocated next.
            ctx->gamma.gamma_16_shift = 6;
            hang(ctx->gamma.gamma_16, 4 * sizeof(uint16_t *));
            // The outer table comes back uninitialised, so all four entries are filled before
            // teardown follows them.
            for (int i = 0; i < 4; ++i)
                ctx->gamma.gamma_16[i] = static_cast<uint16_t *>(dalk_malloc(ctx, 512));
            hang(ctx->push.save_buffer, 32);
            hang(ctx->dither.popularity_order, 8);
            hang(ctx->stream.chunk_block, 8);
            hang(ctx->stream.chunk_work, 8);
        } else {
            hang(ctx->rows.row_buffer, 9);
            hang(ctx->filter.filtered_sub, 9);
            hang(ctx->filter.filtered_paeth, 9);
            hang(ctx->filter.filter_cost, 10);
        }
        // Destroys explicitly so that the count can be read while the allocator is in scope; the
        // destructor later finds a null context.
        ctx.destroy();
        EXPECT_EQ(alloc.live, 0);
    }
}

// One failing call. A ctx_size of 0 selects the old entry point that takes no sizes; any other
// value goes to the _2 form together with info_size.
struct ReinitCase {
    bool reading;
    size_t ctx_size, info_size;
    const char *error;
};

// The deprecated re-initialisers report through the default reporters
// whatever the caller installed.
TEST(Reinit, SizeChecksWarnThenFail) {
    // The same two lines are expected for all four cases, so the entry points without a version
    // argument must report the text that the others are passed. Its 16 characters fit within the
    // 20 that are shown.
    const std::string warnings =
        "libdalk warning: Application was compiled with dalk from libdalk-1.0.6 or earlier\n"
        "libdalk warning: Application  is  running with dalk from libdalk-1.2.8\n";
    // 1 << 20 is 1048576 bytes, enough to pass the context check, so the zero info size is what
    // fails. The wordings differ slightly between reading and writing and are compared exactly.
    const ReinitCase cases[] = {
        {true, 0, 0, "The dalk struct allocated by the application for reading is too small."},
        {false, 0, 0, "The dalk struct allocated by the application for writing is too small."},
        {true, 1 << 20, 0, "The info struct allocated by application for reading is too small."},
        {false, 1 << 20, 0,
         "The info struct allocated by the application for writing is too small."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        Reporter rep;
        Context ctx(c.reading, &rep);
        // Set so that the wipe is visible: if this flag survived, the error would be cut down to
        // its number instead of appearing in full.
        ctx->flags |= DALK_FLAG_STRIP_TEXT;
        testing::internal::CaptureStderr();
        // The checks end in an error that jumps out, so the call runs inside raises, which tells
        // whether that happened.
        bool failed = raises(ctx, [&] {
            if (c.ctx_size == 0 && c.reading)
                dalk_read_init(ctx);
            else if (c.ctx_size == 0)
                dalk_write_init(ctx);
            else if (c.reading)
                dalk_read_init_2(ctx, "1.0.6 or earlier", c.ctx_size, c.info_size);
            else
                dalk_write_init_2(ctx, "1.0.6 or earlier", c.ctx_size, c.info_size);
        });
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(failed);
        EXPECT_EQ(err, warnings + "libdalk error: " + c.error + "\n");
        // The caller's reporters saw nothing, although they were installed at creation.
        EXPECT_TRUE(rep.errors.empty() && rep.warnings.empty());
        EXPECT_EQ(ctx->flags, 0u);
    }
}

// Storage the caller provides (here: never initialised) is wiped but for
// its recovery point and set up afresh.
TEST(Reinit, SetsUpCallerStorage) {
    for (bool reading : directions) {
        SCOPED_TRACE(name(reading));
        // Heap storage is needed because the destroy call at the end releases the record itself as
        // well as what it owns.
        auto *ctx = static_cast<dalk_struct *>(std::malloc(sizeof(dalk_struct)));
        // Fills every field with non-zero garbage, so a pointer or flag that the initialiser fails
        // to reset shows up in the checks below. The cast lets the record be treated as raw bytes.
        std::memset(static_cast<void *>(ctx), 0xA5, sizeof *ctx);
        testing::internal::CaptureStderr();
        // The direction decides the version passed: the reader gets 1.0 to bring out the
        // deprecation warning, the writer the current version, which must stay silent.
        bool failed = raises(ctx, [&] {
            if (reading)
                dalk_read_init_2(ctx, "1.0", sizeof(dalk_struct), sizeof(dalk_info));
            else
                dalk_write_init_2(ctx, DALK_LIBDALK_VER_STRING, sizeof(dalk_struct),
                                  sizeof(dalk_info));
        });
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(failed);
        if (reading) {
            EXPECT_EQ(err,
                      "libdalk warning: Application uses deprecated dalk_read_init() and "
                      "should be recompiled.\n");
            EXPECT_TRUE(ctx->zs.inflate_ready);
            EXPECT_NE(ctx->io.read_data_fn, nullptr);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_NE(ctx->io.write_data_fn, nullptr);
        }
        // Null here and in the next check proves the wipe, since both fields held garbage; the
        // defaults are then used for reporting and memory.
        EXPECT_EQ(ctx->msg.error_fn, nullptr);
        EXPECT_EQ(ctx->mem.malloc_fn, nullptr);
        EXPECT_NE(ctx->zs.compression_buffer, nullptr);
        EXPECT_EQ(ctx->zs.compression_buffer_size, 8192u);
        EXPECT_EQ(ctx->limits.user_width_max, 1000000u);
        EXPECT_TRUE(has_best_kernels(ctx));
        if (reading)
            dalk_destroy_read_struct(&ctx, nullptr, nullptr);
        else
            dalk_destroy_write_struct(&ctx, nullptr);
        // Cleared as for a context the library allocated, so ctx must not be freed again.
        EXPECT_EQ(ctx, nullptr);
    }
}

}  // namespace
