// Writing with the easy interface: every format reads back identical, the
// colour type is the smallest faithful one (with analysis, from the pixels),
// and the options reach the file.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "image_fixture.hpp"

namespace {

using namespace image_test;
using dalk_test::ParsedChunk;

// An image of the format whose samples follow a pattern with every value
// range used (alpha included).
struct Owned {
    // Its pixels pointer aims into bytes below. Returning or moving an Owned keeps the vector's
    // heap buffer and so the pointer, but a copy would still point at the source's buffer.
    dalk_image img{};
    std::vector<uint8_t> bytes;
};

// Lays rows out stride bytes apart. The pad bytes at each row's end keep the 0xee fill, so padding
// that leaked into an encoded row would show up as wrong samples.
Owned pattern(const Format &f, uint32_t w, uint32_t h, size_t pad = 0) {
    Owned o;
    o.img.width = w;
    o.img.height = h;
    o.img.format = f.id;
    o.img.stride = size_t{w} * f.bytes() + pad;
    o.bytes.assign(o.img.stride * h, 0xee);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (uint32_t c = 0; c < f.channels; c++) {
                // The sum wraps modulo 2^32 and the shift keeps its top depth bits. For x = 1, y =
                // 0, c = 0 the sum is 0x9e3779b1, which gives 0x9e at 8 bits and 0x9e37 at 16.
                const uint32_t v = (x * 2654435761u + y * 40503u + c * 977u) >> (32 - f.depth);
                // Multiplying by the depth before dividing by 8 gives a byte offset: with four
                // 16-bit channels, x = 2 and c = 1 land at (8 + 1) * 16 / 8 = 18.
                uint8_t *p =
                    o.bytes.data() + y * o.img.stride + (size_t{x} * f.channels + c) * f.depth / 8;
                if (f.depth == 16) {
                    const uint16_t s = uint16_t(v);
                    // Stored in the machine's byte order. An odd pad puts 16-bit samples at odd
                    // addresses, where a direct uint16_t store would be undefined, hence memcpy.
                    std::memcpy(p, &s, 2);
                } else {
                    *p = uint8_t(v);
                }
            }
    // Taken only after the vector has its final size; resizing bytes later could leave this
    // pointer dangling.
    o.img.pixels = o.bytes.data();
    return o;
}

// Copies the encoded stream into a vector and hands the library's buffer back, so callers have
// nothing to free. The check is an EXPECT because ASSERT macros return without a value and cannot
// be used in a function that returns one.
std::vector<uint8_t> write_png(const dalk_image &img, const dalk_image_options *opt = nullptr) {
    void *png = nullptr;
    size_t size = 0;
    char msg[128];
    EXPECT_EQ(dalk_image_write_memory(&png, &size, &img, opt, msg, sizeof msg), DALK_OK) << msg;
    std::vector<uint8_t> out(static_cast<uint8_t *>(png), static_cast<uint8_t *>(png) + size);
    dalk_image_free_memory(png);
    return out;
}

std::vector<uint16_t> read_back(const std::vector<uint8_t> &png, uint32_t format) {
    dalk_image img;
    char msg[128];
    EXPECT_EQ(
        dalk_image_read_memory(&img, png.data(), png.size(), format, nullptr, msg, sizeof msg),
        DALK_OK)
        << msg;
    // The samples have to be copied out before the free, which resets img.pixels to null. They
    // leave out stride padding, so a padded source compares equal to this packed result.
    std::vector<uint16_t> s = samples_of(img);
    dalk_image_free(&img);
    return s;
}

// IHDR colour type and depth of a stream.
std::pair<int, int> header_of(const std::vector<uint8_t> &png) {
    // IHDR holds width and height in bytes 0 to 7, then depth in byte 8 and colour type in byte 9.
    // The pair is returned type first, the reverse of file order.
    for (const ParsedChunk &c : dalk_test::parse_chunks(png))
        if (c.type == "IHDR") return {c.data[9], c.data[8]};
    // No valid header has these values, so a stream without IHDR fails the comparison in the
    // caller.
    return {-1, -1};
}

bool has_chunk(const std::vector<uint8_t> &png, const std::string &type) {
    for (const ParsedChunk &c : dalk_test::parse_chunks(png))
        if (c.type == type) return true;
    return false;
}

// Every format, with and without padding and interlacing, reads back as it
// was written, in the format's own colour type.
TEST(EasyWrite, EveryFormatReadsBackIdentical) {
    // Entry i belongs to formats[i]. PNG has no BGRA sample order, so BGRA8 shares type 6 with
    // RGBA8.
    const int natural_type[9] = {0, 4, 2, 6, 6, 0, 4, 2, 6};
    for (int i = 0; i < 9; i++) {
        const Format &f = formats[i];
        for (int interlace : {0, 1}) {
            SCOPED_TRACE(std::string(f.name) + (interlace ? " interlaced" : ""));
            // Neither 37 nor 11 is a multiple of 8, so Adam7 passes end in partial blocks. Padding
            // is tried together with interlacing: RGB8 then has a stride of 37 * 3 + 5 = 116.
            Owned o = pattern(f, 37, 11, interlace ? 5 : 0);
            dalk_image_options opt{};
            opt.interlace = interlace;
            const std::vector<uint8_t> png = write_png(o.img, &opt);
            EXPECT_EQ(header_of(png), std::make_pair(natural_type[i], int(f.depth)));
            EXPECT_EQ(read_back(png, f.id), samples_of(o.img));
        }
    }
}

// Analysis of the pixels finds the smallest faithful colour type; the
// pixels read back identical whatever it chose.
TEST(EasyWrite, AnalysisPicksASmallerColourType) {
    struct Case {
        const char *what;
        uint32_t format;
        // Fills pixel x, y of a 32 x 16 image (samples of the format, 0..255 or 0..65535).
        void (*fill)(uint32_t x, uint32_t y, uint32_t s[4]);
        int color_type, depth;
    };
    // Each fill is built to allow one answer. Grey x * 7 + y takes all 233 levels from 0 to 232,
    // so it needs 8 bits; five colours overflow a 2-bit palette and take 4 bits; the 16-bit grey
    // starts at 0x0001, whose two bytes differ, so it cannot shrink to 8 bits.
    const Case cases[] = {
        {"opaque RGBA is RGB", DALK_FORMAT_RGBA8,
         [](uint32_t x, uint32_t y, uint32_t s[4]) {
             // Red and green alone make 32 * 16 = 512 distinct colours, too many for a 256-entry
             // palette, so only the constant alpha can be dropped.
             s[0] = x * 8, s[1] = y * 16, s[2] = (x * y * 7) & 0xff, s[3] = 255;
         },
         2, 8},
        {"grey RGB is grey", DALK_FORMAT_RGB8,
         [](uint32_t x, uint32_t y, uint32_t s[4]) { s[0] = s[1] = s[2] = x * 7 + y; }, 0, 8},
        {"grey with two levels is 1-bit grey", DALK_FORMAT_GRAY8,
         [](uint32_t x, uint32_t y, uint32_t s[4]) { s[0] = ((x + y) & 1) ? 255 : 0; }, 0, 1},
        {"few colours are a palette", DALK_FORMAT_RGB8,
         [](uint32_t x, uint32_t, uint32_t s[4]) { s[0] = (x % 5) * 50, s[1] = 7, s[2] = 200; }, 3,
         4},
        {"few colours with alpha: palette and tRNS", DALK_FORMAT_BGRA8,
         [](uint32_t x, uint32_t y, uint32_t s[4]) {
             // The byte store wraps x * 10 past 255 (310 becomes 54), yet the 32 values stay
             // distinct. With two alphas that makes 64 colours, more than 16, so the palette needs
             // 8-bit indices.
             s[0] = x * 10, s[1] = 3, s[2] = 9, s[3] = y == 0 ? 0 : 255;
         },
         3, 8},
        {"widened 8-bit RGBA16 is 8-bit", DALK_FORMAT_RGBA16,
         [](uint32_t x, uint32_t y, uint32_t s[4]) {
             // Multiplying by 257 repeats a byte in both halves (8 becomes 0x0808), so dropping
             // the low byte loses nothing. Alpha varies, so it has to stay.
             s[0] = x * 257 * 8, s[1] = y * 257 * 16, s[2] = ((x * 37 + y * 101) & 0xff) * 257,
             s[3] = ((x * 91 + y) & 0xff) * 257;
         },
         6, 8},
        {"true 16-bit grey-alpha stays", DALK_FORMAT_GA16,
         [](uint32_t x, uint32_t y, uint32_t s[4]) { s[0] = x * 1000 + 1, s[1] = y * 3; }, 4, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Format ids start at 1 and follow the order of the table.
        const Format &f = formats[c.format - 1];
        // Used for its buffer and stride; the loops below overwrite all the samples.
        Owned o = pattern(f, 32, 16);
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 32; x++) {
                uint32_t s[4] = {0, 0, 0, 0};
                c.fill(x, y, s);
                uint8_t *p = o.bytes.data() + y * o.img.stride + size_t{x} * f.bytes();
                for (uint32_t k = 0; k < f.channels; k++) {
                    if (f.depth == 16) {
                        const uint16_t v = uint16_t(s[k]);
                        std::memcpy(p + 2 * k, &v, 2);
                    } else {
                        p[k] = uint8_t(s[k]);
                    }
                }
            }
        dalk_image_options opt{};
        opt.analyse = 1;
        const std::vector<uint8_t> png = write_png(o.img, &opt);
        EXPECT_EQ(header_of(png), std::make_pair(c.color_type, c.depth));
        EXPECT_EQ(read_back(png, c.format), samples_of(o.img));
        // Without analysis the format's own type.
        EXPECT_EQ(header_of(write_png(o.img)).second, int(f.depth));
    }
}

// Options reach the file: level, filter, interlace and the metadata chunks.
TEST(EasyWrite, OptionsReachTheFile) {
    Owned o = pattern(formats[2], 64, 64);
    const std::vector<uint8_t> plain = write_png(o.img);
    EXPECT_FALSE(has_chunk(plain, "gAMA"));
    EXPECT_FALSE(has_chunk(plain, "tEXt"));

    dalk_image_options opt{};
    opt.level = DALK_LEVEL_NONE;
    // Without compression the file must hold all 12288 pixel bytes, plus filter bytes and chunk
    // overhead.
    EXPECT_GT(write_png(o.img, &opt).size(), 64u * 64 * 3);
    opt.level = 9;
    opt.filter = DALK_FILTER_NONE;
    const std::vector<uint8_t> none = write_png(o.img, &opt);
    const std::vector<uint8_t> rows = dalk_test::inflate_idat(none);
    // An inflated row is one filter byte followed by 192 pixel bytes, so row y starts at y * 193;
    // filter type 0 is None.
    for (size_t y = 0; y < 64; y++) EXPECT_EQ(rows[y * (64 * 3 + 1)], 0) << y;

    dalk_text_record text[2] = {{DALK_TEXT_NONE, const_cast<char *>("Title"),
                                 const_cast<char *>("test card"), 9, 0, nullptr, nullptr},
                                {DALK_TEXT_ZTXT, const_cast<char *>("Comment"),
                                 const_cast<char *>("compressed"), 10, 0, nullptr, nullptr}};
    static const uint8_t profile[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Starts afresh so that the level and filter set above do not carry over.
    opt = dalk_image_options{};
    opt.interlace = 1;
    opt.text = text;
    opt.text_count = 2;
    opt.gamma = 0.5;
    opt.phys_x = 2835;
    opt.phys_y = 2835;
    opt.phys_unit = 1;
    opt.icc_name = "test";
    opt.icc_profile = profile;
    opt.icc_length = sizeof profile;
    const std::vector<uint8_t> rich = write_png(o.img, &opt);
    for (const char *t : {"tEXt", "zTXt", "gAMA", "pHYs", "iCCP"})
        EXPECT_TRUE(has_chunk(rich, t)) << t;
    for (const ParsedChunk &c : dalk_test::parse_chunks(rich)) {
        if (c.type == "IHDR") {
            EXPECT_EQ(c.data[12], 1);
        } else if (c.type == "gAMA") {
            // gAMA stores gamma times 100000: 0.5 becomes 50000, or 0xc350.
            EXPECT_EQ(c.data, (std::vector<uint8_t>{0, 0, 0xc3, 0x50}));
        } else if (c.type == "pHYs") {
            // 2835 is 0x0b13, written big-endian for x and y; the last byte, 1, means pixels per
            // metre.
            EXPECT_EQ(c.data, (std::vector<uint8_t>{0, 0, 0x0b, 0x13, 0, 0, 0x0b, 0x13, 1}));
        }
    }
    // The file now carries a gAMA chunk, but read_back passes no options and so no screen gamma,
    // and the samples come back uncorrected.
    EXPECT_EQ(read_back(rich, DALK_FORMAT_RGB8), samples_of(o.img));

    // The fast engine (zlib at level 1 in a build without ISA-L).
    opt = dalk_image_options{};
    opt.engine = DALK_ENGINE_FAST;
    for (int interlace : {0, 1}) {
        opt.interlace = interlace;
        EXPECT_EQ(read_back(write_png(o.img, &opt), DALK_FORMAT_RGB8), samples_of(o.img));
    }

    opt = dalk_image_options{};
    opt.srgb = 1;
    opt.srgb_intent = 2;
    const std::vector<uint8_t> srgb = write_png(o.img, &opt);
    EXPECT_TRUE(has_chunk(srgb, "sRGB"));
    // The srgb option alone also brings gAMA and cHRM, which serve decoders that ignore sRGB.
    EXPECT_TRUE(has_chunk(srgb, "gAMA"));
    EXPECT_TRUE(has_chunk(srgb, "cHRM"));
}

TEST(EasyWrite, FilesRoundTrip) {
    Owned o = pattern(formats[8], 20, 9);
    const std::string path = temp_path("rgba16.png");
    char msg[128];
    ASSERT_EQ(dalk_image_write_file(path.c_str(), &o.img, nullptr, msg, sizeof msg), DALK_OK)
        << msg;
    dalk_image back;
    ASSERT_EQ(
        dalk_image_read_file(&back, path.c_str(), DALK_FORMAT_RGBA16, nullptr, msg, sizeof msg),
        DALK_OK);
    EXPECT_EQ(samples_of(back), samples_of(o.img));
    dalk_image_free(&back);
    std::remove(path.c_str());

    EXPECT_EQ(dalk_image_write_file("/nonexistent/dir/x.png", &o.img, nullptr, msg, sizeof msg),
              DALK_E_IO);
    EXPECT_NE(std::string(msg).find("/nonexistent/dir/x.png"), std::string::npos);
    // A full device: the write fails, and the device (not a regular file)
    // is left where it is.
    struct stat st;
    if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
        // Opening this device succeeds and writing to it reports no space, so this reaches the
        // write error, not the open error tested above.
        EXPECT_EQ(dalk_image_write_file("/dev/full", &o.img, nullptr, msg, sizeof msg), DALK_E_IO);
        EXPECT_STREQ(msg, "Write Error");
        EXPECT_EQ(stat("/dev/full", &st), 0);
    }
}

TEST(EasyWrite, BadArguments) {
    Owned o = pattern(formats[3], 4, 4);
    // Non-zero start values let the checks after the three calls show that failing calls clear
    // both outputs.
    void *png = reinterpret_cast<void *>(1);
    size_t size = 1;
    char msg[64];
    auto status = [&](const dalk_image &img, const dalk_image_options *opt = nullptr) {
        return dalk_image_write_memory(&png, &size, &img, opt, msg, sizeof msg);
    };
    EXPECT_EQ(dalk_image_write_memory(nullptr, &size, &o.img, nullptr, msg, sizeof msg),
              DALK_E_ARGUMENT);
    EXPECT_EQ(dalk_image_write_memory(&png, nullptr, &o.img, nullptr, msg, sizeof msg),
              DALK_E_ARGUMENT);
    EXPECT_EQ(dalk_image_write_memory(&png, &size, nullptr, nullptr, msg, sizeof msg),
              DALK_E_ARGUMENT);
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(size, 0u);
    struct Case {
        const char *what;
        void (*spoil)(dalk_image &, dalk_image_options &);
    };
    // Most values sit just past a limit: a row of four RGBA8 pixels needs 16 bytes, so 15 is one
    // short; format ids end at 9, levels at 9 and sRGB intents at 3.
    const Case cases[] = {
        {"no pixels", [](dalk_image &i, dalk_image_options &) { i.pixels = nullptr; }},
        {"zero width", [](dalk_image &i, dalk_image_options &) { i.width = 0; }},
        {"zero height", [](dalk_image &i, dalk_image_options &) { i.height = 0; }},
        {"unknown format", [](dalk_image &i, dalk_image_options &) { i.format = 10; }},
        {"short stride", [](dalk_image &i, dalk_image_options &) { i.stride = 15; }},
        {"level 10", [](dalk_image &, dalk_image_options &p) { p.level = 10; }},
        {"filter bits", [](dalk_image &, dalk_image_options &p) { p.filter = 1; }},
        {"sRGB intent", [](dalk_image &, dalk_image_options &p) { p.srgb = 1, p.srgb_intent = 4; }},
        {"engine", [](dalk_image &, dalk_image_options &p) { p.engine = 99; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Copies only the descriptor and shares the pixels, so spoiling it leaves o.img intact for
        // the next case.
        dalk_image img = o.img;
        dalk_image_options opt{};
        c.spoil(img, opt);
        EXPECT_EQ(status(img, &opt), DALK_E_ARGUMENT);
        EXPECT_NE(msg[0], '\0');
        // The directory does not exist, so getting the argument error and not DALK_E_IO shows that
        // arguments are checked before the file is opened.
        EXPECT_EQ(dalk_image_write_file("/nonexistent/x.png", &img, &opt, msg, sizeof msg),
                  DALK_E_ARGUMENT);
    }
    // Freeing null must be accepted and do no harm.
    dalk_image_free_memory(nullptr);
}

}  // namespace
