// Writing under memory shortage and with a failing write callback: every
// failure ends at the recovery point (or is reported as a warning where the
// writer can do without the memory), and nothing is left after destruction.
#include "writer_fixture.hpp"

using namespace dalk_test;

namespace {

// An incompressible text longer than the compression buffer, so that the
// text compressor has to keep blocks.
std::string noisy_text(size_t n) {
    std::string text;
    uint32_t x = 99;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        text.push_back(char('!' + (x >> 16) % 90));
    }
    return text;
}

struct RichImage {
    static constexpr uint32_t width = 9, height = 9;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t *> pointers;
    std::string big = noisy_text(20000);
    RichImage() : rows(height, std::vector<uint8_t>(width * 3)) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t i = 0; i < width * 3; ++i) rows[y][i] = uint8_t(i * 7 + y * 13);
        for (auto &r : rows) pointers.push_back(r.data());
    }
};

// Every chunk kind with data to allocate, an interlaced image with all
// filters, written by the driver.
void write_rich(Writer &w, RichImage &img) {
    const uint8_t profile[5] = {1, 2, 3, 4, 5};
    char k1[] = "Title", t1[] = "small", k2[] = "Comment";
    dalk_text_record texts[2] = {
        {DALK_TEXT_NONE, k1, t1, 5, 0, nullptr, nullptr},
        {DALK_TEXT_ZTXT, k2, img.big.data(), uint32_t(img.big.size()), 0, nullptr, nullptr}};
    const char *params[] = {"1", "2"};
    dalk_splt_entry entries[1] = {{1, 2, 3, 4, 5}};
    char splt_name[] = "pal";
    dalk_splt_palette splt{splt_name, 16, entries, 1};
    dalk_set_IHDR(w.ctx, w.info, img.width, img.height, 8, 2, 1, 0, 0);
    dalk_set_iCCP(w.ctx, w.info, "icc", 0, profile, 5);
    dalk_set_pCAL(w.ctx, w.info, "cal", 0, 1, 0, 2, "u", params);
    dalk_set_sPLT(w.ctx, w.info, &splt, 1);
    dalk_set_text(w.ctx, w.info, texts, 2);
    dalk_write_info(w.ctx, w.info);
    dalk_write_image(w.ctx, img.pointers.data());
    dalk_write_end(w.ctx, w.info);
}

}  // namespace

TEST(WriteAllocation, EveryFailingAllocationIsReportedAndReleased) {
    RichImage img;
    uint64_t total = 0;
    {
        Writer w;
        ASSERT_TRUE(w.run([&] { write_rich(w, img); })) << w.last_error();
        total = w.alloc.calls;
    }
    ASSERT_GT(total, 10u);
    int errors = 0;
    for (uint64_t n = 1; n <= total; ++n) {
        auto *w = new Writer(n);
        if (w->ctx != nullptr && w->info != nullptr) {
            const bool ok = w->run([&] { write_rich(*w, img); });
            if (ok) {
                // Tolerated only where the writer can do without the block
                // (a keyword), and then it says so.
                EXPECT_FALSE(w->rep.warnings.empty()) << "allocation " << n;
            } else {
                ++errors;
                EXPECT_FALSE(w->rep.errors.empty()) << "allocation " << n;
            }
        }
        Allocator *a = &w->alloc;
        dalk_destroy_write_struct(&w->ctx, &w->info);
        EXPECT_EQ(a->live, 0) << "allocation " << n;
        delete w;
    }
    EXPECT_GT(errors, 0);
}

namespace {

// Fails the write of the nth chunk data piece it is given.
struct FailingSink {
    int calls = 0;
    int fail_at = 0;
    static void write(dalk_struct *ctx, uint8_t *, size_t) {
        auto *s = static_cast<FailingSink *>(dalk_get_io_ptr(ctx));
        if (++s->calls == s->fail_at) dalk_error(ctx, "Write Error");
    }
};

}  // namespace

TEST(WriteAllocation, FailingWriteCallbackLeavesNothingBehind) {
    RichImage img;
    int total = 0;
    {
        Writer w;
        FailingSink sink;
        dalk_set_write_fn(w.ctx, &sink, FailingSink::write, nullptr);
        ASSERT_TRUE(w.run([&] { write_rich(w, img); }));
        total = sink.calls;
    }
    for (int n = 1; n <= total; ++n) {
        auto *w = new Writer;
        FailingSink sink;
        sink.fail_at = n;
        dalk_set_write_fn(w->ctx, &sink, FailingSink::write, nullptr);
        EXPECT_FALSE(w->run([&] { write_rich(*w, img); })) << "write " << n;
        EXPECT_EQ(w->last_error(), "Write Error");
        Allocator *a = &w->alloc;
        dalk_destroy_write_struct(&w->ctx, &w->info);
        EXPECT_EQ(a->live, 0) << "write " << n;
        delete w;
    }
}
