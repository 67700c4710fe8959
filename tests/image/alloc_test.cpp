// Every easy call against allocation failure at every point: through the
// caller's allocator (every block the library takes) and through malloc
// itself (the library's default allocator and the blocks handed to the
// caller). Each failure returns a status, and nothing stays allocated.
#include <cstring>

#include "image_fixture.hpp"

namespace {

using namespace image_test;
using dalk_test::Allocator;

// Runs four PNG operations, reading and writing through memory or a file, again and again, each
// time making a later allocation fail. The parameterised test picks an entry of jobs; sweep raises
// the failing number until a run ends before reaching it, and the jobs check that a failed call
// leaves no image, buffer or file behind. Jobs take nothing but the options, so the tests first
// set the shared state they read: read_format here, file_under_test and image_under_test. The
// image is decoded before a sweep begins and freed after it.
uint32_t read_format = DALK_FORMAT_RGBA8;

int read_memory(const dalk_image_options *opt, const std::vector<uint8_t> &file) {
    dalk_image img;
    char msg[128];
    const int s =
        dalk_image_read_memory(&img, file.data(), file.size(), read_format, opt, msg, sizeof msg);
    if (s != DALK_OK) {
        EXPECT_EQ(img.pixels, nullptr);
    }
    if (s == DALK_E_NOMEM) {
        EXPECT_STRNE(msg, "");
    }
    dalk_image_free(&img);
    return s;
}

int read_file(const dalk_image_options *opt, const std::vector<uint8_t> &file) {
    const std::string path = temp_path("in.png");
    {
        FILE *fp = std::fopen(path.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), fp);
        std::fclose(fp);
    }
    dalk_image img;
    const int s = dalk_image_read_file(&img, path.c_str(), read_format, opt, nullptr, 0);
    if (s != DALK_OK) {
        EXPECT_EQ(img.pixels, nullptr);
    }
    dalk_image_free(&img);
    std::remove(path.c_str());
    return s;
}

// The file read as RGBA8, written back with every option that allocates.
dalk_image source_image(const std::vector<uint8_t> &file) {
    dalk_image img;
    EXPECT_EQ(dalk_image_read_memory(&img, file.data(), file.size(), DALK_FORMAT_RGBA8, nullptr,
                                     nullptr, 0),
              DALK_OK);
    return img;
}

dalk_image_options rich_write(const dalk_image_options *base) {
    // Static, because the returned options keep pointers to these arrays after the function has
    // ended. The lengths 1 and 15 count the text without its final zero.
    static dalk_text_record text[2] = {
        {DALK_TEXT_NONE, const_cast<char *>("Title"), const_cast<char *>("t"), 1, 0, nullptr,
         nullptr},
        {DALK_TEXT_ZTXT, const_cast<char *>("Comment"), const_cast<char *>("compressed text"), 15,
         0, nullptr, nullptr}};
    static const uint8_t profile[64] = {1};
    // Copying base keeps the caller's allocator fields; a null base starts from value-initialised
    // options instead.
    dalk_image_options opt = base ? *base : dalk_image_options{};
    opt.text = text;
    opt.text_count = 2;
    opt.icc_profile = profile;
    opt.icc_length = sizeof profile;
    opt.interlace = 1;
    opt.analyse = 1;
    return opt;
}

// Runs `call` failing allocation N = 1, 2, ... until it succeeds.
template <typename Arm, typename Check>
void sweep(const char *what, Arm arm, Check check) {
    for (uint64_t n = 1;; n++) {
        SCOPED_TRACE(std::string(what) + ", failing allocation " + std::to_string(n));
        // If the call makes three allocations, rounds 1 to 3 each fail one and round 4 finds
        // nothing left to fail, which ends the loop. To reach every point, the call must allocate
        // the same way each time.
        const auto [status, failed] = arm(n);
        check();
        if (!failed) {
            EXPECT_EQ(status, DALK_OK);
            EXPECT_GT(n, 1u) << "the call allocated nothing";
            break;
        }
        // A failed allocation the library could do without leaves success.
        EXPECT_TRUE(status == DALK_E_NOMEM || status == DALK_OK) << status;
        ASSERT_LT(n, 100000u);
    }
}

}  // namespace

namespace {

struct Job {
    const char *what;
    // Runs the call with options (may be NULL); its status.
    int (*run)(const dalk_image_options *opt);
};

// A function-local static, since Job::run is a plain function pointer and cannot carry the input
// itself.
std::vector<uint8_t> &file_under_test() {
    static std::vector<uint8_t> f;
    return f;
}
dalk_image &image_under_test() {
    static dalk_image img{};
    return img;
}

int run_read_memory(const dalk_image_options *opt) {
    return read_memory(opt, file_under_test());
}
int run_read_file(const dalk_image_options *opt) {
    return read_file(opt, file_under_test());
}
int run_write_memory(const dalk_image_options *base) {
    const dalk_image_options opt = rich_write(base);
    void *png = nullptr;
    size_t size = 0;
    const int s = dalk_image_write_memory(&png, &size, &image_under_test(), &opt, nullptr, 0);
    if (s != DALK_OK) {
        EXPECT_EQ(png, nullptr);
    }
    dalk_image_free_memory(png);
    return s;
}
int run_write_file(const dalk_image_options *base) {
    const dalk_image_options opt = rich_write(base);
    const std::string path = temp_path("out.png");
    const int s = dalk_image_write_file(path.c_str(), &image_under_test(), &opt, nullptr, 0);
    // Opening for reading is how a leftover is noticed. The remove below then clears the path, so
    // a file from a round that succeeded cannot pass for a partial one in the next.
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (s != DALK_OK) {
        EXPECT_EQ(fp, nullptr) << "partial file left behind";
    }
    if (fp) std::fclose(fp);
    std::remove(path.c_str());
    return s;
}

// The order is free, but the count must match Range(0, 4) below, which hands out indices into this
// table.
const Job jobs[] = {
    {"read_memory", run_read_memory},
    {"read_file", run_read_file},
    {"write_memory", run_write_memory},
    {"write_file", run_write_file},
};

class EasyAllocation : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (!dalk_test::suite_available()) GTEST_SKIP() << "PNG conformance images not found";
    }
};

TEST_P(EasyAllocation, CallersAllocatorFailingAtEveryPoint) {
    const Job &job = jobs[GetParam()];
    for (const char *name : {"basi3p02", "tbrn2c08", "basn4a16"}) {
        for (uint32_t format : {DALK_FORMAT_RGB8, DALK_FORMAT_GA16, DALK_FORMAT_BGRA8}) {
            file_under_test() = dalk_test::suite_file(name);
            read_format = format;
            image_under_test() = source_image(file_under_test());
            Allocator a;
            sweep((std::string(job.what) + " " + name).c_str(),
                  [&](uint64_t n) {
                      // A fresh allocator per round restarts the call count and the live count;
                      // the check after the run reads the same object, which is why it lives
                      // outside the lambda.
                      a = Allocator{};
                      a.fail_at = n;
                      dalk_image_options opt{};
                      opt.mem_ptr = &a;
                      opt.malloc_fn = Allocator::malloc_fn;
                      opt.free_fn = Allocator::free_fn;
                      const int s = job.run(&opt);
                      return std::make_pair(s, a.calls >= n);
                  },
                  [&] { EXPECT_EQ(a.live, 0); });
            dalk_image_free(&image_under_test());
            // source_image always decodes to RGBA8, so read_format changes nothing for the write
            // jobs and one pass is enough. The break comes after the image is freed.
            if (job.run == run_write_memory || job.run == run_write_file) break;  // one format
        }
    }
}

TEST_P(EasyAllocation, MallocFailingAtEveryPoint) {
    const Job &job = jobs[GetParam()];
    for (const char *name : {"basi3p02", "basn4a16"}) {
        file_under_test() = dalk_test::suite_file(name);
        read_format = DALK_FORMAT_RGB8;
        image_under_test() = source_image(file_under_test());
        sweep((std::string(job.what) + " " + name).c_str(),
              [&](uint64_t n) {
                  MallocFailure::arm(n);
                  // Null options leave the library on its default allocator. The count is read and
                  // the failure disarmed before returning, so the strings and checks in sweep run
                  // outside the armed stretch.
                  const int s = job.run(nullptr);
                  const bool failed = MallocFailure::calls() >= n;
                  MallocFailure::disarm();
                  return std::make_pair(s, failed);
              },
              [] {});
        dalk_image_free(&image_under_test());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, EasyAllocation, ::testing::Range(0, 4),
                         [](const auto &info) { return std::string(jobs[info.param].what); });

}  // namespace
