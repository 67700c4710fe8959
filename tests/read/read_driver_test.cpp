// The read driver: signature, chunk order, passes and rows, the status
// callback, row-size limits and the one-call reader.
#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

// Pixel i holds (i * 5 + 1) mod 256, with rows packed without padding. Width 3 gives 1, 6, 11 for
// row 0 and 16, 21, 26 for row 1, so swapped or shifted rows are noticed.
std::vector<uint8_t> gradient(uint32_t w, uint32_t h) {
    std::vector<uint8_t> p(size_t{w} * h);
    for (size_t i = 0; i < p.size(); i++) p[i] = uint8_t(i * 5 + 1);
    return p;
}

// A complete 8-bit grey file; interlaced images store their passes.
std::vector<uint8_t> grey_png(uint32_t w, uint32_t h, bool interlaced = false) {
    const auto px = gradient(w, h);
    std::vector<uint8_t> data;
    if (interlaced) {
        data = adam7_data(px, w, h);
    } else {
        for (uint32_t y = 0; y < h; y++) {
            // Filter byte 0 means the row is stored unfiltered. A 2 x 2 image becomes 0, 1, 6, 0,
            // 11, 16.
            data.push_back(0);
            data.insert(data.end(), px.begin() + y * w, px.begin() + (y + 1) * w);
        }
    }
    ChunkBuilder b;
    b.signature().ihdr(w, h, 8, 0, interlaced ? 1 : 0).idat_rows(data).iend();
    return b.bytes();
}

TEST(ReadInfo, SignatureChecks) {
    const auto good = grey_png(2, 2);
    // A mismatch in the first four signature bytes is reported as not being a PNG, and one only in
    // the later bytes as a conversion error. The signature flag is expected with none or two bytes
    // taken by the caller, but not with three or eight.
    struct Case {
        const char *what;
        int sig_bytes;
        std::vector<uint8_t> head;  // replaces the first bytes of the stream
        std::string error;
        bool have_signature;
    } const cases[] = {
        {"all read here", 0, {}, "", true},
        {"two taken by the caller", 2, {}, "", true},
        {"three taken by the caller", 3, {}, "", false},
        {"all taken by the caller", 8, {}, "", false},
        {"GIF", 0, {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "Not a PNG file", false},
        {"line feed for carriage return",
         0,
         {137, 80, 78, 71, 10, 10, 26, 10},
         "PNG file corrupted by ASCII conversion",
         false},
        {"wrong fifth byte after four taken",
         4,
         {137, 80, 78, 71, 0},
         "PNG file corrupted by ASCII conversion",
         false},
        {"wrong first byte", 0, {9}, "Not a PNG file", false},
    };
    for (const Case &c : cases) {
        auto bytes = good;
        // The replacement goes in before the caller's bytes are removed, so head is indexed from
        // the start of the file. With four bytes taken, the 0 at index 4 becomes the first byte
        // the reader sees.
        std::copy(c.head.begin(), c.head.end(), bytes.begin());
        // The caller consumed the first sig_bytes bytes.
        bytes.erase(bytes.begin(), bytes.begin() + c.sig_bytes);
        ReadFixture f(bytes);
        ASSERT_NE(f.ctx, nullptr);
        // Tells the reader how many signature bytes are already gone from the stream. It has to be
        // set before dalk_read_info, which checks the rest.
        dalk_set_sig_bytes(f.ctx, c.sig_bytes);
        const bool ok = f.run([&] { dalk_read_info(f.ctx, f.info); });
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << f.last_error();
        if (!ok) {
            EXPECT_EQ(f.last_error(), c.error) << c.what;
        }
        if (ok) {
            EXPECT_EQ(bool(f.ctx->mode & DALK_MODE_HAVE_SIGNATURE), c.have_signature) << c.what;
            // Reading the header part ends on reaching the image data, so success implies this
            // flag.
            EXPECT_TRUE(f.ctx->mode & DALK_MODE_HAVE_IDAT) << c.what;
        }
    }
}

TEST(ReadInfo, ChunkOrderRules) {
    const std::vector<uint8_t> plte = {0, 0, 0, 255, 255, 255};
    // Two rows of one pixel, each a filter byte 0 and the value 1, which fits the 1 x 2 headers
    // below. For the palette images 1 is an index, covered by the two PLTE entries.
    const std::vector<uint8_t> idat = zlib_compress({0, 1, 0, 1});
    struct Case {
        const char *what;
        ChunkBuilder file;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"IDAT first", ChunkBuilder().signature().chunk("IDAT", idat), "Missing IHDR before IDAT"});
    cases.push_back({"palette image without PLTE",
                     ChunkBuilder().signature().ihdr(1, 2, 8, 3).chunk("IDAT", idat),
                     "Missing PLTE before IDAT"});
    cases.push_back({"IEND before image data", ChunkBuilder().signature().ihdr(1, 2, 8, 0).iend(),
                     "No image in file"});
    // The capital first letter marks ABCD as critical, so a reader that does not know it has to
    // stop. A lower-case first letter would make it optional.
    cases.push_back({"unknown critical chunk",
                     ChunkBuilder().signature().ihdr(1, 2, 8, 0).chunk("ABCD", {}),
                     "ABCD: unknown critical chunk"});
    cases.push_back(
        {"palette image with PLTE",
         ChunkBuilder().signature().ihdr(1, 2, 8, 3).chunk("PLTE", plte).chunk("IDAT", idat), ""});
    for (Case &c : cases) {
        ReadFixture f(c.file.bytes());
        ASSERT_NE(f.ctx, nullptr);
        const bool ok = f.run([&] { dalk_read_info(f.ctx, f.info); });
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << f.last_error();
        if (!ok) {
            EXPECT_EQ(f.last_error(), c.error) << c.what;
        }
    }
}

// The first IDAT holds the complete compressed stream, so both rows can be read before the second
// one turns up. That second chunk is an error even when it is empty.
TEST(ReadEnd, ImageDataAfterTheImageIsRefused) {
    const auto z = zlib_compress({0, 1, 0, 2});
    for (const std::vector<uint8_t> &extra : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2}}) {
        ChunkBuilder b;
        b.signature().ihdr(1, 2, 8, 0).chunk("IDAT", z).chunk("IDAT", extra).iend();
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        uint8_t r0[1], r1[1];
        uint8_t *rows[2] = {r0, r1};
        EXPECT_FALSE(f.run([&] {
            dalk_read_info(f.ctx, f.info);
            dalk_read_image(f.ctx, rows);
            dalk_read_end(f.ctx, f.end_info);
        })) << extra.size();
        EXPECT_EQ(f.last_error(), "Too many IDAT's found");
    }
}

TEST(ReadInfo, IdatOnTheKeepListIsPassedOver) {
    // The first IDAT goes down the unknown path (dropped); the rows come
    // from the IDAT after it, and with none after it there is no data.
    const auto z = zlib_compress({0, 7, 0, 9});
    for (bool second : {true, false}) {
        ChunkBuilder b;
        // These bytes do not form a zlib header, so decoding them instead of passing over the
        // chunk would fail.
        b.signature().ihdr(1, 2, 8, 0).chunk("IDAT", {1, 2, 3});
        if (second) b.chunk("IDAT", z);
        b.iend();
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        // The list names a single chunk type and has to be in place before dalk_read_info meets
        // the first IDAT.
        dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, dalk_IDAT, 1);
        uint8_t r0[1] = {0}, r1[1] = {0};
        uint8_t *rows[2] = {r0, r1};
        const bool ok = f.run([&] {
            dalk_read_info(f.ctx, f.info);
            // The flag is set by the passed-over IDAT as well, so it says that an IDAT was met,
            // not that there is data to decode. Without a second IDAT the failure comes later,
            // when rows are read.
            EXPECT_TRUE(f.ctx->mode & DALK_MODE_HAVE_IDAT);
            dalk_read_image(f.ctx, rows);
            dalk_read_end(f.ctx, f.end_info);
        });
        EXPECT_EQ(ok, second) << f.last_error();
        if (second) {
            EXPECT_EQ(r0[0], 7);
            EXPECT_EQ(r1[0], 9);
        } else {
            EXPECT_EQ(f.last_error(), "Not enough image data");
        }
    }
}

struct StatusLog {
    std::vector<std::pair<uint32_t, int>> calls;
};

// log_status reaches the log through this global and does not check it for null. A test must point
// it at a live StatusLog before it reads with the callback installed.
StatusLog *status_log = nullptr;

void log_status(dalk_struct *, uint32_t row, int pass) {
    status_log->calls.push_back({row, pass});
}

// One unknown chunk stands before the image, and a text and another unknown chunk after it. What
// dalk_read_info meets goes to info, and what dalk_read_end meets goes to end_info, with neither
// record getting the other's chunks.
TEST(ReadEnd, ChunksAfterTheImageGoToTheEndRecord) {
    ChunkBuilder b;
    b.signature().ihdr(1, 1, 8, 0).chunk("abcd", {1}).idat_rows({0, 5});
    std::vector<uint8_t> text;
    // A tEXt chunk is a keyword, a zero byte and the text without a closing zero, hence the extra
    // argument for the keyword alone.
    put_str(text, "Title", true);
    put_str(text, "after");
    b.chunk("tEXt", text).chunk("abce", {2, 3}).iend();
    ReadFixture f(b.bytes());
    ASSERT_NE(f.ctx, nullptr);
    // With no list and a count of 0 the setting applies to unknown chunks in general, so both abcd
    // and abce are kept for the checks below.
    dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, nullptr, 0);
    uint8_t row[1];
    uint8_t *rows[1] = {row};
    ASSERT_TRUE(f.run([&] {
        dalk_read_info(f.ctx, f.info);
        dalk_read_image(f.ctx, rows);
        dalk_read_end(f.ctx, f.end_info);
    })) << f.last_error();
    dalk_unknown_chunk *u = nullptr;
    ASSERT_EQ(dalk_get_unknown_chunks(f.ctx, f.info, &u), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(u[0].name)), "abcd");
    ASSERT_EQ(dalk_get_unknown_chunks(f.ctx, f.end_info, &u), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(u[0].name)), "abce");
    // The location records where in the file the chunk stood, which tells chunks behind the image
    // from earlier ones.
    EXPECT_EQ(u[0].location & DALK_MODE_AFTER_IDAT, DALK_MODE_AFTER_IDAT);
    dalk_text_record *t = nullptr;
    int n = 0;
    EXPECT_EQ(dalk_get_text(f.ctx, f.info, &t, &n), 0);
    ASSERT_EQ(dalk_get_text(f.ctx, f.end_info, &t, &n), 1);
    EXPECT_EQ(std::string(t[0].text), "after");
}

TEST(ReadRow, PaletteImageWhosePlteWasNotInterpretedReadsAsBlack) {
    // PLTE taken by the keep list: the image has indices but no palette;
    // expanding must not read through the missing palette.
    ChunkBuilder b;
    b.signature().ihdr(3, 1, 8, 3).chunk("PLTE", {10, 20, 30, 40, 50, 60});
    // After the filter byte come the indices 0, 1 and 7. Index 7 would be out of range even for
    // the two entries in the file's PLTE.
    b.idat_rows({0, 0, 1, 7}).iend();
    for (bool expand : {false, true}) {
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        dalk_set_keep_unknown_chunks(f.ctx, DALK_KEEP_ALWAYS, dalk_PLTE, 1);
        // Room for three pixels expanded to RGB, 3 * 3 = 9 bytes. The 0xee fill shows whether
        // expansion really wrote all the zeros expected below.
        std::vector<uint8_t> row(9, 0xee);
        uint8_t *rows[1] = {row.data()};
        ASSERT_TRUE(f.run([&] {
            dalk_read_info(f.ctx, f.info);
            // Transformations have to be requested before dalk_read_update_info, which fixes the
            // output row format.
            if (expand) dalk_set_expand(f.ctx);
            dalk_read_update_info(f.ctx, f.info);
            dalk_read_image(f.ctx, rows);
            dalk_read_end(f.ctx, f.end_info);
        })) << f.last_error();
        EXPECT_FALSE(dalk_get_valid(f.ctx, f.info, DALK_VALID_PLTE));
        if (expand) {
            EXPECT_EQ(row, std::vector<uint8_t>(9, 0));
        } else {
            // Without expansion a pixel is one byte, so only the first three bytes belong to the
            // row, and they hold the indices unchanged.
            EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 3),
                      (std::vector<uint8_t>{0, 1, 7}));
        }
    }
}

// The callback runs once a row is finished and the position has moved on. For 4 rows it reports 1
// to 4, so the last value equals the height and is not a valid row index.
TEST(ReadRow, StatusCallbackSeesTheNextRowAndPass) {
    ReadFixture f(grey_png(3, 4));
    ASSERT_NE(f.ctx, nullptr);
    StatusLog log;
    status_log = &log;
    dalk_set_read_status_fn(f.ctx, log_status);
    std::vector<uint8_t> buf(4 * 3);
    uint8_t *rows[4] = {&buf[0], &buf[3], &buf[6], &buf[9]};
    ASSERT_TRUE(f.run([&] {
        dalk_read_info(f.ctx, f.info);
        dalk_read_image(f.ctx, rows);
        dalk_read_end(f.ctx, f.end_info);
    })) << f.last_error();
    EXPECT_EQ(buf, gradient(3, 4));
    EXPECT_EQ(log.calls, (std::vector<std::pair<uint32_t, int>>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
}

TEST(ReadRow, LibraryDeinterlacingCallsBackOnlyForPassRows) {
    // 3 x 3: height * 7 row calls; rows of passes 0, 3, 4, 5, 5, 6 carry data.
    ReadFixture f(grey_png(3, 3, true));
    ASSERT_NE(f.ctx, nullptr);
    StatusLog log;
    status_log = &log;
    dalk_set_read_status_fn(f.ctx, log_status);
    // The filler is replaced everywhere only if the passes together cover all nine pixels.
    std::vector<uint8_t> buf(9, 0xcc);
    uint8_t *rows[3] = {&buf[0], &buf[3], &buf[6]};
    ASSERT_TRUE(f.run([&] {
        dalk_read_info(f.ctx, f.info);
        dalk_read_image(f.ctx, rows);
        dalk_read_end(f.ctx, f.end_info);
    })) << f.last_error();
    EXPECT_EQ(buf, gradient(3, 3));
    // Row and pass as finish_row left them: each pass walks all 3 image
    // rows; rows 0 of passes 0, 3 and 5, 2 of passes 4 and 5, 1 of pass 6
    // carry data (passes 1 and 2 have none at 3 x 3).
    EXPECT_EQ(log.calls, (std::vector<std::pair<uint32_t, int>>{
                             {1, 0}, {1, 3}, {0, 5}, {1, 5}, {0, 6}, {2, 6}}));
}

TEST(ReadRow, CallerDeinterlacingVisitsOnlyPassesWithData) {
    // The expected lists follow from where passes start. Passes 1, 3 and 5 begin at columns 4, 2
    // and 1, and passes 2, 4 and 6 at rows 4, 2 and 1. A 5 x 5 image is the smallest square that
    // has pixels in all seven.
    struct Case {
        uint32_t w, h;
        std::vector<int> passes;
    } const cases[] = {
        {1, 8, {0, 2, 4, 6}},  // passes 1, 3 and 5 have no columns
        {8, 1, {0, 1, 3, 5}},  // passes 2, 4 and 6 have no rows
        {5, 5, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        ReadFixture f(grey_png(c.w, c.h, true));
        ASSERT_NE(f.ctx, nullptr);
        std::vector<int> seen;
        // A pass row never has more pixels than the image is wide, so one full-width row serves
        // every pass.
        std::vector<uint8_t> row(c.w);
        ASSERT_TRUE(f.run([&] {
            dalk_read_info(f.ctx, f.info);
            // Library de-interlacing is not requested here, so each dalk_read_row call returns a
            // narrow pass row and passes without pixels are skipped.
            dalk_start_read_image(f.ctx);
            // The pass number reaches 7 after the last row of the last pass, which ends the loop
            // without counting rows.
            while (f.ctx->geom.pass < 7) {
                // A pass is noted only when it differs from the last one noted, so its further
                // rows add nothing.
                if (seen.empty() || seen.back() != f.ctx->geom.pass)
                    seen.push_back(f.ctx->geom.pass);
                dalk_read_row(f.ctx, row.data(), nullptr);
            }
            dalk_read_end(f.ctx, f.end_info);
        })) << f.last_error();
        EXPECT_EQ(seen, c.passes) << c.w << "x" << c.h;
    }
}

TEST(ReadUpdateInfo, SecondCallWarnsAndKeepsTheRows) {
    ReadFixture f(grey_png(2, 2));
    ASSERT_NE(f.ctx, nullptr);
    uint8_t *first = nullptr;
    ASSERT_TRUE(f.run([&] {
        dalk_read_info(f.ctx, f.info);
        dalk_read_update_info(f.ctx, f.info);
        // Taken between the two calls, so the comparison below shows whether the second call
        // replaced the buffer.
        first = f.ctx->rows.row_allocation;
        dalk_read_update_info(f.ctx, f.info);
    }));
    EXPECT_EQ(f.ctx->rows.row_allocation, first);
    EXPECT_EQ(f.rep.warnings, std::vector<std::string>{
                                  "Ignoring extra dalk_read_update_info() call; row buffer not "
                                  "reallocated"});
}

// Row sizes must be worked out in more than 32 bits. RGBA at 16 bits takes 8 bytes a pixel and is
// too large as stored. The RGB row fits at 3 bytes (4026531840) but not at 4 once alpha is added
// (5368709120). The palette row fits at 1 byte a pixel but not at 3.
TEST(PrepareRows, RowsTooLargeForThirtyTwoBitsAreRefused) {
    struct Case {
        const char *what;
        uint32_t width;
        uint8_t depth, color_type;
        bool expand;
    } const cases[] = {
        {"RGBA 16 file row", 0x7fffffff, 16, 6, false},
        {"RGB 8 widened by tRNS expansion", 0x50000000, 8, 2, true},
        {"palette expanded to RGB", 0x7fffffff, 8, 3, true},
    };
    for (const Case &c : cases) {
        ChunkBuilder b;
        b.signature().ihdr(c.width, 1, c.depth, c.color_type);
        if (c.color_type == 3) b.chunk("PLTE", {1, 2, 3});
        // A tRNS chunk for RGB holds one 16-bit sample per channel, here 1, 2 and 3. It makes
        // expansion add the alpha channel that pushes the row over the limit.
        if (c.color_type == 2) b.chunk("tRNS", {0, 1, 0, 2, 0, 3});
        b.chunk("IDAT", zlib_compress({0})).iend();
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        // Raises the size limits to the largest PNG dimension, so that the row size check is what
        // refuses these images and not the limit on width.
        dalk_set_user_limits(f.ctx, 0x7fffffff, 0x7fffffff);
        EXPECT_FALSE(f.run([&] {
            dalk_read_info(f.ctx, f.info);
            if (c.expand) dalk_set_expand(f.ctx);
            dalk_read_update_info(f.ctx, f.info);
        })) << c.what;
        EXPECT_EQ(f.last_error(), "Row has too many bytes to allocate in memory.") << c.what;
        EXPECT_EQ(f.ctx->rows.row_allocation, nullptr) << c.what;  // refused before allocating
    }
}

TEST(ReadDalk, MaskBitsRequestTheirTransformations) {
    struct Case {
        int mask;
        uint32_t expect;
    } const cases[] = {
        {DALK_XFORM_EXPAND, 0},   // 8-bit RGB without tRNS needs no expansion
        {DALK_XFORM_PACKING, 0},  // no effect on reading
        {DALK_XFORM_STRIP_FILLER, 0}, {DALK_XFORM_BGR, DALK_XF_SWAP_RED_BLUE},
        {DALK_XFORM_SWAP_ENDIAN, 0},  // 8-bit: nothing to swap
    };
    for (const Case &c : cases) {
        ChunkBuilder b;
        b.signature().ihdr(1, 1, 8, 2).idat_rows({0, 10, 20, 30}).iend();
        ReadFixture f(b.bytes());
        ASSERT_NE(f.ctx, nullptr);
        ASSERT_TRUE(f.run([&] { dalk_read_dalk(f.ctx, f.info, c.mask, nullptr); }))
            << f.last_error();
        // The de-interlacing bit is left out of the comparison, so the table lists only what the
        // mask itself asks for.
        EXPECT_EQ(f.ctx->transformations & ~DALK_XF_DEINTERLACE, c.expect) << c.mask;
        EXPECT_TRUE(f.info->valid_bits & DALK_VALID_ROWS);
        // The owned bit makes the record responsible for the rows, so they are released with it
        // and the test does not free them.
        EXPECT_TRUE(f.info->owned_mask & DALK_OWN_ROWS);
        ASSERT_NE(f.info->row_pointers, nullptr);
        if (c.mask == DALK_XFORM_EXPAND) {
            EXPECT_EQ(std::vector<uint8_t>(f.info->row_pointers[0], f.info->row_pointers[0] + 3),
                      (std::vector<uint8_t>{10, 20, 30}));
        }
    }
}

TEST(ReadDalk, RereadingIntoTheSameRecordReleasesItsRows) {
    // The second image is taller: its rows replace the first image's, which
    // are released while the record still counts them.
    Allocator alloc;
    Reporter rep;
    auto make = [&](const std::vector<uint8_t> &bytes, MemSource *src) {
        dalk_struct *ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                                     Reporter::warning, &alloc,
                                                     Allocator::malloc_fn, Allocator::free_fn);
        *src = MemSource(bytes);
        // The context keeps the address of the source, so the source has to outlive it. That is
        // why s1 and s2 are declared outside this function.
        dalk_set_read_fn(ctx, src, MemSource::read);
        return ctx;
    };
    const auto small = grey_png(3, 2), tall = grey_png(3, 9, true);
    MemSource s1, s2;
    dalk_struct *ctx1 = make(small, &s1);
    // The record is created through the first context but also filled through the second. Both
    // contexts use the same allocator, so memory taken through one can be given back through the
    // other.
    dalk_info *info = dalk_create_info_struct(ctx1);
    if (setjmp(dalk_jmpbuf(ctx1)) == 0) {
        dalk_read_dalk(ctx1, info, 0, nullptr);
    } else {
        ADD_FAILURE() << rep.errors.back();
    }
    dalk_struct *ctx2 = make(tall, &s2);
    // Each context has its own jump buffer, so the second read needs its own setjmp.
    if (setjmp(dalk_jmpbuf(ctx2)) == 0) {
        // The record enters with 2 rows and leaves with 9. The old rows must go while the height
        // is still 2, since walking 9 entries would run past the old array of 2 pointers.
        dalk_read_dalk(ctx2, info, 0, nullptr);
    } else {
        ADD_FAILURE() << rep.errors.back();
    }
    ASSERT_EQ(info->height, 9u);
    const auto px = gradient(3, 9);
    for (uint32_t y = 0; y < 9; y++)
        EXPECT_EQ(std::vector<uint8_t>(info->row_pointers[y], info->row_pointers[y] + 3),
                  std::vector<uint8_t>(px.begin() + y * 3, px.begin() + y * 3 + 3));
    // The record is handed over only in the second destroy call, so it is released exactly once.
    dalk_destroy_read_struct(&ctx2, nullptr, nullptr);
    dalk_destroy_read_struct(&ctx1, &info, nullptr);
    // Zero means that both contexts, the record and the rows of both images were given back.
    EXPECT_EQ(alloc.live, 0);
}

TEST(ReadDalk, HeightLimitFollowsThePointerSize) {
    // One more row than an array of row pointers of 32-bit size can hold
    // (on 64-bit platforms this is below the 4-byte-pointer limit 2^30 - 1).
    const uint32_t h = uint32_t(UINT32_MAX / sizeof(uint8_t *)) + 1;
    ChunkBuilder b;
    // One stored row is enough, because the height is refused before the missing rows would
    // matter.
    b.signature().ihdr(1, h, 8, 0).chunk("IDAT", zlib_compress({0, 1})).iend();
    ReadFixture f(b.bytes());
    ASSERT_NE(f.ctx, nullptr);
    // Without the raised limits the header could be refused for its height first, with a different
    // message.
    dalk_set_user_limits(f.ctx, 0x7fffffff, 0x7fffffff);
    EXPECT_FALSE(f.run([&] { dalk_read_dalk(f.ctx, f.info, 0, nullptr); }));
    EXPECT_EQ(f.last_error(), "Image is too high to process with dalk_read_dalk()");
}

}  // namespace
}  // namespace dalk_test
