// Reading failures: each broken conformance image and hand-made damage gives
// its status class and the library's message; truncation at every length is
// an error with nothing left allocated; limits refuse before allocating.
#include <cstring>
#include <set>

#include "image_fixture.hpp"

namespace {

using namespace image_test;
using dalk_test::Allocator;
using dalk_test::ChunkBuilder;

// Gives the easy read calls damaged files, wrong arguments and tight limits, and checks the
// status, the message and that a failed read leaves no pixels. Several tests go through
// read_bytes, which returns these together in an Outcome; after a successful read the test itself
// must free the image in it. Damaged streams are put together with ChunkBuilder, leaks show in the
// live count of Allocator, and MallocFailure measures the largest request. Its counters are
// global, so a test that arms it has to disarm it again.
struct Outcome {
    int status;
    std::string message;
    dalk_image img;
};

Outcome read_bytes(const std::vector<uint8_t> &bytes, uint32_t format = DALK_FORMAT_RGBA8,
                   const dalk_image_options *opt = nullptr) {
    // The image record starts out uninitialised, so the null pixel pointer that tests see after a
    // failure was written by the library.
    Outcome o;
    char msg[256];
    // With no zero byte in the buffer beforehand, making a string from it relies on the library to
    // write the terminator, also after a successful read.
    std::memset(msg, 'x', sizeof msg);
    o.status =
        dalk_image_read_memory(&o.img, bytes.data(), bytes.size(), format, opt, msg, sizeof msg);
    o.message = msg;
    return o;
}

TEST(EasyReadFailure, BrokenConformanceImages) {
    DALK_REQUIRE_SUITE();
    struct Case {
        const char *name;
        int status;
        const char *message;
    };
    // The status tells where reading stopped. A signature that does not match is DALK_E_NOT_PNG,
    // whichever of the two messages goes with it, while trouble in the chunks after a good
    // signature is DALK_E_CORRUPT.
    const Case cases[] = {
        {"xs1n0g01", DALK_E_NOT_PNG, "Not a PNG file"},
        {"xs2n0g01", DALK_E_NOT_PNG, "Not a PNG file"},
        {"xs4n0g01", DALK_E_NOT_PNG, "Not a PNG file"},
        {"xs7n0g01", DALK_E_NOT_PNG, "PNG file corrupted by ASCII conversion"},
        {"xcrn0g04", DALK_E_NOT_PNG, "PNG file corrupted by ASCII conversion"},
        {"xlfn0g04", DALK_E_NOT_PNG, "PNG file corrupted by ASCII conversion"},
        {"xhdn0g08", DALK_E_CORRUPT, "IHDR: CRC error"},
        {"xc1n0g08", DALK_E_CORRUPT, "Invalid color type in IHDR"},
        {"xc9n2c08", DALK_E_CORRUPT, "Invalid color type in IHDR"},
        {"xd0n2c08", DALK_E_CORRUPT, "Invalid bit depth in IHDR"},
        {"xd3n2c08", DALK_E_CORRUPT, "Invalid bit depth in IHDR"},
        {"xd9n2c08", DALK_E_CORRUPT, "Invalid bit depth in IHDR"},
        {"xdtn0g01", DALK_E_CORRUPT, "No image in file"},
        {"xcsn0g01", DALK_E_CORRUPT, "IDAT: CRC error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The requested format must make no difference: the same file has to give the same status
        // and message in all nine.
        for (const Format &f : formats) {
            const std::string path = dalk_test::suite_dir() + "/" + c.name + ".png";
            dalk_image img;
            char msg[128];
            EXPECT_EQ(dalk_image_read_file(&img, path.c_str(), f.id, nullptr, msg, sizeof msg),
                      c.status)
                << f.name;
            EXPECT_STREQ(msg, c.message) << f.name;
            // A failed read leaves a cleared record, so a caller never finds a stale pointer or
            // size in it.
            EXPECT_EQ(img.pixels, nullptr);
            EXPECT_EQ(img.width, 0u);
        }
    }
}

// A file cut at every length is refused with nothing left allocated: the
// library's blocks (through the caller's allocator) and the pixels.
TEST(EasyReadFailure, TruncationAtEveryLength) {
    DALK_REQUIRE_SUITE();
    for (const char *name : {"basn0g01", "basi6a16", "basn3p04", "oi9n2c16", "ctzn0g04"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = dalk_test::suite_file(name);
        // Length 0 is left out because an empty buffer is an argument error, not a truncation. The
        // longest cut lacks just the last byte of the file, and even that must be reported.
        for (size_t len = 1; len < file.size(); len++) {
            for (uint32_t format : {DALK_FORMAT_RGBA8, DALK_FORMAT_RGB16}) {
                // A fresh allocator for each read ties a leaked block to one length and one
                // format.
                Allocator a;
                dalk_image_options opt{};
                opt.mem_ptr = &a;
                opt.malloc_fn = Allocator::malloc_fn;
                opt.free_fn = Allocator::free_fn;
                // The copy holds exactly len bytes, so a memory checker can notice a read beyond
                // the cut.
                const std::vector<uint8_t> cut(file.begin(), file.begin() + long(len));
                Outcome o = read_bytes(cut, format, &opt);
                // Stops at the first wrong length; going on could repeat the same failure for
                // every longer cut.
                ASSERT_EQ(o.status, DALK_E_TRUNCATED) << "length " << len << ": " << o.message;
                EXPECT_FALSE(o.message.empty());
                EXPECT_EQ(o.img.pixels, nullptr);
                EXPECT_EQ(a.live, 0) << "length " << len;
            }
        }
    }
}

// Hand-made damage, one table: the class and the library's message.
TEST(EasyReadFailure, DamagedStreams) {
    const std::vector<uint8_t> row = {0, 0x80};  // one 1x1 grey pixel, filter None
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int status;
        const char *message;
    };
    std::vector<uint8_t> bad_zlib = ChunkBuilder().signature().ihdr(1, 1, 8, 0).bytes();
    {
        ChunkBuilder b;
        // The bytes 0x78 0x9c are a valid zlib header, as 0x789c = 30876 = 996 * 31. The low three
        // bits of the following 0xff announce a final block of type 3, which deflate reserves, so
        // decoding fails at the first block.
        b.raw(bad_zlib).chunk("IDAT", {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff}).iend();
        bad_zlib = b.bytes();
    }
    // Half of the zlib stream of 64 rows, then IEND.
    std::vector<uint8_t> rows64;
    // A row is one zero byte for the filter and 64 samples, so the 64 rows make 65 * 64 = 4160
    // bytes. The sample at x = 1, y = 2 is 7 + 26 = 33.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 65; x++)
            rows64.push_back(uint8_t(x == 0 ? 0 : (x * 7 + y * 13) & 0xff));
    std::vector<uint8_t> z = dalk_test::zlib_compress(rows64, 0);
    // The cut is made before the chunk is built, so the chunk itself is intact and only the image
    // data inside it runs out.
    z.resize(z.size() / 2);
    const std::vector<uint8_t> cut_idat =
        ChunkBuilder().signature().ihdr(64, 64, 8, 0).chunk("IDAT", z).iend().bytes();
    // Two short inputs differ in status: three bytes that contradict the signature are not a PNG,
    // four that agree with it are truncated. The 1 x 2 image has a complete compressed stream, but
    // it holds 2 of the 4 bytes needed. A width of 1,000,001 is one above the default limit, since
    // the next test gets past that check with 1,000,000.
    const Case cases[] = {
        {"short text, not a signature", {'G', 'I', 'F'}, DALK_E_NOT_PNG, "Not a PNG file"},
        {"signature prefix only", {0x89, 'P', 'N', 'G'}, DALK_E_TRUNCATED, "Read Error"},
        {"no IHDR", ChunkBuilder().signature().idat_rows(row).iend().bytes(), DALK_E_CORRUPT,
         "Missing IHDR before IDAT"},
        {"unknown critical chunk",
         ChunkBuilder()
             .signature()
             .ihdr(1, 1, 8, 0)
             .chunk("CRIT", {1})
             .idat_rows(row)
             .iend()
             .bytes(),
         DALK_E_CORRUPT, "CRIT: unknown critical chunk"},
        {"damaged deflate data", bad_zlib, DALK_E_CORRUPT, "invalid block type"},
        {"image data stops before the last row", cut_idat, DALK_E_TRUNCATED,
         "Not enough image data"},
        {"compressed stream ends before the last row",
         ChunkBuilder().signature().ihdr(1, 2, 8, 0).idat_rows(row).iend().bytes(),
         DALK_E_TRUNCATED, "Not enough image data"},
        {"beyond the classic width limit",
         ChunkBuilder().signature().ihdr(1000001, 1, 8, 0).idat_rows(row).iend().bytes(),
         DALK_E_LIMIT, "image size exceeds user limits in IHDR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = read_bytes(c.bytes);
        EXPECT_EQ(o.status, c.status) << o.message;
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.img.pixels, nullptr);
    }
}

// A 74-byte file declaring 1,000,000 x 1,000,000 pixels is refused at once,
// before any pixel memory; limits of the caller's move the line both ways.
TEST(EasyReadFailure, LimitsRefuseBeforeAllocating) {
    // Signature, IHDR, an IDAT holding the first 17 bytes of the image's
    // compressed data, IEND.
    std::vector<uint8_t> z = dalk_test::zlib_compress(std::vector<uint8_t>(1000001, 0));
    z.resize(17);
    // Both sides pass the limits on IHDR, so it is the total size of the pixels that refuses the
    // image, with a message of its own.
    const std::vector<uint8_t> huge =
        ChunkBuilder().signature().ihdr(1000000, 1000000, 8, 0).chunk("IDAT", z).iend().bytes();
    // The sum is 8 for the signature, 25 for IHDR, 12 + 17 for IDAT and 12 for IEND.
    ASSERT_EQ(huge.size(), 74u);
    for (const Format &f : formats) {
        // Arming with 0 makes no call fail; it only records the sizes asked for during the read.
        MallocFailure::arm(0);
        Outcome o = read_bytes(huge, f.id);
        const size_t largest = MallocFailure::largest();
        MallocFailure::disarm();
        EXPECT_EQ(o.status, DALK_E_LIMIT) << f.name;
        EXPECT_EQ(o.message, "Image exceeds the pixel buffer limit");
        // A row's worth of buffers at most, nothing near the image's size.
        EXPECT_LT(largest, size_t{4} << 20) << f.name;
    }

    // 32 x 32 RGBA8 needs 4096 bytes: refused below, read at the limit.
    DALK_REQUIRE_SUITE();
    const std::vector<uint8_t> file = dalk_test::suite_file("basn6a08");
    dalk_image_options opt{};
    opt.max_pixel_bytes = 4095;
    EXPECT_EQ(read_bytes(file, DALK_FORMAT_RGBA8, &opt).status, DALK_E_LIMIT);
    opt.max_pixel_bytes = 4096;
    Outcome ok = read_bytes(file, DALK_FORMAT_RGBA8, &opt);
    EXPECT_EQ(ok.status, DALK_OK);
    dalk_image_free(&ok.img);
    // Starting from cleared options removes the byte limit, so the refusal can come from the width
    // alone. The message names IHDR, unlike the one for the pixel buffer.
    opt = dalk_image_options{};
    opt.max_width = 31;
    Outcome narrow = read_bytes(file, DALK_FORMAT_RGBA8, &opt);
    EXPECT_EQ(narrow.status, DALK_E_LIMIT);
    EXPECT_EQ(narrow.message, "image size exceeds user limits in IHDR");
    // Sides equal to the limits are accepted, so both limits are inclusive, like the one in bytes.
    opt.max_width = 32;
    opt.max_height = 32;
    ok = read_bytes(file, DALK_FORMAT_RGBA8, &opt);
    EXPECT_EQ(ok.status, DALK_OK);
    dalk_image_free(&ok.img);
}

TEST(EasyReadFailure, BadArguments) {
    // This is the first byte of a signature. If the data were read before the arguments were
    // checked, the answer would be a truncation and not DALK_E_ARGUMENT.
    const uint8_t byte = 0x89;
    dalk_image img;
    char msg[64];
    EXPECT_EQ(
        dalk_image_read_memory(nullptr, &byte, 1, DALK_FORMAT_RGBA8, nullptr, msg, sizeof msg),
        DALK_E_ARGUMENT);
    EXPECT_EQ(dalk_image_read_memory(&img, nullptr, 1, DALK_FORMAT_RGBA8, nullptr, msg, sizeof msg),
              DALK_E_ARGUMENT);
    EXPECT_EQ(dalk_image_read_memory(&img, &byte, 0, DALK_FORMAT_RGBA8, nullptr, msg, sizeof msg),
              DALK_E_ARGUMENT);
    // Valid formats run from 1 to 9, so these are the values just outside the range and the
    // largest 32-bit one.
    for (uint32_t format : {0u, 10u, 0xffffffffu}) {
        EXPECT_EQ(dalk_image_read_memory(&img, &byte, 1, format, nullptr, msg, sizeof msg),
                  DALK_E_ARGUMENT);
        EXPECT_STREQ(msg, "Unknown pixel format");
        // The file does not exist, yet the answer is an argument error and not DALK_E_IO: the
        // format is checked before the file is opened.
        EXPECT_EQ(dalk_image_read_file(&img, "/nonexistent.png", format, nullptr, msg, sizeof msg),
                  DALK_E_ARGUMENT);
    }
    EXPECT_EQ(dalk_image_read_file(&img, nullptr, DALK_FORMAT_RGBA8, nullptr, msg, sizeof msg),
              DALK_E_ARGUMENT);
    dalk_image_options opt{};
    opt.malloc_fn = Allocator::malloc_fn;  // without its free
    EXPECT_EQ(dalk_image_read_memory(&img, &byte, 1, DALK_FORMAT_RGBA8, &opt, msg, sizeof msg),
              DALK_E_ARGUMENT);
    opt = dalk_image_options{};
    opt.background = 3;
    EXPECT_EQ(dalk_image_read_memory(&img, &byte, 1, DALK_FORMAT_RGBA8, &opt, msg, sizeof msg),
              DALK_E_ARGUMENT);
    EXPECT_STREQ(msg, "Unknown background choice");
    EXPECT_EQ(img.pixels, nullptr);
    dalk_image_free(&img);  // a zeroed record
    dalk_image_free(nullptr);
}

TEST(EasyReadFailure, FilesThatCannotBeRead) {
    dalk_image img;
    char msg[256];
    EXPECT_EQ(dalk_image_read_file(&img, "/nonexistent/x.png", DALK_FORMAT_RGBA8, nullptr, msg,
                                   sizeof msg),
              DALK_E_IO);
    // Only the path is looked for, which leaves the rest of the wording open.
    EXPECT_NE(std::string(msg).find("/nonexistent/x.png"), std::string::npos) << msg;
    // A directory opens but cannot be read.
    EXPECT_EQ(dalk_image_read_file(&img, "/", DALK_FORMAT_RGBA8, nullptr, msg, sizeof msg),
              DALK_E_IO);
    EXPECT_STREQ(msg, "Read Error");
    EXPECT_EQ(img.pixels, nullptr);
}

// The message is cut to the caller's size and always terminated; a NULL or
// empty buffer is allowed; success leaves it empty.
TEST(EasyReadFailure, MessageBuffer) {
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    dalk_image img;
    char msg[6] = "?????";
    // A size of 5 leaves room for four characters and the terminator, so "Not a PNG file" becomes
    // "Not ".
    EXPECT_EQ(dalk_image_read_memory(&img, gif.data(), gif.size(), 1, nullptr, msg, 5),
              DALK_E_NOT_PNG);
    EXPECT_STREQ(msg, "Not ");
    EXPECT_EQ(msg[5], '\0');
    // With one byte there is room for the terminator only.
    EXPECT_EQ(dalk_image_read_memory(&img, gif.data(), gif.size(), 1, nullptr, msg, 1),
              DALK_E_NOT_PNG);
    EXPECT_STREQ(msg, "");
    // With a null buffer the size is ignored, even when it is not zero.
    EXPECT_EQ(dalk_image_read_memory(&img, gif.data(), gif.size(), 1, nullptr, nullptr, 99),
              DALK_E_NOT_PNG);
    // The previous text left a terminator in this place; the mark makes a write by the next call
    // visible, which has size 0 and may not touch the buffer.
    msg[0] = 'x';
    EXPECT_EQ(dalk_image_read_memory(&img, gif.data(), gif.size(), 1, nullptr, msg, 0),
              DALK_E_NOT_PNG);
    EXPECT_EQ(msg[0], 'x');
}

// Warnings never print; a callback of the caller's sees them.
TEST(EasyReadFailure, WarningsGoToTheCallbackOnly) {
    // Bytes after the end of the compressed stream draw a warning.
    std::vector<uint8_t> z = dalk_test::zlib_compress({0, 0x80});
    // The compressed row in front of these bytes is complete, so the pixel decodes and the status
    // stays DALK_OK; the surplus is worth a warning only.
    z.insert(z.end(), {1, 2, 3});
    const std::vector<uint8_t> bytes =
        ChunkBuilder().signature().ihdr(1, 1, 8, 0).chunk("IDAT", z).iend().bytes();
    testing::internal::CaptureStderr();
    Outcome quiet = read_bytes(bytes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet.status, DALK_OK);
    dalk_image_free(&quiet.img);

    std::vector<std::string> seen;
    dalk_image_options opt{};
    opt.warning_ptr = &seen;
    // A lambda without captures converts to the plain function pointer the option takes. The list
    // reaches it through warning_ptr instead, so seen has to live until the read returns.
    opt.warning_fn = [](void *p, const char *m) {
        static_cast<std::vector<std::string> *>(p)->push_back(m);
    };
    Outcome loud = read_bytes(bytes, DALK_FORMAT_RGBA8, &opt);
    EXPECT_EQ(loud.status, DALK_OK);
    // Neither the wording nor the number of warnings is fixed here, only that the callback was
    // reached.
    EXPECT_FALSE(seen.empty());
    dalk_image_free(&loud.img);
}

TEST(EasyReadFailure, StatusTexts) {
    EXPECT_STREQ(dalk_status_text(DALK_E_TRUNCATED), "truncated data");
    const int all[] = {DALK_OK,          DALK_E_ARGUMENT, DALK_E_NOT_PNG, DALK_E_CORRUPT,
                       DALK_E_TRUNCATED, DALK_E_LIMIT,    DALK_E_NOMEM,   DALK_E_IO};
    std::set<std::string> texts;
    for (int s : all) texts.insert(dalk_status_text(s));
    // The set drops duplicates, so equal sizes mean that no two statuses share a text.
    EXPECT_EQ(texts.size(), std::size(all));
    // A value outside the known statuses still gives a printable text, so callers can pass on any
    // number.
    EXPECT_STREQ(dalk_status_text(-100), "unknown status");
}

}  // namespace
