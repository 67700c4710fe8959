// The C++ header, built as C++17 and as C++20: images own their pixels,
// failures arrive as dalk::error, and the guide's rule for classic error
// callbacks in C++ (jump, then throw outside the library) holds.
#include <csetjmp>
#include <cstring>
#include <memory>

#include "dalk.hpp"
#include "support.hpp"

namespace {

// Sends generated images through memory and files, follows one pixel buffer through moves and a
// release, and checks which status and text a failure throws. The pixel data comes from gradient,
// so no suite files are needed. The last test uses the C interface instead: the callback in
// Classic stores the message and jumps, and read_classic destroys the context at the jump point
// before it throws.
dalk::image gradient(std::uint32_t format) {
    dalk::image img(23, 7, format);
    std::uint8_t v = 0;
    // The counter wraps at 256 (37, 74, 111, 148, 185, 222, 3), and as 37 is odd it takes 256
    // different values before repeating. Neighbouring bytes differ, so shifted data shows up in a
    // comparison.
    for (std::uint8_t &b : img.pixels()) b = v += 37;
    return img;
}

TEST(CppHeader, RoundTripsThroughMemoryAndFiles) {
    for (std::uint32_t format : {DALK_FORMAT_RGBA8, DALK_FORMAT_RGBA16, DALK_FORMAT_GA8}) {
        SCOPED_TRACE(format);
        const dalk::image img = gradient(format);
        // Rows carry no padding: 23 * 4 = 92 bytes for RGBA8 and 23 * 8 = 184 for RGBA16. This is
        // what lets one memcmp compare the whole buffer.
        EXPECT_EQ(img.stride(), 23u * dalk::bytes_per_pixel(format));
        EXPECT_EQ(img.pixels().size(), img.stride() * 7);
        const std::vector<std::uint8_t> png = dalk::write_memory(img);
        const dalk::image back = dalk::read_memory(png, format);
        EXPECT_EQ(back.width(), 23u);
        EXPECT_EQ(back.height(), 7u);
        EXPECT_EQ(back.format(), format);
        // A size mismatch has to end the test here, or the memcmp would read past the shorter
        // buffer.
        ASSERT_EQ(back.pixels().size(), img.pixels().size());
        EXPECT_EQ(std::memcmp(back.pixels().data(), img.pixels().data(), img.pixels().size()), 0);

        // The format and the language version are both in the name, so the C++17 and C++20 builds
        // can run side by side without overwriting each other's file.
        const std::string path = ::testing::TempDir() + "dalk_cpp_header_" +
                                 std::to_string(format) + "_" + std::to_string(__cplusplus) +
                                 ".png";
        dalk::write_file(path, img);
        const dalk::image from_file = dalk::read_file(path, format);
        EXPECT_EQ(std::memcmp(from_file.pixels().data(), img.pixels().data(), img.pixels().size()),
                  0);
        std::remove(path.c_str());
    }
}

TEST(CppHeader, ImagesMoveAndRelease) {
    dalk::image a = gradient(DALK_FORMAT_RGB8);
    const std::uint8_t *pixels = a.pixels().data();
    dalk::image b = std::move(a);
    // An equal pointer shows that the move hands the buffer over and copies no pixels.
    EXPECT_EQ(b.pixels().data(), pixels);
    EXPECT_EQ(a.pixels().data(), nullptr);  // NOLINT: moved-from is empty
    EXPECT_EQ(a.width(), 0u);
    a = std::move(b);
    EXPECT_EQ(a.pixels().data(), pixels);
    EXPECT_EQ(a.row(1).data(), pixels + a.stride());
    EXPECT_EQ(a.row(1).size(), 23u * 3);
    // After release the raw record owns the pixels and must be freed by hand; the destructor of a
    // no longer touches them.
    dalk_image raw = a.release();
    EXPECT_EQ(raw.pixels, pixels);
    dalk_image_free(&raw);
    static_assert(!std::is_copy_constructible_v<dalk::image>);
    static_assert(std::is_nothrow_move_constructible_v<dalk::image>);
}

TEST(CppHeader, FailuresThrowTheStatusAndMessage) {
    const std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3, 4};
    try {
        dalk::read_memory(not_png, DALK_FORMAT_RGBA8);
        FAIL() << "no exception";
    } catch (const dalk::error &e) {
        EXPECT_EQ(e.code(), DALK_E_NOT_PNG);
        EXPECT_STREQ(e.what(), "Not a PNG file");
    }
    try {
        dalk::read_file("/nonexistent/x.png", DALK_FORMAT_RGBA8);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        // The exception is caught by its base class here. If it were some other runtime_error, the
        // cast to a reference would throw std::bad_cast and fail the test.
        EXPECT_EQ(dynamic_cast<const dalk::error &>(e).code(), DALK_E_IO);
    }
    EXPECT_THROW(dalk::image(0, 1, DALK_FORMAT_RGB8), dalk::error);
    EXPECT_THROW(dalk::image(1, 1, 42), dalk::error);
    EXPECT_THROW(dalk::write_memory(dalk::image()), dalk::error);
}

// Classic calls from C++: the error callback must not throw (the library
// is built without exceptions). It jumps back to the recovery point, and
// the code there may throw once the context is released.
struct Classic {
    std::string message;
    static void error(dalk_struct *ctx, const char *msg) {
        // The text is copied before the jump, since msg may point into a stack frame that longjmp
        // abandons.
        static_cast<Classic *>(dalk_get_error_ptr(ctx))->message = msg;
        std::longjmp(dalk_jmpbuf(ctx), 1);
    }
};

// Turns a library failure into a std::runtime_error. The objects with destructors, src and state,
// are made before setjmp, so the jump skips neither of them and the throw unwinds both normally.
void read_classic(const std::vector<std::uint8_t> &bytes, dalk_test::Allocator &a) {
    dalk_test::MemSource src(bytes);
    auto state = std::make_unique<Classic>();  // outside the frame the jump crosses
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, state.get(), Classic::error, nullptr, &a,
                                  dalk_test::Allocator::malloc_fn, dalk_test::Allocator::free_fn);
    dalk_info *info = dalk_create_info_struct(ctx);
    // setjmp returns 0 when it sets the recovery point and 1 when the callback jumps back. ctx and
    // info are not changed between the two, which is what keeps their values defined after the
    // jump.
    if (setjmp(dalk_jmpbuf(ctx))) {
        dalk_destroy_read_struct(&ctx, &info, nullptr);
        throw std::runtime_error(state->message);
    }
    dalk_set_read_fn(ctx, &src, dalk_test::MemSource::read);
    dalk_read_dalk(ctx, info, DALK_XFORM_EXPAND, nullptr);
    dalk_destroy_read_struct(&ctx, &info, nullptr);
}

TEST(CppHeader, ClassicErrorCallbackJumpsThenTheCallerThrows) {
    dalk_test::Allocator a;
    // A whole signature followed by two of the eight bytes that make up a chunk's length and type,
    // so reading fails after the signature has been accepted.
    const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
    try {
        read_classic(bytes, a);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Read Error");
    }
    EXPECT_EQ(a.live, 0);
}

}  // namespace
