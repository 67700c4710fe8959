// Chunk framing, the signature, IHDR/PLTE/IDAT/IEND and every ancillary
// chunk writer: exact bytes, checks and corrections.
#include <zlib.h>

#include <cmath>
#include <functional>

#include "writer_fixture.hpp"

using namespace dalk_test;
using dalk_test::bytes_of;

namespace {

// The expected form of one whole chunk, framed by the test's own ChunkBuilder, so that the
// library's output is compared with bytes it did not produce.
std::vector<uint8_t> chunk_bytes(const char *type, const std::vector<uint8_t> &data) {
    ChunkBuilder b;
    b.chunk(type, data);
    return b.bytes();
}

// Payload of a chunk that holds a single PNG integer. The gAMA cases use it, where a gamma of
// 0.45455 is stored as 45455.
std::vector<uint8_t> be32(uint32_t v) {
    std::vector<uint8_t> out;
    put_be32(out, v);
    return out;
}

}  // namespace

// The sink keeps everything written, and the comparisons are on its whole content, so it is
// emptied before each new way of writing the chunk.
TEST(ChunkFraming, WholeAndThreePartCallsWriteTheSameChunk) {
    Writer w;
    const std::vector<uint8_t> data = {1, 2, 3, 0, 255};
    const uint8_t type[5] = {'v', 'p', 'A', 'g', 0};
    ASSERT_TRUE(w.run([&] { dalk_write_chunk(w.ctx, type, data.data(), 5); }));
    EXPECT_EQ(w.sink.bytes, chunk_bytes("vpAg", data));

    w.sink.bytes.clear();
    ASSERT_TRUE(w.run([&] {
        // The length goes out ahead of the data, so the blocks that follow must add up to it: 2 +
        // 3 = 5. The null block of 7 between them may change neither the bytes nor the CRC, or the
        // result would differ from the chunk written in one call.
        dalk_write_chunk_start(w.ctx, type, 5);
        dalk_write_chunk_data(w.ctx, data.data(), 2);
        dalk_write_chunk_data(w.ctx, nullptr, 7);  // ignored
        dalk_write_chunk_data(w.ctx, data.data() + 2, 3);
        dalk_write_chunk_end(w.ctx);
    }));
    EXPECT_EQ(w.sink.bytes, chunk_bytes("vpAg", data));

    w.sink.bytes.clear();
    // Null data is accepted when the length is zero. The next test shows that null with a length
    // of 4 is an error.
    ASSERT_TRUE(w.run([&] { dalk_write_chunk(w.ctx, type, nullptr, 0); }));
    EXPECT_EQ(w.sink.bytes, chunk_bytes("vpAg", {}));
}

// Both refusals must come before the length and type are written, because a header already in the
// output could not be taken back. Each case has its own Writer, so an earlier failure cannot
// affect the later one.
TEST(ChunkFraming, RefusesLengthsItCannotHonour) {
    const uint8_t type[5] = {'v', 'p', 'A', 'g', 0};
    {
        Writer w;
        EXPECT_FALSE(w.run([&] { dalk_write_chunk(w.ctx, type, nullptr, 4); }));
        EXPECT_TRUE(w.sink.bytes.empty());
    }
    {
        Writer w;
        // PNG limits a chunk length to 2^31 - 1, so 0x80000000 is the first value out of range.
        EXPECT_FALSE(w.run([&] { dalk_write_chunk_start(w.ctx, type, 0x80000000u); }));
        EXPECT_TRUE(w.sink.bytes.empty());
    }
}

TEST(ChunkFraming, CrcIgnoresReadPolicyFlags) {
    Writer w;
    // These flags tell a reader how to treat CRCs, but they live in the same flags word a writer
    // has. A writer that honoured them would leave out or miscompute the CRC and give an
    // unreadable file.
    w.ctx->flags |= DALK_FLAG_CRC_CRIT_IGNORE | DALK_FLAG_CRC_ANC_USE | DALK_FLAG_CRC_ANC_NOWARN;
    const std::vector<uint8_t> data = {9, 8, 7};
    ASSERT_TRUE(w.run([&] {
        // One critical and one ancillary type are written because the flags treat the two classes
        // separately. The payload of IEND does not matter here, as dalk_write_chunk only frames
        // what it is given.
        dalk_write_chunk(w.ctx, dalk_IEND, data.data(), 3);
        dalk_write_chunk(w.ctx, dalk_tEXt, data.data(), 3);
    }));
    auto expect = chunk_bytes("IEND", data);
    auto second = chunk_bytes("tEXt", data);
    expect.insert(expect.end(), second.begin(), second.end());
    EXPECT_EQ(w.sink.bytes, expect);
}

// sig_bytes counts the signature bytes the caller has already dealt with. With 2, output starts at
// the third byte, 78, and six bytes follow; with 8 nothing is written.
TEST(Signature, WritesOnlyTheBytesNotYetHandled) {
    const std::vector<uint8_t> sig = {137, 80, 78, 71, 13, 10, 26, 10};
    struct Case {
        int sig_bytes;
        // The signature mode bit is set for counts of 0 and 2 but not for 3 and 8, so the cases
        // sit on both sides of the limit of 3.
        bool sets_mode;
    } cases[] = {{0, true}, {2, true}, {3, false}, {8, false}};
    for (const Case &c : cases) {
        Writer w;
        w.ctx->stream.sig_bytes = uint8_t(c.sig_bytes);
        ASSERT_TRUE(w.run([&] { dalk::write_signature(w.ctx); }));
        EXPECT_EQ(w.sink.bytes, std::vector<uint8_t>(sig.begin() + c.sig_bytes, sig.end()))
            << c.sig_bytes;
        EXPECT_EQ((w.ctx->mode & DALK_MODE_HAVE_SIGNATURE) != 0, c.sets_mode) << c.sig_bytes;
    }
}

// Each colour type has its own set of depths and its own message. The table gives every valid type
// at least one accepted and one refused depth, and ends with the type values 1 and 7, which PNG
// does not define.
TEST(IHDR, RejectsImpossibleColourAndDepthCombinations) {
    struct Case {
        int depth, color;
        const char *error;  // null: accepted
    } cases[] = {
        {1, 0, nullptr},
        {16, 0, nullptr},
        {3, 0, "Invalid bit depth for grayscale image"},
        {4, 2, "Invalid bit depth for RGB image"},
        {8, 2, nullptr},
        {16, 3, "Invalid bit depth for paletted image"},
        {2, 3, nullptr},
        {4, 4, "Invalid bit depth for grayscale+alpha image"},
        {16, 4, nullptr},
        {1, 6, "Invalid bit depth for RGBA image"},
        {16, 6, nullptr},
        {8, 1, "Invalid image color type specified"},
        {8, 7, "Invalid image color type specified"},
    };
    for (const Case &c : cases) {
        Writer w;
        // The size and the three method arguments are valid throughout, so a failure can only come
        // from the depth and colour pair.
        const bool ok = w.run([&] { dalk::write_IHDR(w.ctx, 3, 2, c.depth, c.color, 0, 0, 0); });
        EXPECT_EQ(ok, c.error == nullptr) << c.depth << "/" << c.color;
        if (c.error) {
            EXPECT_EQ(w.last_error(), c.error);
            // The checks must finish before the chunk is started, so a refused header leaves no
            // partial output.
            EXPECT_TRUE(w.sink.bytes.empty());
        }
    }
}

// Zero and anything from 0x80000000 up are refused as sizes. 0x7fffffff is a legal width, so the
// last case gets past those checks and fails only when the length of a row is computed.
TEST(IHDR, RejectsSizesNoDecoderAccepts) {
    struct Case {
        uint32_t width, height;
        int depth, color;
        const char *error;
    } cases[] = {
        {0, 1, 8, 0, "Image width or height is zero in IHDR"},
        {1, 0, 8, 0, "Image width or height is zero in IHDR"},
        {0x80000000u, 1, 1, 0, "Invalid image size in IHDR"},
        {1, 0x80000000u, 1, 0, "Invalid image size in IHDR"},
        // 2^31 - 1 pixels of 16 bytes: no 32-bit row buffer can hold them.
        {0x7fffffffu, 1, 16, 6, "Row has too many bytes to allocate in memory."},
    };
    for (const Case &c : cases) {
        Writer w;
        EXPECT_FALSE(
            w.run([&] { dalk::write_IHDR(w.ctx, c.width, c.height, c.depth, c.color, 0, 0, 0); }));
        EXPECT_EQ(w.last_error(), c.error);
    }
}

// Unknown compression, filter and interlace values are not fatal. Each gives a warning and is
// replaced, here 1, 3 and 7 by 0, 0 and 1, and the header is still written.
TEST(IHDR, CorrectsMethodsAndWritesTheHeader) {
    Writer w;
    ASSERT_TRUE(w.run([&] { dalk::write_IHDR(w.ctx, 0x01020304, 5, 16, 6, 1, 3, 7); }));
    // The 13 bytes are width, height, depth, colour type, compression, filter and interlace. The
    // width 0x01020304 has four different bytes, so a wrong byte order would show.
    std::vector<uint8_t> data = {1, 2, 3, 4, 0, 0, 0, 5, 16, 6, 0, 0, 1};
    EXPECT_EQ(w.sink.bytes, chunk_bytes("IHDR", data));
    EXPECT_EQ(w.rep.warnings, (std::vector<std::string>{"Invalid compression type specified",
                                                        "Invalid filter type specified",
                                                        "Invalid interlace type specified"}));
    EXPECT_EQ(w.ctx->mode, DALK_MODE_HAVE_IHDR);
    // Four channels of 16 bits make 64 bits a pixel, so a row takes 8 bytes for each pixel of
    // width. The caller_ fields start out equal to the file's own format.
    EXPECT_EQ(w.ctx->geom.channels, 4);
    EXPECT_EQ(w.ctx->geom.pixel_depth, 64);
    EXPECT_EQ(w.ctx->geom.rowbytes, 0x01020304u * 8);
    EXPECT_EQ(w.ctx->geom.caller_width, 0x01020304u);
    EXPECT_EQ(w.ctx->geom.caller_channels, 4);
    EXPECT_EQ(w.ctx->geom.caller_bit_depth, 16);
    EXPECT_EQ(w.ctx->geom.interlaced, 1);
}

// Filter method 64 is kept when three conditions hold together: the MNG feature is allowed, no PNG
// signature was written, and the colour type is 2 or 6. Each of the last three rows breaks one of
// them and expects 0.
TEST(IHDR, KeepsIntrapixelFilterOnlyWhenPermittedOutsidePng) {
    struct Case {
        uint32_t mng;
        bool signature;
        int color;
        int expected_filter;
    } cases[] = {
        {DALK_MNG_ALLOW_FILTER_64, false, 2, 64},
        {DALK_MNG_ALLOW_FILTER_64, false, 6, 64},
        {DALK_MNG_ALLOW_FILTER_64, true, 2, 0},
        {DALK_MNG_ALLOW_FILTER_64, false, 0, 0},
        {0, false, 2, 0},
    };
    for (const Case &c : cases) {
        Writer w;
        w.ctx->legacy.mng_features = c.mng;
        // The bit is set by hand, so the context looks as if a signature had gone out while the
        // sink holds nothing but the header chunk.
        if (c.signature) w.ctx->mode |= DALK_MODE_HAVE_SIGNATURE;
        ASSERT_TRUE(w.run([&] { dalk::write_IHDR(w.ctx, 1, 1, 8, c.color, 0, 64, 0); }));
        auto chunks = w.chunks();
        ASSERT_EQ(chunks.size(), 1u);
        // Byte 11 is the filter method: it follows 4 bytes of width, 4 of height, and the depth,
        // colour type and compression bytes.
        EXPECT_EQ(chunks[0].data[11], c.expected_filter);
        EXPECT_EQ(w.rep.has_warning("Invalid filter type specified"), c.expected_filter == 0);
        // The signature bit does not survive IHDR.
        EXPECT_EQ(w.ctx->mode, DALK_MODE_HAVE_IHDR);
    }
}

// Defaults depend on the image. Without a preset, palette images and depths below 8 get filter
// mask 0x08 and the others 0xf8; the strategy then follows the mask, Z_DEFAULT_STRATEGY for 0x08
// and Z_FILTERED otherwise.
TEST(IHDR, ChoosesFilterAndStrategyDefaultsAndStartsTheStream) {
    struct Case {
        int depth, color;
        // Zero means that no filters were chosen. A nonzero mask is kept, and it also decides the
        // strategy: palette images normally get the default one, but with preset 0x20 they get
        // Z_FILTERED.
        uint8_t preset_filters;
        uint8_t filters;
        int strategy;
    } cases[] = {
        {8, 2, 0, 0xf8, Z_FILTERED},
        {16, 0, 0, 0xf8, Z_FILTERED},
        {8, 3, 0, 0x08, Z_DEFAULT_STRATEGY},
        {4, 0, 0, 0x08, Z_DEFAULT_STRATEGY},
        {8, 2, 0x08, 0x08, Z_DEFAULT_STRATEGY},
        {8, 3, 0x20, 0x20, Z_FILTERED},
    };
    for (const Case &c : cases) {
        Writer w;
        w.ctx->filter.enabled_filters = c.preset_filters;
        ASSERT_TRUE(w.run([&] { dalk::write_IHDR(w.ctx, 4, 4, c.depth, c.color, 0, 0, 0); }));
        EXPECT_EQ(w.ctx->filter.enabled_filters, c.filters);
        EXPECT_EQ(w.ctx->deflate.compression_strategy, c.strategy);
        EXPECT_EQ(w.ctx->deflate.compression_level, Z_DEFAULT_COMPRESSION);
        EXPECT_EQ(w.ctx->deflate.memory_level, 8);
        EXPECT_EQ(w.ctx->deflate.window_bits, 15);
        EXPECT_EQ(w.ctx->deflate.compression_method, 8);
        EXPECT_EQ(w.ctx->zs.zstream_ready, 1);
        // The whole compression buffer is free at this point, since the stream has been started
        // but has not compressed anything.
        EXPECT_EQ(w.ctx->zs.zstream.next_out, w.ctx->zs.compression_buffer);
        EXPECT_EQ(w.ctx->zs.zstream.avail_out, w.ctx->zs.compression_buffer_size);
    }
}

// The setters must run before write_IHDR, because that call starts the zlib stream with whatever
// settings it finds and fills in only those the caller left alone.
TEST(IHDR, CallerSettingsSurviveAndBadOnesLeaveTheStreamUnstarted) {
    Writer w;
    ASSERT_TRUE(w.run([&] {
        dalk_set_compression_level(w.ctx, 9);
        dalk_set_compression_mem_level(w.ctx, 9);
        dalk_set_compression_strategy(w.ctx, Z_RLE);
        dalk_set_compression_window_bits(w.ctx, 10);
        dalk::write_IHDR(w.ctx, 4, 4, 8, 0, 0, 0, 0);
    }));
    EXPECT_EQ(w.ctx->deflate.compression_level, 9);
    EXPECT_EQ(w.ctx->deflate.memory_level, 9);
    EXPECT_EQ(w.ctx->deflate.compression_strategy, Z_RLE);
    EXPECT_EQ(w.ctx->deflate.window_bits, 10);
    EXPECT_EQ(w.ctx->zs.zstream_ready, 1);

    // 24..31 would make zlib write gzip streams into PNG chunks.
    for (int bits : {16, 24, 31, 4, -15}) {
        Writer bad;
        // A bad window does not stop the header from being written. It shows only in
        // zstream_ready, and compressing later is what fails, as
        // DeflateFailureIsFatalAndLeavesNothingAllocated checks.
        ASSERT_TRUE(bad.run([&] {
            dalk_set_compression_window_bits(bad.ctx, bits);
            dalk::write_IHDR(bad.ctx, 4, 4, 8, 0, 0, 0, 0);
        }));
        EXPECT_EQ(bad.ctx->zs.zstream_ready, 0) << bits;
    }
}

// The same bad count is fatal for a palette image, which cannot be shown without its palette, and
// only a warning for an RGB image, where the palette is a suggestion. Grey images may not have a
// palette at all, so the request is dropped with a warning.
TEST(PLTE, ChecksCountAndColourType) {
    // Four entries are given and the other sixteen are zero. The count of 257 goes beyond this
    // array, so it has to be refused before any entry is read.
    const dalk_palette_entry pal[20] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    struct Case {
        int color, depth;
        uint32_t count;
        // Without the MNG feature an empty palette is fatal for colour type 3; with it the chunk
        // is written with no data.
        uint32_t mng;
        bool fatal;
        const char *warning;
        bool written;
    } cases[] = {
        {3, 8, 3, 0, false, nullptr, true},
        {2, 8, 3, 0, false, nullptr, true},
        {6, 8, 2, 0, false, nullptr, true},
        {3, 8, 0, 0, true, nullptr, false},
        {3, 8, 257, 0, true, nullptr, false},
        {3, 8, 0, DALK_MNG_ALLOW_EMPTY_PLTE, false, nullptr, true},
        // A palette image holds no more entries than its indices reach.
        {3, 2, 4, 0, false, nullptr, true},
        {3, 2, 20, 0, true, nullptr, false},
        {3, 1, 2, 0, false, nullptr, true},
        {3, 1, 3, 0, true, nullptr, false},
        {3, 4, 17, 0, true, nullptr, false},
        {2, 8, 0, 0, false, "Invalid number of colors in palette", false},
        {0, 8, 3, 0, false, "Ignoring request to write a PLTE chunk in grayscale PNG", false},
        {4, 8, 3, 0, false, "Ignoring request to write a PLTE chunk in grayscale PNG", false},
    };
    for (const Case &c : cases) {
        Writer w;
        w.begin(2, 2, c.depth, c.color);
        // Set after begin, so that it takes part in the palette check but not in writing the
        // header.
        w.ctx->legacy.mng_features = c.mng;
        const bool ok = w.run([&] { dalk::write_PLTE(w.ctx, pal, c.count); });
        EXPECT_EQ(ok, !c.fatal);
        if (c.fatal) {
            EXPECT_EQ(w.last_error(), "Invalid number of colors in palette");
        }
        if (c.warning) {
            EXPECT_EQ(w.rep.warnings, std::vector<std::string>{c.warning});
        }
        if (c.written) {
            std::vector<uint8_t> data;
            // Three bytes per entry in red, green, blue order, so the chunk length is always a
            // multiple of 3.
            for (uint32_t i = 0; i < c.count; ++i)
                data.insert(data.end(), {pal[i].red, pal[i].green, pal[i].blue});
            EXPECT_EQ(w.sink.bytes, chunk_bytes("PLTE", data));
            EXPECT_EQ(w.ctx->xf.palette_count, c.count);
            EXPECT_TRUE(w.ctx->mode & DALK_MODE_HAVE_PLTE);
        } else {
            EXPECT_TRUE(w.sink.bytes.empty());
            // A refused palette must not set the mode bit, since that bit tells later calls that a
            // PLTE is already in the file.
            EXPECT_FALSE(w.ctx->mode & DALK_MODE_HAVE_PLTE);
        }
    }
}

// The first header byte holds the window size in its high four bits, as log2 of the size minus 8:
// 0 is 256 bytes, 1 is 512 and 7 is 32K. For a small image the window is cut to the smallest one
// that covers the inflated data, which is (row bytes + 1) * height because each row has a filter
// byte.
TEST(IDAT, RewritesTheZlibHeaderOfTheFirstChunkOnly) {
    struct Case {
        uint32_t width, height;
        int depth, color, interlace;
        // 15 by 16 at 8 bits gives (15 + 1) * 16 = 256 bytes, which just fits the 256-byte window.
        // Interlaced, the same 240 pixels are spread over 30 pass rows, so there are 30 filter
        // bytes and 270 bytes in all.
        uint8_t cmf, flg;  // expected first two bytes
    } cases[] = {
        {1, 1, 8, 0, 0, 0x08, 0x99},      // 2 bytes of image: a 256-byte window
        {127, 1, 8, 0, 0, 0x08, 0x99},    // 128 bytes
        {128, 1, 8, 0, 0, 0x08, 0x99},    // 129 bytes
        {256, 1, 8, 0, 0, 0x18, 0x95},    // 257 bytes: 512
        {127, 129, 8, 0, 0, 0x78, 0x9c},  // 16512 bytes: stays 32K
        {16384, 1, 1, 0, 0, 0x78, 0x9c},  // too wide to be considered
        {1, 16384, 1, 0, 0, 0x78, 0x9c},  // too tall
        {15, 16, 8, 0, 0, 0x08, 0x99},    // 256 bytes
        // The same image interlaced inflates to 270 bytes: the window must
        // cover them, so 512.
        {15, 16, 8, 0, 1, 0x18, 0x95},
    };
    for (const Case &c : cases) {
        Writer w;
        w.begin(c.width, c.height, c.depth, c.color, c.interlace);
        // 0x78 0x9c is zlib's usual header for a 32K window. The two bytes after it only have to
        // come through unchanged.
        uint8_t first[4] = {0x78, 0x9c, 0xaa, 0xbb};
        // A first byte of 0x79 would be fatal at the start of the stream, as the next test shows.
        // Here it is accepted and left alone, because a later IDAT merely continues the stream and
        // its first bytes are ordinary data.
        uint8_t second[2] = {0x79, 0x9c};
        ASSERT_TRUE(w.run([&] {
            dalk::write_IDAT(w.ctx, first, 4);
            dalk::write_IDAT(w.ctx, second, 2);
        })) << w.last_error();
        auto chunks = w.chunks();
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{c.cmf, c.flg, 0xaa, 0xbb}))
            << c.width << "x" << c.height << " interlace " << c.interlace;
        // Checks the table itself: zlib requires the two header bytes, read as one number, to be a
        // multiple of 31. For example 0x0899 is 2201, or 31 * 71, so the second byte has to change
        // along with the first.
        EXPECT_EQ((c.cmf * 256 + c.flg) % 31, 0);
        EXPECT_EQ(chunks[1].data, (std::vector<uint8_t>{0x79, 0x9c}));
        EXPECT_TRUE(w.ctx->mode & DALK_MODE_HAVE_IDAT);
    }
}

// The low four bits of the first byte must be 8 for deflate, and 0x79 has 9. In 0x88 the method is
// right, but the window field is 8, one more than the 32K that zlib allows.
TEST(IDAT, FirstChunkWithABadZlibHeaderIsFatal) {
    for (uint8_t cmf : {uint8_t(0x79), uint8_t(0x88)}) {
        Writer w;
        w.begin(1, 1, 8, 0);
        uint8_t data[2] = {cmf, 0x9c};
        EXPECT_FALSE(w.run([&] { dalk::write_IDAT(w.ctx, data, 2); }));
        EXPECT_EQ(w.last_error(), "Invalid zlib compression method or flags in IDAT");
        EXPECT_TRUE(w.sink.bytes.empty());
    }
}

// IEND has no data, so the chunk consists of a zero length, the type and the CRC.
TEST(IEND, WritesAnEmptyChunk) {
    Writer w;
    ASSERT_TRUE(w.run([&] { dalk::write_IEND(w.ctx); }));
    EXPECT_EQ(w.sink.bytes, chunk_bytes("IEND", {}));
    EXPECT_TRUE(w.ctx->mode & DALK_MODE_HAVE_IEND);
}

// One ancillary writer call on an image set up by `begin`: the chunk it must
// write (or none) and the warning it must give (or none).
struct AncillaryCase {
    const char *name;
    int depth, color;
    // Copied straight into the context, so the limits that depend on the palette size can be
    // tested without a PLTE chunk in the output.
    uint16_t palette_count;
    std::function<void(dalk_struct *)> write;
    const char *type;  // null: no chunk
    // Compared only when type is set; the cases that expect no chunk leave it empty.
    std::vector<uint8_t> data;
    // Null means that the call must give no warning whatever, so a chunk written with a complaint
    // also fails.
    const char *warning;
};

// Bad ancillary data must not stop the image: every call has to return normally, and a refused
// value costs a warning and the chunk. Most groups pair the last accepted value with the first
// refused one, so a limit that moves by one is noticed.
TEST(AncillaryChunks, ChecksAndLayouts) {
    dalk_color16 c16{};
    // The tRNS case with three palette entries writes only two of these. PNG treats palette
    // entries without an alpha value as opaque, so a shorter list is fine, while one longer than
    // the palette is refused.
    const uint8_t alpha[4] = {10, 20, 30, 40};
    const uint16_t hist[3] = {1, 0x1234, 0xffff};
    const std::vector<AncillaryCase> cases = {
        {"gAMA", 8, 0, 0, [](dalk_struct *c) { dalk::write_gAMA(c, 0.45455); }, "gAMA", be32(45455),
         nullptr},
        {"gAMA negative",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_gAMA(c, -1.0); },
         nullptr,
         {},
         "Ignoring attempt to write out-of-range gAMA value"},
        {"gAMA fixed", 8, 0, 0, [](dalk_struct *c) { dalk::write_gAMA_fixed(c, 100000); }, "gAMA",
         be32(100000), nullptr},
        {"sRGB", 8, 0, 0, [](dalk_struct *c) { dalk::write_sRGB(c, 3); }, "sRGB", {3}, nullptr},
        {"sRGB bad intent",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_sRGB(c, 4); },
         nullptr,
         {},
         "Invalid sRGB rendering intent specified"},
        {"sRGB negative intent",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_sRGB(c, -1); },
         nullptr,
         {},
         "Invalid sRGB rendering intent specified"},
        {"gAMA zero",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_gAMA(c, 0.0); },
         nullptr,
         {},
         "Ignoring attempt to write out-of-range gAMA value"},
        {"gAMA fixed beyond 31 bits",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_gAMA_fixed(c, 0x80000000u); },
         nullptr,
         {},
         "Ignoring attempt to write out-of-range gAMA value"},
        {"gAMA fixed largest", 8, 0, 0,
         [](dalk_struct *c) { dalk::write_gAMA_fixed(c, 0x7fffffffu); }, "gAMA", be32(0x7fffffff),
         nullptr},
        {"sBIT grey",
         4,
         0,
         0,
         [](dalk_struct *c) {
             // The fields are red, green, blue, grey and alpha. A grey image writes only the grey
             // one, and 3 is valid because it lies between 1 and the depth of 4.
             dalk_sig_bits s{0, 0, 0, 3, 0};
             dalk::write_sBIT(c, &s, 0);
         },
         "sBIT",
         {3},
         nullptr},
        {"sBIT grey too deep",
         4,
         0,
         0,
         [](dalk_struct *c) {
             // 5 significant bits cannot come from a 4-bit sample, so the chunk is dropped.
             dalk_sig_bits s{0, 0, 0, 5, 0};
             dalk::write_sBIT(c, &s, 0);
         },
         nullptr,
         {},
         "Invalid sBIT depth specified"},
        {"sBIT RGBA",
         16,
         6,
         0,
         [](dalk_struct *c) {
             // The grey field is skipped for a colour image. Alpha has 16, equal to the depth,
             // which is the largest value allowed.
             dalk_sig_bits s{12, 13, 14, 0, 16};
             dalk::write_sBIT(c, &s, 6);
         },
         "sBIT",
         {12, 13, 14, 16},
         nullptr},
        {"sBIT alpha zero",
         8,
         4,
         0,
         [](dalk_struct *c) {
             // Grey is valid at 8, but the alpha field is zero. One bad field is enough to refuse
             // the whole chunk, and zero is not taken to mean unspecified.
             dalk_sig_bits s{0, 0, 0, 8, 0};
             dalk::write_sBIT(c, &s, 4);
         },
         nullptr,
         {},
         "Invalid sBIT depth specified"},
        {"sBIT palette",
         2,
         3,
         4,
         [](dalk_struct *c) {
             // The limit for a palette image is 8 and not its depth of 2, because sBIT describes
             // the palette entries and those have 8 bits per colour.
             dalk_sig_bits s{8, 5, 1, 0, 0};
             dalk::write_sBIT(c, &s, 3);
         },
         "sBIT",
         {8, 5, 1},
         nullptr},
        {"sBIT palette over 8",
         2,
         3,
         4,
         [](dalk_struct *c) {
             // 9 is one more than the 8 bits of a palette entry.
             dalk_sig_bits s{9, 5, 1, 0, 0};
             dalk::write_sBIT(c, &s, 3);
         },
         nullptr,
         {},
         "Invalid sBIT depth specified"},
        {"cHRM", 8, 2, 0,
         [](dalk_struct *c) {
             // The arguments are x and y of white, red, green and blue, and each is stored
             // multiplied by 100000, so 0.3127 becomes 31270.
             dalk::write_cHRM(c, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
         },
         "cHRM",
         [] {
             std::vector<uint8_t> d;
             for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
                 put_be32(d, v);
             return d;
         }(),
         nullptr},
        {"cHRM white",
         8,
         2,
         0,
         [](dalk_struct *c) { dalk::write_cHRM(c, 0.5, 0.6, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06); },
         nullptr,
         {},
         "Invalid cHRM white point specified"},
        {"cHRM green",
         8,
         2,
         0,
         [](dalk_struct *c) { dalk::write_cHRM(c, 0.3, 0.3, 0.64, 0.33, -0.1, 0.6, 0.15, 0.06); },
         nullptr,
         {},
         "Invalid cHRM green point specified"},
        {"cHRM NaN",
         8,
         2,
         0,
         [](dalk_struct *c) {
             // 0.0 / 0.0 is NaN, and every ordered comparison with NaN is false. A check that only
             // looked for values too small or too large would let it through, so this case pins
             // down that it is refused.
             dalk::write_cHRM(c, 0.3, 0.3, 0.64, 0.33, 0.3, 0.6, 0.15, 0.0 / 0.0);
         },
         nullptr,
         {},
         "Invalid cHRM blue point specified"},
        {"cHRM fixed", 8, 2, 0,
         [](dalk_struct *c) {
             // The fixed-point call takes values already multiplied by 100000. Unlike the
             // floating-point call, which refuses a green x of -0.1, it accepts the -5 here and
             // stores it in two's complement as 0xfffffffb.
             dalk::write_cHRM_fixed(c, 31270, 32900, 64000, 33000, 30000, 60000, -5, 6000);
         },
         "cHRM",
         [] {
             std::vector<uint8_t> d;
             for (uint32_t v :
                  {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, uint32_t(-5), 6000u})
                 put_be32(d, v);
             return d;
         }(),
         nullptr},
        {"cHRM fixed red",
         8,
         2,
         0,
         [](dalk_struct *c) {
             // x and y of a point may not add up to more than one: for red, 64000 + 40000 = 104000
             // is over 100000.
             dalk::write_cHRM_fixed(c, 31270, 32900, 64000, 40000, 30000, 60000, 15000, 6000);
         },
         nullptr,
         {},
         "Invalid cHRM fixed red point specified"},
        {"tRNS palette",
         8,
         3,
         3,
         [&](dalk_struct *c) { dalk::write_tRNS(c, alpha, &c16, 2, 3); },
         "tRNS",
         {10, 20},
         nullptr},
        {"tRNS palette too many",
         8,
         3,
         2,
         [&](dalk_struct *c) { dalk::write_tRNS(c, alpha, &c16, 3, 3); },
         nullptr,
         {},
         "Invalid number of transparent colors specified"},
        {"tRNS grey 15 of 4 bits",
         4,
         0,
         0,
         [](dalk_struct *c) {
             // The fields are palette index, red, green, blue and grey. 15 is the largest 4-bit
             // value, and it still takes two bytes in the chunk.
             dalk_color16 t{0, 0, 0, 0, 15};
             dalk::write_tRNS(c, nullptr, &t, 1, 0);
         },
         "tRNS",
         {0, 15},
         nullptr},
        {"tRNS grey 16 of 4 bits",
         4,
         0,
         0,
         [](dalk_struct *c) {
             // 16 needs five bits, so no sample of a 4-bit image could ever match it.
             dalk_color16 t{0, 0, 0, 0, 16};
             dalk::write_tRNS(c, nullptr, &t, 1, 0);
         },
         nullptr,
         {},
         "Ignoring attempt to write tRNS chunk out-of-range for bit_depth"},
        {"tRNS RGB16",
         16,
         2,
         0,
         [](dalk_struct *c) {
             // Every digit pair differs, so a swapped byte or a swapped channel would show in the
             // six bytes written.
             dalk_color16 t{0, 0x1234, 0x5678, 0x9abc, 0};
             dalk::write_tRNS(c, nullptr, &t, 1, 2);
         },
         "tRNS",
         {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc},
         nullptr},
        {"tRNS RGB8 wide",
         8,
         2,
         0,
         [](dalk_struct *c) {
             // Only green is out of range, at 0x100 against a largest 8-bit value of 255. The
             // chunk is dropped whole, since cutting the value to 0 would make a different colour
             // transparent.
             dalk_color16 t{0, 1, 0x100, 3, 0};
             dalk::write_tRNS(c, nullptr, &t, 1, 2);
         },
         nullptr,
         {},
         "Ignoring attempt to write 16-bit tRNS chunk when bit_depth is 8"},
        {"tRNS RGBA",
         8,
         6,
         0,
         [&](dalk_struct *c) { dalk::write_tRNS(c, nullptr, &c16, 1, 6); },
         nullptr,
         {},
         "Can't write tRNS with an alpha channel"},
        {"bKGD index",
         8,
         3,
         3,
         [](dalk_struct *c) {
             // With three palette entries the valid indices are 0 to 2. A palette image stores
             // just this index, in one byte.
             dalk_color16 b{2, 0, 0, 0, 0};
             dalk::write_bKGD(c, &b, 3);
         },
         "bKGD",
         {2},
         nullptr},
        {"bKGD index too big",
         8,
         3,
         3,
         [](dalk_struct *c) {
             // 3 equals the number of entries, so it points one past the last of them.
             dalk_color16 b{3, 0, 0, 0, 0};
             dalk::write_bKGD(c, &b, 3);
         },
         nullptr,
         {},
         "Invalid background palette index"},
        {"bKGD RGB",
         8,
         2,
         0,
         [](dalk_struct *c) {
             // At depth 8 each colour is still written as two bytes, the first of them zero, and
             // 255 is the largest value accepted.
             dalk_color16 b{0, 1, 2, 255, 0};
             dalk::write_bKGD(c, &b, 2);
         },
         "bKGD",
         {0, 1, 0, 2, 0, 255},
         nullptr},
        {"bKGD RGB8 wide",
         8,
         6,
         0,
         [](dalk_struct *c) {
             // 256 in blue alone is enough to refuse the chunk. The colour type is 6 here, which
             // shows that the alpha channel makes no difference to this limit.
             dalk_color16 b{0, 1, 2, 256, 0};
             dalk::write_bKGD(c, &b, 6);
         },
         nullptr,
         {},
         "Ignoring attempt to write 16-bit bKGD chunk when bit_depth is 8"},
        {"bKGD grey",
         2,
         0,
         0,
         [](dalk_struct *c) {
             // 3 is the largest 2-bit grey, and 4 in the next case is the first value refused.
             dalk_color16 b{0, 0, 0, 0, 3};
             dalk::write_bKGD(c, &b, 0);
         },
         "bKGD",
         {0, 3},
         nullptr},
        {"bKGD grey out of range",
         2,
         0,
         0,
         [](dalk_struct *c) {
             dalk_color16 b{0, 0, 0, 0, 4};
             dalk::write_bKGD(c, &b, 0);
         },
         nullptr,
         {},
         "Ignoring attempt to write bKGD chunk out-of-range for bit_depth"},
        {"hIST",
         8,
         3,
         3,
         [&](dalk_struct *c) { dalk::write_hIST(c, hist, 3); },
         "hIST",
         {0, 1, 0x12, 0x34, 0xff, 0xff},
         nullptr},
        {"hIST too long",
         8,
         3,
         2,
         [&](dalk_struct *c) { dalk::write_hIST(c, hist, 3); },
         nullptr,
         {},
         "Invalid number of histogram entries specified"},
        {"hIST too short",
         8,
         3,
         3,
         [&](dalk_struct *c) { dalk::write_hIST(c, hist, 2); },
         nullptr,
         {},
         "Invalid number of histogram entries specified"},
        {"hIST without a palette",
         8,
         0,
         0,
         [&](dalk_struct *c) { dalk::write_hIST(c, hist, 0); },
         nullptr,
         {},
         "Invalid number of histogram entries specified"},
        {"oFFs",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_oFFs(c, -2, 0x01020304, 1); },
         "oFFs",
         {0xff, 0xff, 0xff, 0xfe, 1, 2, 3, 4, 1},
         nullptr},
        {"oFFs unit",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_oFFs(c, 0, 0, 2); },
         nullptr,
         {},
         "Unrecognized unit type for oFFs chunk"},
        {"oFFs negative unit",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_oFFs(c, 0, 0, -1); },
         nullptr,
         {},
         "Unrecognized unit type for oFFs chunk"},
        {"oFFs most negative",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_oFFs(c, -0x7fffffff, 0x7fffffff, 0); },
         "oFFs",
         {0x80, 0, 0, 1, 0x7f, 0xff, 0xff, 0xff, 0},
         nullptr},
        {"oFFs beyond 31 bits",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_oFFs(c, 0, INT32_MIN, 0); },
         nullptr,
         {},
         "Invalid oFFs offset specified"},
        {"pHYs",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_pHYs(c, 2835, 0x7fffffffu, 1); },
         "pHYs",
         {0, 0, 0x0b, 0x13, 0x7f, 0xff, 0xff, 0xff, 1},
         nullptr},
        {"pHYs beyond 31 bits",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_pHYs(c, 0x80000000u, 1, 1); },
         nullptr,
         {},
         "Invalid pHYs pixels per unit specified"},
        {"pHYs unit",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_pHYs(c, 1, 1, 5); },
         nullptr,
         {},
         "Unrecognized unit type for pHYs chunk"},
        {"pHYs negative unit",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_pHYs(c, 1, 1, -1); },
         nullptr,
         {},
         "Unrecognized unit type for pHYs chunk"},
        {"tIME leap second",
         8,
         0,
         0,
         [](dalk_struct *c) {
             // Seconds go up to 60 to allow for a leap second. The year takes two bytes, and 2004
             // is 0x07d4.
             dalk_time_record t{2004, 12, 3, 23, 59, 60};
             dalk::write_tIME(c, &t);
         },
         "tIME",
         {0x07, 0xd4, 12, 3, 23, 59, 60},
         nullptr},
        {"tIME minute 60",
         8,
         0,
         0,
         [](dalk_struct *c) {
             // Unlike seconds, minutes stop at 59.
             dalk_time_record t{1, 1, 31, 0, 60, 0};
             dalk::write_tIME(c, &t);
         },
         nullptr,
         {},
         "Invalid time specified for tIME chunk"},
        {"tIME second 61",
         8,
         0,
         0,
         [](dalk_struct *c) {
             // 60 is the last second allowed, so 61 is refused.
             dalk_time_record t{1, 1, 31, 0, 0, 61};
             dalk::write_tIME(c, &t);
         },
         nullptr,
         {},
         "Invalid time specified for tIME chunk"},
        {"tIME day 32",
         8,
         0,
         0,
         [](dalk_struct *c) {
             dalk_time_record t{1, 1, 32, 0, 0, 0};
             dalk::write_tIME(c, &t);
         },
         nullptr,
         {},
         "Invalid time specified for tIME chunk"},
        {"tIME hour 24",
         8,
         0,
         0,
         [](dalk_struct *c) {
             dalk_time_record t{2004, 12, 3, 24, 0, 0};
             dalk::write_tIME(c, &t);
         },
         nullptr,
         {},
         "Invalid time specified for tIME chunk"},
        {"tIME month 0",
         8,
         0,
         0,
         [](dalk_struct *c) {
             // Months count from 1, so a zero month, as in a record that was not filled in, is
             // refused.
             dalk_time_record t{2004, 0, 3, 1, 0, 0};
             dalk::write_tIME(c, &t);
         },
         nullptr,
         {},
         "Invalid time specified for tIME chunk"},
        {"sCAL", 8, 0, 0, [](dalk_struct *c) { dalk::write_sCAL(c, 1, 1.5, 0.25); }, "sCAL",
         [] {
             // A unit byte, the width as text with a terminating zero, then the height without
             // one, because the chunk length marks its end. Numbers have twelve decimals and an
             // exponent.
             std::vector<uint8_t> d = {1};
             put_str(d, "1.500000000000e+00", true);
             put_str(d, "2.500000000000e-01");
             return d;
         }(),
         nullptr},
        {"sCAL radians", 8, 0, 0, [](dalk_struct *c) { dalk::write_sCAL(c, 2, 1e300, 1e-300); },
         "sCAL",
         [] {
             // Very large and very small values need three exponent digits, so the text is one
             // character longer than in the case above.
             std::vector<uint8_t> d = {2};
             put_str(d, "1.000000000000e+300", true);
             put_str(d, "1.000000000000e-300");
             return d;
         }(),
         nullptr},
        {"sCAL unit 0",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_sCAL(c, 0, 1, 1); },
         nullptr,
         {},
         "Unrecognized unit type for sCAL chunk"},
        {"sCAL unit 7",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_sCAL(c, 7, 1, 1); },
         nullptr,
         {},
         "Unrecognized unit type for sCAL chunk"},
        {"sCAL NaN",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_sCAL(c, 1, std::nan(""), 1); },
         nullptr,
         {},
         "Invalid sCAL width or height specified"},
        {"sCAL negative",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_sCAL(c, 1, 1, -2); },
         nullptr,
         {},
         "Invalid sCAL width or height specified"},
        {"sCAL zero",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_sCAL(c, 1, 0.0, 1); },
         nullptr,
         {},
         "Invalid sCAL width or height specified"},
        {"sCAL infinite",
         8,
         0,
         0,
         [](dalk_struct *c) { dalk::write_sCAL(c, 2, 1, HUGE_VAL); },
         nullptr,
         {},
         "Invalid sCAL width or height specified"},
        {"sPLT depth 7",
         8,
         2,
         0,
         [](dalk_struct *c) {
             // Everything except the depth is valid. Only 8 and 16 are sample depths for sPLT, and
             // there is no rounding to the nearer one.
             dalk_splt_entry e{1, 2, 3, 4, 5};
             char name[] = "p";
             dalk_splt_palette p{name, 7, &e, 1};
             dalk::write_sPLT(c, &p);
         },
         nullptr,
         {},
         "Invalid sPLT sample depth specified"},
        {"sPLT depth 0",
         8,
         2,
         0,
         [](dalk_struct *c) {
             // With no entries the depth has no effect on the size of the chunk, but it is still
             // checked.
             char name[] = "p";
             dalk_splt_palette p{name, 0, nullptr, 0};
             dalk::write_sPLT(c, &p);
         },
         nullptr,
         {},
         "Invalid sPLT sample depth specified"},
        {"pCAL unknown equation type",
         8,
         0,
         0,
         [](dalk_struct *c) {
             char p0[] = "1";
             // The lists end with a null pointer, but the number of parameters comes from the
             // count argument, which is 1 here. Equation type 4 is one past the last type PNG
             // defines.
             char *params[] = {p0, nullptr};
             dalk::write_pCAL(c, "temp", 0, 1, 4, 1, "", params);
         },
         nullptr,
         {},
         "Unrecognized equation type for pCAL chunk"},
        {"pCAL linear with three parameters",
         8,
         0,
         0,
         [](dalk_struct *c) {
             char p0[] = "1", p1[] = "2", p2[] = "3";
             // Type 0 is the linear equation, which takes exactly two parameters, so the third is
             // an error even though all three are valid numbers.
             char *params[] = {p0, p1, p2, nullptr};
             dalk::write_pCAL(c, "temp", 0, 1, 0, 3, "", params);
         },
         nullptr,
         {},
         "Invalid pCAL parameters for equation type"},
        {"pCAL parameter not a number",
         8,
         0,
         0,
         [](dalk_struct *c) {
             // 0x10 is a number to C's strtod but not in PNG's decimal notation, so a check built
             // on strtod alone would accept it.
             char p0[] = "1", p1[] = "0x10";
             char *params[] = {p0, p1, nullptr};
             dalk::write_pCAL(c, "temp", 0, 1, 0, 2, "", params);
         },
         nullptr,
         {},
         "Invalid pCAL parameter specified"},
        {"pCAL parameter missing",
         8,
         0,
         0,
         [](dalk_struct *c) {
             char p0[] = "1";
             // The count says two, but the second pointer is null. It must be noticed before the
             // string is read.
             char *params[] = {p0, nullptr, nullptr};
             dalk::write_pCAL(c, "temp", 0, 1, 0, 2, "", params);
         },
         nullptr,
         {},
         "Invalid pCAL parameter specified"},
        {"pCAL range beyond 31 bits",
         8,
         0,
         0,
         [](dalk_struct *c) {
             char p0[] = "1", p1[] = "2";
             char *params[] = {p0, p1, nullptr};
             // PNG integers leave out -2^31, so INT32_MIN is refused although it fits the
             // argument's type.
             dalk::write_pCAL(c, "temp", INT32_MIN, 1, 0, 2, "", params);
         },
         nullptr,
         {},
         "Invalid pCAL range specified"},
    };
    for (const AncillaryCase &c : cases) {
        Writer w;
        w.begin(2, 2, c.depth, c.color);
        // Has to follow begin, which sets the image up, and come before the call under test, which
        // compares its counts and indices with this value.
        w.ctx->xf.palette_count = c.palette_count;
        ASSERT_TRUE(w.run([&] { c.write(w.ctx); })) << c.name << ": " << w.last_error();
        if (c.type)
            EXPECT_EQ(w.sink.bytes, chunk_bytes(c.type, c.data)) << c.name;
        else
            EXPECT_TRUE(w.sink.bytes.empty()) << c.name;
        // The list must hold this one warning and nothing else. When no warning is expected,
        // element 0 is read only to build the failure message, at which point the list is known
        // not to be empty.
        if (c.warning)
            EXPECT_EQ(w.rep.warnings, std::vector<std::string>{c.warning}) << c.name;
        else
            EXPECT_TRUE(w.rep.warnings.empty()) << c.name << ": " << w.rep.warnings[0];
    }
}

// A refused white point also prints its coordinates, in the form each call received them: decimals
// from the floating-point call and plain integers from the fixed-point one.
TEST(AncillaryChunks, WhitePointDiagnosticGoesToStandardError) {
    Writer w;
    w.begin(1, 1, 8, 2);
    // Capturing has to start before the call, and reading the captured text ends it, so it is
    // started again for the second call.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(
        w.run([&] { dalk::write_cHRM(w.ctx, 0.5, 0.6, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "white_x=0.500000, white_y=0.600000\n");
    testing::internal::CaptureStderr();
    // 90000 + 1 stays below 100000, so this point is refused although its sum is within the limit.
    ASSERT_TRUE(w.run([&] { dalk::write_cHRM_fixed(w.ctx, 90000, 1, 0, 0, 0, 0, 0, 0); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "white_x=90000, white_y=1\n");
    EXPECT_TRUE(w.sink.bytes.empty());
}

// The keyword ends with a zero byte and the text simply runs to the end of the chunk. Empty text
// and null text therefore give the same bytes, and blanks around the keyword are removed.
TEST(TextChunks, tEXtLayout) {
    struct Case {
        const char *key;
        const char *text;
        std::vector<uint8_t> data;  // empty: no chunk
    } cases[] = {
        {"Title", "A picture",
         [] {
             std::vector<uint8_t> d;
             put_str(d, "Title", true);
             put_str(d, "A picture");
             return d;
         }()},
        {"Title", "",
         [] {
             std::vector<uint8_t> d;
             put_str(d, "Title", true);
             return d;
         }()},
        {"Title", nullptr,
         [] {
             std::vector<uint8_t> d;
             put_str(d, "Title", true);
             return d;
         }()},
        {" Author ", "x",
         [] {
             std::vector<uint8_t> d;
             put_str(d, "Author", true);
             put_str(d, "x");
             return d;
         }()},
        {"   ", "x", {}},
        {nullptr, "x", {}},
    };
    for (const Case &c : cases) {
        Writer w;
        w.begin(1, 1, 8, 0);
        ASSERT_TRUE(w.run([&] { dalk::write_tEXt(w.ctx, c.key, c.text); }));
        // Empty data can mark the cases without a chunk because a real tEXt payload has at least a
        // keyword and its zero byte. Only the last warning is compared, so earlier ones about the
        // keyword are tolerated.
        if (c.data.empty()) {
            EXPECT_TRUE(w.sink.bytes.empty());
            EXPECT_EQ(w.rep.warnings.back(), "Empty keyword in tEXt chunk");
        } else {
            EXPECT_EQ(w.sink.bytes, chunk_bytes("tEXt", c.data));
        }
    }
}

// Four calls give three chunks. Compression is skipped when it was not asked for and when there is
// no text to compress, and both then give a tEXt chunk; the call with an empty keyword writes
// nothing.
TEST(TextChunks, zTXtCompressesOrFallsBackToTEXt) {
    Writer w;
    w.begin(1, 1, 8, 0);
    ASSERT_TRUE(w.run([&] {
        dalk::write_zTXt(w.ctx, "Comment", "hello hello hello hello", 0);
        dalk::write_zTXt(w.ctx, "Comment", "plain", DALK_TEXT_NONE);
        dalk::write_zTXt(w.ctx, "Comment", "", 0);
        dalk::write_zTXt(w.ctx, "", "lost", 0);
    }));
    auto chunks = w.chunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "zTXt");
    // Seven letters, the zero that ends the keyword and the compression method 0 make 9 bytes. The
    // length is passed explicitly because the string would otherwise end at the first zero.
    std::vector<uint8_t> prefix = bytes_of(std::string("Comment\0\0", 9));
    ASSERT_GT(chunks[0].data.size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), chunks[0].data.begin()));
    EXPECT_EQ(zlib_decompress({chunks[0].data.begin() + 9, chunks[0].data.end()}),
              bytes_of("hello hello hello hello"));
    EXPECT_EQ(chunks[1].type, "tEXt");
    EXPECT_EQ(chunks[1].data, bytes_of(std::string("Comment\0plain", 13)));
    EXPECT_EQ(chunks[2].type, "tEXt");
    EXPECT_EQ(chunks[2].data, bytes_of(std::string("Comment\0", 8)));
    EXPECT_EQ(w.rep.warnings.back(), "Empty keyword in zTXt chunk");
}

TEST(TextChunks, CompressedTextLargerThanTheBufferKeepsItsLength) {
    Writer w;
    w.begin(1, 1, 8, 0);
    // Counted after begin, so that what the set-up allocated is part of the baseline and only the
    // text calls are measured.
    const int64_t live = w.alloc.live;
    // Incompressible text spanning several compression buffers.
    std::string text;
    // A fixed start value makes the text the same on every run, so a failure can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        // Characters run from '!' to 'z', that is 33 + 0 to 33 + 89. None is zero, which matters
        // because the text is passed as a C string and would end there.
        text.push_back(char('!' + (x >> 16) % 90));
    }
    ASSERT_TRUE(w.run([&] {
        // The chunk length precedes the data, so the full compressed size has to be known before
        // any of it is written. The short second text shows that nothing of the first is left in
        // the stream.
        dalk::write_zTXt(w.ctx, "big", text.c_str(), 0);
        dalk::write_zTXt(w.ctx, "small", "after", 0);  // the stream was reset
    }));
    auto chunks = w.chunks();  // checks every length against the bytes that follow
    ASSERT_EQ(chunks.size(), 2u);
    // Makes sure the text really filled several buffers; if it compressed better, the test would
    // pass without using the path it is meant for.
    EXPECT_GT(chunks[0].data.size(), 3 * size_t{w.ctx->zs.compression_buffer_size});
    // The compressed data starts after the keyword, its zero and the method byte: 3 + 2 = 5 for
    // "big" and 5 + 2 = 7 for "small".
    EXPECT_EQ(zlib_decompress({chunks[0].data.begin() + 5, chunks[0].data.end()}), bytes_of(text));
    EXPECT_EQ(zlib_decompress({chunks[1].data.begin() + 7, chunks[1].data.end()}),
              bytes_of("after"));
    EXPECT_EQ(w.alloc.live, live);  // every block was released
    EXPECT_EQ(w.ctx->wtext.pending_text_blocks, nullptr);
}

TEST(TextChunks, UnknownCompressionTypeWarnsAndDeflatesAnyway) {
    Writer w;
    w.begin(1, 1, 8, 0);
    // 7 is neither the deflate method nor the value for no compression. The text is still
    // deflated, and the method byte carries the caller's value.
    ASSERT_TRUE(w.run([&] { dalk::write_zTXt(w.ctx, "k", "text", 7); }));
    EXPECT_EQ(w.rep.warnings, std::vector<std::string>{"Unknown compression type 7"});
    auto chunks = w.chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].data[2], 7);  // the low byte of the argument
    EXPECT_EQ(zlib_decompress({chunks[0].data.begin() + 3, chunks[0].data.end()}),
              bytes_of("text"));
}

TEST(TextChunks, DeflateFailureIsFatalAndLeavesNothingAllocated) {
    Writer w;
    // Both lines must come before begin. The flag marks the window as the caller's choice, so the
    // value is not replaced by the default when the header is written.
    w.ctx->deflate.window_bits = 99;  // not a zlib window: the stream stays unstarted
    w.ctx->flags |= DALK_FLAG_CUSTOM_WINDOW;
    w.begin(1, 1, 8, 0);
    const int64_t live = w.alloc.live;
    // Compression happens before the chunk is started, so when it fails the sink is still empty.
    EXPECT_FALSE(w.run([&] { dalk::write_zTXt(w.ctx, "k", "text", 0); }));
    EXPECT_EQ(w.last_error(), "zlib error");
    EXPECT_TRUE(w.sink.bytes.empty());
    EXPECT_EQ(w.alloc.live, live);
}

TEST(ProfileChunks, iCCPLayout) {
    Writer w;
    w.begin(1, 1, 8, 2);
    const std::vector<uint8_t> profile = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0};
    ASSERT_TRUE(w.run([&] {
        // Leading blanks are dropped and the double blank inside becomes one, which leaves "my
        // profile": 10 letters, a zero and the method byte, 12 in all.
        dalk::write_iCCP(w.ctx, "  my  profile", 0, profile.data(), uint32_t(profile.size()));
        // Method 3 is not known, so it gives a warning and is written as 0. zTXt differs here, as
        // it keeps the caller's value.
        dalk::write_iCCP(w.ctx, "other", 3, profile.data(), uint32_t(profile.size()));
        // A null profile counts as empty whatever length comes with it, so the 100 must not lead
        // to any read. The chunk then has only its 7 bytes of name and method.
        dalk::write_iCCP(w.ctx, "empty", 0, nullptr, 100);
        dalk::write_iCCP(w.ctx, nullptr, 0, profile.data(), 1);
    }));
    auto chunks = w.chunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(chunks[0].data.begin(), chunks[0].data.begin() + 12),
              bytes_of(std::string("my profile\0\0", 12)));
    EXPECT_EQ(zlib_decompress({chunks[0].data.begin() + 12, chunks[0].data.end()}), profile);
    EXPECT_EQ(std::vector<uint8_t>(chunks[1].data.begin(), chunks[1].data.begin() + 7),
              bytes_of(std::string("other\0\0", 7)));
    EXPECT_EQ(chunks[2].data, bytes_of(std::string("empty\0\0", 7)));
    EXPECT_TRUE(w.rep.has_warning("Unknown compression type in iCCP chunk"));
    EXPECT_EQ(w.rep.warnings.back(), "Empty keyword in iCCP chunk");
}

TEST(ProfileChunks, sPLTLayoutForBothDepths) {
    Writer w;
    w.begin(1, 1, 8, 2);
    // Samples are given as 16-bit values for both depths. The values differ in their high and low
    // bytes, so it is visible which half was written.
    dalk_splt_entry entries[2] = {{0x0102, 0x0304, 0x0506, 0x0708, 0x090a},
                                  {0xffff, 0, 0x00ff, 0x8000, 1}};
    char name[] = "Suggested";
    dalk_splt_palette p8{name, 8, entries, 2};
    dalk_splt_palette p16{name, 16, entries, 2};
    ASSERT_TRUE(w.run([&] {
        dalk::write_sPLT(w.ctx, &p8);
        dalk::write_sPLT(w.ctx, &p16);
    }));
    auto chunks = w.chunks();
    ASSERT_EQ(chunks.size(), 2u);
    std::vector<uint8_t> d8 = bytes_of(std::string("Suggested\0\x08", 11));
    // At depth 8 only the low byte of each sample is kept, so 0x0102 becomes 0x02 and 0x8000
    // becomes 0. The frequency always has two bytes, which makes 6 bytes per entry.
    d8.insert(d8.end(), {0x02, 0x04, 0x06, 0x08, 0x09, 0x0a, 0xff, 0, 0xff, 0, 0, 1});
    EXPECT_EQ(chunks[0].data, d8);
    std::vector<uint8_t> d16 = bytes_of(std::string("Suggested\0\x10", 11));
    // At depth 16 all five values take two bytes, so an entry has 10.
    d16.insert(d16.end(),
               {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xff, 0xff, 0, 0, 0, 0xff, 0x80, 0, 0, 1});
    EXPECT_EQ(chunks[1].data, d16);
}

TEST(ProfileChunks, sPLTThatCannotBeFramedIsRefused) {
    Writer w;
    w.begin(1, 1, 8, 2);
    dalk_splt_entry one{};
    char name[] = "p";
    // Counts whose bytes cannot exist or cannot fit a chunk are never read.
    dalk_splt_palette huge{name, 16, &one, 0x7fffffff};
    // A negative count must be caught before it is turned into a size, where it would become a
    // huge unsigned number.
    dalk_splt_palette negative{name, 8, &one, -1};
    // Three entries are announced but there is no array behind them. It gets the same message as
    // an impossible size.
    dalk_splt_palette missing{name, 8, nullptr, 3};
    dalk_splt_palette unnamed{nullptr, 8, &one, 1};
    // All four calls share one run, so none of them may be fatal, and the warnings come in the
    // order of the calls.
    ASSERT_TRUE(w.run([&] {
        dalk::write_sPLT(w.ctx, &huge);
        dalk::write_sPLT(w.ctx, &negative);
        dalk::write_sPLT(w.ctx, &missing);
        dalk::write_sPLT(w.ctx, &unnamed);
    }));
    EXPECT_TRUE(w.sink.bytes.empty());
    EXPECT_EQ(w.rep.warnings, (std::vector<std::string>{
                                  "sPLT chunk too large to write", "sPLT chunk too large to write",
                                  "sPLT chunk too large to write", "Empty keyword in sPLT chunk"}));
}

TEST(CalibrationChunk, pCALLayouts) {
    Writer w;
    w.begin(1, 1, 8, 0);
    // The four strings cover the number forms PNG allows: a plain fraction, a leading sign of
    // either kind, an exponent with e or E, and a fraction without a digit before the point.
    char p0[] = "1.5";
    char p1[] = "-2";
    char p2[] = "+3e2";
    char p3[] = ".5E-1";
    char *params[] = {p0, p1, p2, p3, nullptr};
    ASSERT_TRUE(w.run([&] {
        // The count is 2, so only the first two strings are written although the list has four.
        dalk::write_pCAL(w.ctx, "temp", -1, 0x10000, 0, 2, "K", params);
        dalk::write_pCAL(w.ctx, "temp", 0, 255, 3, 4, "", params);
    }));
    auto chunks = w.chunks();
    ASSERT_EQ(chunks.size(), 2u);
    std::vector<uint8_t> a = bytes_of(std::string("temp\0", 5));
    // After the purpose come the two range ends of 4 bytes each, the equation type, the parameter
    // count, and the unit with its zero. The parameters are separated by zeros, and the last one
    // has none after it.
    a.insert(a.end(),
             {0xff, 0xff, 0xff, 0xff, 0, 1, 0, 0, 0, 2, 'K', 0, '1', '.', '5', 0, '-', '2'});
    EXPECT_EQ(chunks[0].data, a);
    std::vector<uint8_t> b = bytes_of(std::string("temp\0", 5));
    // An empty unit still leaves its zero byte, without which the first parameter would be read as
    // the unit.
    b.insert(b.end(), {0, 0,   0,   0, 0,   0,   0,   255, 3, 4,   0,   '1', '.', '5',
                       0, '-', '2', 0, '+', '3', 'e', '2', 0, '.', '5', 'E', '-', '1'});
    EXPECT_EQ(chunks[1].data, b);
    EXPECT_TRUE(w.rep.warnings.empty());
}

TEST(CalibrationChunk, pCALThatCannotBeWrittenWhollyIsSkipped) {
    // The text "x" is not a number, so these parameters would be refused in any case. Seeing the
    // keyword and count warnings as the last ones shows that those checks come first and end the
    // call.
    char p0[] = "x";
    char *params[] = {p0, nullptr};
    struct Case {
        const char *purpose;
        // The chunk stores the count in one byte, so 256 would wrap to 0. A negative count, or a
        // positive one with no list, is refused with the same message.
        int nparams;
        char **params;
        const char *warning;
    } cases[] = {
        {"", 1, params, "Empty keyword in pCAL chunk"},
        {nullptr, 1, params, "Empty keyword in pCAL chunk"},
        {"\x01\x02", 1, params, "Empty keyword in pCAL chunk"},
        {"temp", 256, params, "Invalid number of pCAL parameters"},
        {"temp", -1, params, "Invalid number of pCAL parameters"},
        {"temp", 2, nullptr, "Invalid number of pCAL parameters"},
    };
    for (const Case &c : cases) {
        Writer w;
        w.begin(1, 1, 8, 0);
        ASSERT_TRUE(
            w.run([&] { dalk::write_pCAL(w.ctx, c.purpose, 0, 1, 0, c.nparams, "K", c.params); }));
        EXPECT_TRUE(w.sink.bytes.empty());
        EXPECT_EQ(w.rep.warnings.back(), c.warning);
    }
}
