// Helpers of the easy-interface tests (see image_fixture.hpp).
#include "image_fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace image_test {

// Reduces images to flat lists of samples, so that a test can compare what the library decoded
// with what the reference pixels say it should be. samples_of makes the list from a decoded image;
// expected_samples makes it from the reference and calls classic_grey when colour has to become
// grey. The wrapped allocator functions at the end share their counters with MallocFailure: arm
// clears them and starts counting, and disarm stops the count but leaves the totals readable. The
// rows of this table must stay in the order of the format numbers, because samples_of uses the
// number minus one as the index.
const Format formats[9] = {
    {DALK_FORMAT_GRAY8, "GRAY8", 1, 8, false, false, false},
    {DALK_FORMAT_GA8, "GA8", 2, 8, false, true, false},
    {DALK_FORMAT_RGB8, "RGB8", 3, 8, true, false, false},
    {DALK_FORMAT_RGBA8, "RGBA8", 4, 8, true, true, false},
    {DALK_FORMAT_BGRA8, "BGRA8", 4, 8, true, true, true},
    {DALK_FORMAT_GRAY16, "GRAY16", 1, 16, false, false, false},
    {DALK_FORMAT_GA16, "GA16", 2, 16, false, true, false},
    {DALK_FORMAT_RGB16, "RGB16", 3, 16, true, false, false},
    {DALK_FORMAT_RGBA16, "RGBA16", 4, 16, true, true, false},
};

std::vector<uint16_t> samples_of(const dalk_image &img) {
    // The format must be 1 to 9. A zeroed record has format 0 and must not be passed in, since the
    // index would fall outside the table.
    const Format &f = formats[img.format - 1];
    std::vector<uint16_t> out;
    out.reserve(size_t{img.width} * img.height * f.channels);
    for (uint32_t y = 0; y < img.height; y++) {
        const uint8_t *p = img.pixels + y * img.stride;
        for (uint32_t i = 0; i < img.width * f.channels; i++) {
            if (f.depth == 16) {
                uint16_t v;
                // Samples of 16 bits are in the machine's byte order here, unlike the
                // high-byte-first rows of the classic interface. Copying the bytes makes no demand
                // on the alignment of p.
                std::memcpy(&v, p + 2 * i, 2);
                out.push_back(v);
            } else {
                out.push_back(p[i]);
            }
        }
    }
    return out;
}

namespace {

// Grey samples of a colour image by the library's colour-to-grey
// conversion, read through the classic interface; depth 8 or 16.
std::vector<uint16_t> classic_grey(const std::string &name, bool strip16, int &depth) {
    std::vector<uint8_t> file = dalk_test::suite_file(name);
    dalk_test::MemSource src(file);
    dalk_test::Reporter rep;
    dalk_struct *ctx = dalk_create_read_struct(
        DALK_LIBDALK_VER_STRING, &rep, dalk_test::Reporter::error, dalk_test::Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    std::vector<uint16_t> grey;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t *> ptrs;
    const bool failed = dalk_test::raises(ctx, [&] {
        dalk_set_read_fn(ctx, &src, dalk_test::MemSource::read);
        dalk_read_info(ctx, info);
        dalk_set_expand(ctx);
        dalk_set_rgb_to_gray(ctx, DALK_GRAY_ACTION_SILENT, -1, -1);
        if (strip16) dalk_set_strip_16(ctx);
        dalk_set_interlace_handling(ctx);
        dalk_read_update_info(ctx, info);
        // Height and row size are asked for after the update call, so the buffers fit the rows as
        // converted and not as stored in the file.
        const uint32_t h = dalk_get_image_height(ctx, info);
        rows.assign(h, std::vector<uint8_t>(dalk_get_rowbytes(ctx, info)));
        for (auto &r : rows) ptrs.push_back(r.data());
        dalk_read_image(ctx, ptrs.data());
        dalk_read_end(ctx, nullptr);
    });
    EXPECT_FALSE(failed) << name;
    depth = dalk_get_bit_depth(ctx, info);
    const uint32_t channels = dalk_get_channels(ctx, info);
    const uint32_t width = dalk_get_image_width(ctx, info);
    for (const auto &r : rows)
        for (uint32_t x = 0; x < width; x++) {
            // Only the first channel is taken, and anything after the grey is stepped over. With 2
            // channels at depth 16, pixel 5 starts at byte 5 * 2 * 2 = 20.
            const size_t at = size_t{x} * channels * (depth / 8);
            grey.push_back(depth == 16 ? uint16_t(r[at] << 8 | r[at + 1]) : r[at]);
        }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    return grey;
}

}  // namespace

// Takes each pixel's colour or grey at the target depth, blends it with the background if the
// format has no alpha, and stores it in the format's channel order. The layout matches that of
// samples_of, so the two vectors can be compared directly.
std::vector<uint16_t> expected_samples(const dalk_test::SuiteImage &im, const Format &f,
                                       const uint16_t bg[3]) {
    const std::vector<uint8_t> ref = dalk_test::suite_reference(im.name);
    const size_t n = size_t{im.width} * im.height;
    // The bit of value 2 is set in the PNG colour types with colour (2, 3 and 6) and clear in the
    // grey ones (0 and 4).
    const bool file_colour = (im.color_type & 2) != 0;
    std::vector<uint16_t> grey;
    int grey_depth = 16;
    if (!f.colour && file_colour)
        grey = classic_grey(im.name, f.depth == 8 && im.bit_depth == 16, grey_depth);
    const uint32_t max = f.depth == 16 ? 65535 : 255;
    auto at_depth = [&](uint32_t v16) { return f.depth == 16 ? v16 : v16 >> 8; };
    std::vector<uint16_t> out;
    out.reserve(n * f.channels);
    for (size_t i = 0; i < n; i++) {
        // A reference pixel is 8 bytes, four samples with the high byte first. Green of pixel 2 is
        // at byte 8 * 2 + 2 * 1 = 18.
        uint32_t s[4];
        for (int c = 0; c < 4; c++)
            s[c] = uint32_t(ref[8 * i + 2 * c] << 8 | ref[8 * i + 2 * c + 1]);
        uint32_t v[4];
        uint32_t nc = f.colour ? 3 : 1;
        if (f.colour) {
            for (int c = 0; c < 3; c++) v[c] = at_depth(s[c]);
        } else if (file_colour) {
            // Grey of 8 bits is widened by 257, which repeats the byte: 0x80 becomes 0x8080 and
            // 255 becomes 65535, so both ends of the range are kept.
            v[0] =
                grey_depth == 16 ? at_depth(grey[i]) : (f.depth == 16 ? grey[i] * 257u : grey[i]);
        } else {
            v[0] = at_depth(s[0]);
        }
        const uint32_t a = at_depth(s[3]);
        if (!f.alpha) {
            for (uint32_t c = 0; c < nc; c++) {
                const uint32_t b = bg ? at_depth(bg[f.colour ? c : 0]) : 0;
                // Adding max / 2 rounds to the nearest value. At 8 bits, v = 201 and a = 128 over
                // black give (25728 + 127) / 255 = 101, where plain division would give 100.
                v[c] = uint32_t((uint64_t{v[c]} * a + uint64_t{b} * (max - a) + max / 2) / max);
            }
        }
        if (f.bgr) std::swap(v[0], v[2]);
        for (uint32_t c = 0; c < nc; c++) out.push_back(uint16_t(v[c]));
        if (f.alpha) out.push_back(uint16_t(a));
    }
    return out;
}

// ---- failing malloc ---------------------------------------------------------------

namespace {
bool armed = false;
uint64_t count = 0;
uint64_t target = 0;
size_t largest_size = 0;

// With target 3 the first two calls pass, the third fails and the fourth passes again. A target of
// 0 fails nothing, because count is already 1 at the first comparison; that setting only measures.
bool should_fail(size_t size) {
    if (!armed) return false;
    if (size > largest_size) largest_size = size;
    return ++count == target;
}
}  // namespace

void MallocFailure::arm(uint64_t fail_at) {
    count = 0;
    largest_size = 0;
    target = fail_at;
    armed = true;
}
void MallocFailure::disarm() {
    armed = false;
}
uint64_t MallocFailure::calls() {
    return count;
}
size_t MallocFailure::largest() {
    return largest_size;
}

std::string temp_path(const std::string &name) {
    // Needs a running test: outside one, current_test_info returns null.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "dalk_image_test";
    std::filesystem::create_directories(dir);
    // The process id and the test name keep programs and tests that run in parallel apart, while
    // the same name asked for twice in one test gives the same path.
    std::string file = std::to_string(getpid()) + "." + info->name() + "." + name;
    // Names of parameterised tests contain slashes, which would point into directories that do not
    // exist; "Reads/0" becomes "Reads_0".
    for (char &c : file)
        if (c == '/') c = '_';
    return (dir / file).string();
}

}  // namespace image_test

extern "C" {
// These names follow the linker's --wrap option: calls to malloc are sent to __wrap_malloc, and
// __real_malloc reaches the real one. Without that option for both functions nothing is counted or
// failed.
void *__real_malloc(size_t size);
void *__real_realloc(void *ptr, size_t size);

void *__wrap_malloc(size_t size) {
    if (image_test::should_fail(size)) return nullptr;
    return __real_malloc(size);
}

void *__wrap_realloc(void *ptr, size_t size) {
    // As with a real failed realloc, the old block is untouched and still belongs to the caller.
    if (image_test::should_fail(size)) return nullptr;
    return __real_realloc(ptr, size);
}
}
