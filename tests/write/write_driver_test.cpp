// The write driver: chunk order, call order, text and tIME bookkeeping,
// library interlacing, flushing, the status callback and unknown chunks.
#include <zlib.h>

#include <utility>

#include "writer_fixture.hpp"

using namespace dalk_test;

namespace {

// The tests drive a Writer through the public calls and then look at the chunks it produced, the
// warnings and errors reported, and the state left in the context and the record. A normal image
// takes the setters first, then dalk_write_info, the rows and dalk_write_end; a library error
// makes run return false and the rest of its lambda is skipped. types_of turns the parsed chunks
// into an order that can be compared, and idat_data joins the image data so that it inflates as
// one stream. GreyImage computes pixels from their position, so a misplaced row shows in the
// bytes.
std::vector<std::string> types_of(const std::vector<ParsedChunk> &chunks) {
    std::vector<std::string> t;
    for (const auto &c : chunks) t.push_back(c.type);
    return t;
}

// IDAT borders may fall anywhere in the zlib stream, so only the joined data, in file order, can
// be inflated as a whole.
std::vector<uint8_t> idat_data(const std::vector<ParsedChunk> &chunks) {
    std::vector<uint8_t> z;
    for (const auto &c : chunks)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

// Row status calls of the current test.
std::vector<std::pair<uint32_t, int>> status_calls;
// The callback gets only the context, row and pass, so the calls are gathered at file level. A
// test that compares status_calls has to clear it first, or it sees those of an earlier test.
void record_status(dalk_struct *, uint32_t row, int pass) {
    status_calls.emplace_back(row, pass);
}

// An 8-bit grey image whose pixel (x, y) is x + 16 * y.
struct GreyImage {
    uint32_t width, height;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t *> pointers;
    GreyImage(uint32_t w, uint32_t h) : width(w), height(h), rows(h, std::vector<uint8_t>(w)) {
        // Values wrap at 256, so in the 30 row images row 16 equals row 0.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) rows[y][x] = uint8_t(x + 16 * y);
        // The loop takes references: pointers into copies would dangle. For the same reason rows
        // must not be resized later, and a copied GreyImage would still point into the first one's
        // rows.
        for (auto &r : rows) pointers.push_back(r.data());
    }
};

const char *unknown_data = "data";

dalk_unknown_chunk unknown(const char *name, uint8_t location) {
    dalk_unknown_chunk u{};
    std::memcpy(u.name, name, 4);
    // The chunks share one literal, so the data must not be written through this pointer or freed;
    // the size of 4 leaves out its terminator.
    u.data = reinterpret_cast<uint8_t *>(const_cast<char *>(unknown_data));
    u.size = 4;
    u.location = location;
    return u;
}

}  // namespace

TEST(WriteDriver, WritesEveryChunkInItsPlace) {
    Writer w;
    const dalk_palette_entry pal[2] = {{0, 0, 0}, {255, 255, 255}};
    const uint8_t trans[2] = {0, 128};
    const uint16_t hist[2] = {3, 1};
    dalk_color16 bg{1, 0, 0, 0, 0};
    dalk_sig_bits sbit{8, 8, 8, 0, 0};
    dalk_time_record t{2004, 12, 3, 10, 5, 7};
    const char *params[] = {"1", "2"};
    dalk_splt_entry entries[1] = {{1, 2, 3, 4, 5}};
    char splt_name[] = "pal";
    dalk_splt_palette splt{splt_name, 8, entries, 1};
    char k1[] = "Title", t1[] = "x", k2[] = "Comment", t2[] = "compressed";
    dalk_text_record texts[2] = {{DALK_TEXT_NONE, k1, t1, 1, 0, nullptr, nullptr},
                                 {DALK_TEXT_ZTXT, k2, t2, 10, 0, nullptr, nullptr}};
    const uint8_t profile[4] = {1, 2, 3, 4};
    // The lower-case last letter marks a type as safe to copy, so these are written without any
    // keep rule.
    dalk_unknown_chunk unknowns[3] = {unknown("prEa", DALK_MODE_HAVE_IHDR),
                                      unknown("miDa", DALK_MODE_HAVE_PLTE),
                                      unknown("enDa", DALK_MODE_AFTER_IDAT)};
    GreyImage img(2, 2);
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 2, 2, 8, 3, 0, 0, 0);
        dalk_set_gAMA(w.ctx, w.info, 0.5);
        dalk_set_sRGB(w.ctx, w.info, 0);
        dalk_set_iCCP(w.ctx, w.info, "icc", 0, profile, 4);
        dalk_set_sBIT(w.ctx, w.info, &sbit);
        dalk_set_cHRM(w.ctx, w.info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
        dalk_set_PLTE(w.ctx, w.info, pal, 2);
        dalk_set_tRNS(w.ctx, w.info, trans, 2, nullptr);
        dalk_set_bKGD(w.ctx, w.info, &bg);
        dalk_set_hIST(w.ctx, w.info, hist);
        dalk_set_oFFs(w.ctx, w.info, 1, 2, 0);
        dalk_set_pCAL(w.ctx, w.info, "cal", 0, 1, 0, 2, "u", params);
        dalk_set_sCAL(w.ctx, w.info, 1, 2.0, 3.0);
        dalk_set_pHYs(w.ctx, w.info, 100, 100, 1);
        dalk_set_tIME(w.ctx, w.info, &t);
        dalk_set_sPLT(w.ctx, w.info, &splt, 1);
        dalk_set_text(w.ctx, w.info, texts, 2);
        dalk_set_unknown_chunks(w.ctx, w.info, unknowns, 3);
        // The index refers to the stored list, so the places can be set only after
        // dalk_set_unknown_chunks.
        for (int i = 0; i < 3; ++i)
            dalk_set_unknown_chunk_location(w.ctx, w.info, i, unknowns[i].location);
        dalk_write_info(w.ctx, w.info);
        // The palette has two entries, and GreyImage's second row would hold 16 and 17, so each
        // pixel becomes index 1.
        for (auto &r : img.rows) std::fill(r.begin(), r.end(), 1);
        dalk_write_image(w.ctx, img.pointers.data());
        dalk_write_end(w.ctx, w.info);
    })) << w.last_error();
    // dalk_write_end received the same record as dalk_write_info, yet the time and both texts may
    // appear once only. The unknown chunks were set last but land between the others by their
    // location.
    auto chunks = w.chunks();
    EXPECT_EQ(types_of(chunks), (std::vector<std::string>{
                                    "IHDR", "gAMA", "sRGB", "iCCP", "sBIT", "cHRM", "prEa", "PLTE",
                                    "tRNS", "bKGD", "hIST", "oFFs", "pCAL", "sCAL", "pHYs", "tIME",
                                    "sPLT", "tEXt", "zTXt", "miDa", "IDAT", "enDa", "IEND"}));
    EXPECT_EQ(std::vector<uint8_t>(w.sink.bytes.begin(), w.sink.bytes.begin() + 8),
              (std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 10}));
    EXPECT_TRUE(w.rep.warnings.empty()) << w.rep.warnings[0];
    // Written text records are marked so.
    EXPECT_EQ(w.info->text[0].compression, DALK_TEXT_NONE_WRITTEN);
    EXPECT_EQ(w.info->text[1].compression, DALK_TEXT_ZTXT_WRITTEN);
}

TEST(WriteDriver, InfoBeforePLTEThenInfoWritesTheHeaderOnce) {
    Writer w;
    const dalk_palette_entry pal[1] = {{1, 2, 3}};
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 1, 1, 8, 3, 0, 0, 0);
        dalk_set_PLTE(w.ctx, w.info, pal, 1);
        dalk_write_info_before_PLTE(w.ctx, w.info);
        // The second call must add nothing, and dalk_write_info must then carry on at PLTE instead
        // of starting again with IHDR.
        dalk_write_info_before_PLTE(w.ctx, w.info);
        dalk_write_info(w.ctx, w.info);
    }));
    EXPECT_EQ(types_of(w.chunks()), (std::vector<std::string>{"IHDR", "PLTE"}));
}

TEST(WriteDriver, CallOrderMistakesAreFatal) {
    {
        Writer w;  // palette image without a palette
        EXPECT_FALSE(w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 1, 1, 8, 3, 0, 0, 0);
            dalk_write_info(w.ctx, w.info);
        }));
        EXPECT_EQ(w.last_error(), "Valid palette required for paletted images\n");
    }
    {
        Writer w;
        const uint8_t row[1] = {0};
        EXPECT_FALSE(w.run([&] { dalk_write_row(w.ctx, row); }));
        EXPECT_EQ(w.last_error(), "dalk_write_info was never called before dalk_write_row.");
    }
    {
        Writer w;
        EXPECT_FALSE(w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 1, 1, 8, 0, 0, 0, 0);
            dalk_write_info(w.ctx, w.info);
            // No row has been given at this point; ending now would make a PNG without image data.
            dalk_write_end(w.ctx, w.info);
        }));
        EXPECT_EQ(w.last_error(), "No IDATs written into file");
    }
}

TEST(WriteDriver, RowCountMistakesAreFatal) {
    GreyImage img(4, 3);
    {
        Writer w;  // one row too many would start a second zlib stream
        EXPECT_FALSE(w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 4, 3, 8, 0, 0, 0, 0);
            dalk_write_info(w.ctx, w.info);
            dalk_write_rows(w.ctx, img.pointers.data(), 3);
            // The three rows have completed the image, so the error comes from this call.
            dalk_write_row(w.ctx, img.pointers[0]);
        }));
        EXPECT_EQ(w.last_error(), "Too many rows written");
    }
    {
        Writer w;  // IDAT already out, but the stream is unfinished
        EXPECT_FALSE(w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 4, 3, 8, 0, 0, 0, 0);
            dalk_write_info(w.ctx, w.info);
            dalk_write_rows(w.ctx, img.pointers.data(), 2);
            // The flush puts the first two rows into an IDAT, so dalk_write_end gets past the
            // check for missing IDATs and must notice the row count, 2 of 3.
            dalk_write_flush(w.ctx);
            dalk_write_end(w.ctx, w.info);
        }));
        EXPECT_EQ(w.last_error(), "Not all rows of the image were written");
    }
}

TEST(WriteDriver, TextAndTimeAreWrittenOnce) {
    Writer w;
    GreyImage img(1, 1);
    char k1[] = "Title", t1[] = "x", k2[] = "Intl", t2[] = "y";
    dalk_text_record texts[2] = {{DALK_TEXT_NONE, k1, t1, 1, 0, nullptr, nullptr},
                                 {DALK_TEXT_NONE, k2, t2, 1, 0, nullptr, nullptr}};
    dalk_time_record t{2004, 12, 3, 10, 5, 7};
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 1, 1, 8, 0, 0, 0, 0);
        dalk_set_text(w.ctx, w.info, texts, 2);
        // A compression no text chunk has cannot be set through the setters;
        // mark the record directly.
        w.info->text[1].compression = 3;
        // Here the first text is written and the second refused with a warning; dalk_write_end
        // then meets both records again and must neither write nor warn.
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, img.pointers.data());
        dalk_set_tIME(w.ctx, w.info, &t);  // tIME known only after the image
        dalk_write_end(w.ctx, w.info);
    })) << w.last_error();
    EXPECT_EQ(types_of(w.chunks()),
              (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "tIME", "IEND"}));
    // The unknown record is refused once and then left alone.
    EXPECT_EQ(w.rep.warnings, std::vector<std::string>{"Unable to write international text\n"});
    // The refused record carries the written mark although no chunk came of it, so that
    // dalk_write_end passes over it.
    EXPECT_EQ(w.info->text[1].compression, DALK_TEXT_NONE_WRITTEN);
}

TEST(WriteDriver, TimeWrittenBeforeTheImageIsNotRepeated) {
    Writer w;
    GreyImage img(1, 1);
    dalk_time_record t{2004, 12, 3, 10, 5, 7};
    char k1[] = "Title", t1[] = "x";
    dalk_text_record texts[1] = {{DALK_TEXT_NONE, k1, t1, 1, 0, nullptr, nullptr}};
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 1, 1, 8, 0, 0, 0, 0);
        dalk_set_tIME(w.ctx, w.info, &t);
        dalk_set_text(w.ctx, w.info, texts, 1);
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, img.pointers.data());
        // The time is still set in the record here, so the writer has to remember that it was
        // already written.
        dalk_write_end(w.ctx, w.info);
    }));
    EXPECT_EQ(types_of(w.chunks()),
              (std::vector<std::string>{"IHDR", "tIME", "tEXt", "IDAT", "IEND"}));
}

TEST(WriteDriver, LibraryInterlacingCompressesOnlyThePassRows) {
    Writer w;
    GreyImage img(3, 3);
    status_calls.clear();
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 3, 3, 8, 0, 1, 0, 0);
        // Without filtering, each row in the stream is a zero byte followed by its plain pixels.
        dalk_set_filter(w.ctx, 0, DALK_FILTER_NONE);
        // Only rows that hold pixels of their pass are reported, hence six calls.
        dalk_set_write_status_fn(w.ctx, record_status);
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, img.pointers.data());
        dalk_write_end(w.ctx, w.info);
    })) << w.last_error();
    // Compressed rows: (0, pass 0), (0, pass 3), (2, pass 4), (0 and 2,
    // pass 5), (1, pass 6), each reported with the counters after it.
    // The last row of a pass reports row 0 of the next pass.
    EXPECT_EQ(status_calls, (std::vector<std::pair<uint32_t, int>>{
                                {1, 0}, {1, 3}, {0, 5}, {1, 5}, {0, 6}, {2, 6}}));
    // Passes 1 and 2 start at column 4 and row 4, outside a 3 by 3 image, and leave no bytes at
    // all. A pixel's value tells its place: 34 is 2 + 16 * 2, so (2,2).
    const std::vector<uint8_t> filtered = zlib_decompress(idat_data(w.chunks()));
    const std::vector<uint8_t> expect = {0, 0,            // pass 0: (0,0)
                                         0, 2,            // pass 3: (2,0)
                                         0, 32, 34,       // pass 4: (0,2) (2,2)
                                         0, 1,  0,  33,   // pass 5: (1,0), (1,2)
                                         0, 16, 17, 18};  // pass 6: row 1
    EXPECT_EQ(filtered, expect);
}

TEST(WriteDriver, StatusReportsTheImageHeightAfterTheLastRow) {
    Writer w;
    GreyImage img(2, 3);
    status_calls.clear();
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 2, 3, 8, 0, 0, 0, 0);
        dalk_set_write_status_fn(w.ctx, record_status);
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, img.pointers.data());
        dalk_set_write_status_fn(w.ctx, nullptr);
        dalk_write_end(w.ctx, w.info);
    }));
    // A plain image has no next pass to wrap to, so the last call gives row 3, the height.
    EXPECT_EQ(status_calls, (std::vector<std::pair<uint32_t, int>>{{1, 0}, {2, 0}, {3, 0}}));
}

TEST(WriteDriver, AutomaticAndExplicitFlushing) {
    GreyImage img(8, 30);
    // Zero and negative intervals both mean no automatic flushing; -5 must not turn into a huge
    // unsigned interval.
    for (int rows : {0, -5}) {
        Writer w;
        ASSERT_TRUE(w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 8, 30, 8, 0, 0, 0, 0);
            dalk_set_flush(w.ctx, rows);
            dalk_write_info(w.ctx, w.info);
            dalk_write_image(w.ctx, img.pointers.data());
            dalk_write_end(w.ctx, w.info);
        }));
        EXPECT_EQ(w.ctx->io.flush_interval, 0u);
        // Ending the stream does not call the flush function either.
        EXPECT_EQ(w.sink.flushes, 0);
    }
    Writer w;
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 8, 30, 8, 0, 0, 0, 0);
        dalk_set_flush(w.ctx, 10);
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, img.pointers.data());
        dalk_write_flush(w.ctx);  // after the last row: nothing
        dalk_write_end(w.ctx, w.info);
    }));
    // Row 30 would be due as well, but it completes the stream, so neither the interval nor the
    // explicit call flushes again.
    EXPECT_EQ(w.sink.flushes, 2);  // after rows 10 and 20
    auto chunks = w.chunks();
    // Each flush emits what was compressed so far: three IDATs in all.
    EXPECT_EQ(types_of(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IDAT", "IDAT", "IEND"}));
    // 30 rows of 8 pixels and a filter byte: the flushes split the stream but add no image data.
    EXPECT_EQ(zlib_decompress(idat_data(chunks)).size(), 30u * 9);
}

TEST(WriteDriver, ExplicitFlushEndsAnIDATAtARowBoundary) {
    Writer w;
    GreyImage img(4, 4);
    size_t after_two = 0;
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 4, 4, 8, 0, 0, 0, 0);
        dalk_set_filter(w.ctx, 0, DALK_FILTER_NONE);
        dalk_write_info(w.ctx, w.info);
        dalk_write_rows(w.ctx, img.pointers.data(), 2);
        dalk_write_flush(w.ctx);
        // Taken right after the flush, so that the first after_two bytes end with the finished
        // IDAT.
        after_two = w.sink.bytes.size();
        dalk_write_rows(w.ctx, img.pointers.data() + 2, 2);
        dalk_write_end(w.ctx, w.info);
    }));
    EXPECT_EQ(w.sink.flushes, 1);
    // The first IDAT alone inflates (sync flush) to the first two rows.
    const auto first =
        strict_chunks(std::vector<uint8_t>(w.sink.bytes.begin(), w.sink.bytes.begin() + after_two));
    ASSERT_EQ(types_of(first).back(), "IDAT");
    z_stream zs{};
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    // Two rows need 2 * (1 + 4) = 10 bytes, so 64 does not limit the output.
    std::vector<uint8_t> out(64);
    zs.next_in = const_cast<Bytef *>(first.back().data.data());
    zs.avail_in = uInt(first.back().data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    // Z_OK and not Z_STREAM_END: the zlib stream goes on in the later IDAT.
    EXPECT_EQ(inflate(&zs, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 2, 3, 0, 16, 17, 18, 19}));
}

namespace {

// A sink that refuses to grow past a bound, so that a writer producing
// output without end fails instead of filling memory.
struct CappedSink {
    MemSink sink;
    static void write(dalk_struct *ctx, uint8_t *data, size_t count) {
        auto *s = static_cast<CappedSink *>(dalk_get_io_ptr(ctx));
        // The size is checked before the insert, and dalk_error does not return, so the buffer
        // never passes 100000 bytes. The real output here is far smaller.
        if (s->sink.bytes.size() + count > 100000) dalk_error(ctx, "Output without end");
        s->sink.bytes.insert(s->sink.bytes.end(), data, data + count);
    }
    static void flush(dalk_struct *) {}
};

}  // namespace

// zlib repeats its flush marker (up to 6 bytes) while a flushing call ends
// with no output space left, so a flush through a buffer of fewer than 7
// bytes never ended. And an explicit flush right after an automatic one (no
// row between them) got Z_BUF_ERROR from zlib and was fatal. Every flushed
// image must still be the image.
TEST(WriteDriver, FlushThroughATinyCompressionBufferEnds) {
    constexpr uint32_t width = 5, height = 6;
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(width * 3));
    std::vector<uint8_t> filtered;
    for (uint32_t y = 0; y < height; ++y) {
        // Filter type 0 in front of each row, matching the DALK_FILTER_NONE chosen below, so
        // filtered is exactly what must inflate.
        filtered.push_back(0);
        for (uint32_t i = 0; i < width * 3; ++i) {
            // Wraps at 256: byte 14 of row 5 is 518 + 55 = 573, stored as 61.
            rows[y][i] = uint8_t(i * 37 + y * 11);
            filtered.push_back(rows[y][i]);
        }
    }
    std::vector<uint8_t *> pointers;
    for (auto &r : rows) pointers.push_back(r.data());

    // Sizes on both sides of the 7 bytes that the marker needs, and an ordinary large one.
    for (uint32_t size : {1u, 2u, 5u, 6u, 7u, 8192u}) {
        // With interval 1 the explicit flush after row 3 follows an automatic one with no row
        // between; with 4 it comes before the first automatic one.
        for (int interval : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "buffer " << size << ", flush every " << interval);
            Writer w;
            CappedSink out;
            // The output goes to out, so w.sink stays empty and the checks below read out.sink.
            dalk_set_write_fn(w.ctx, &out, CappedSink::write, CappedSink::flush);
            ASSERT_TRUE(w.run([&] {
                dalk_set_compression_buffer_size(w.ctx, size);
                dalk_set_IHDR(w.ctx, w.info, width, height, 8, DALK_COLOR_TYPE_RGB, 0, 0, 0);
                dalk_set_filter(w.ctx, 0, DALK_FILTER_NONE);
                dalk_set_flush(w.ctx, interval);
                dalk_write_info(w.ctx, w.info);
                dalk_write_rows(w.ctx, pointers.data(), 3);
                dalk_write_flush(w.ctx);
                dalk_write_rows(w.ctx, pointers.data() + 3, height - 3);
                dalk_write_end(w.ctx, w.info);
            })) << w.last_error();
            strict_chunks(out.sink.bytes);
            EXPECT_EQ(inflate_idat(out.sink.bytes), filtered);
        }
    }
}

TEST(WriteDriver, CompressionSettingsWarnAndStore) {
    struct Case {
        int bits;
        int stored;
        const char *warning;
    } cases[] = {
        {15, 15, nullptr},
        {9, 9, nullptr},
        {8, 9, "Compression window is being reset to 512"},
        {16, 16, "Only compression windows <= 32k supported by PNG"},
        {7, 7, "Only compression windows >= 256 supported by PNG"},
    };
    // A window of 8 bits is raised to 9, which is 512 bytes; 7 and 16 are stored as given and only
    // warned about.
    for (const Case &c : cases) {
        Writer w;
        ASSERT_TRUE(w.run([&] { dalk_set_compression_window_bits(w.ctx, c.bits); }));
        EXPECT_EQ(w.ctx->deflate.window_bits, c.stored);
        // The flag is set in each case, also when the value was changed or out of range.
        EXPECT_TRUE(w.ctx->flags & DALK_FLAG_CUSTOM_WINDOW);
        if (c.warning) {
            EXPECT_EQ(w.rep.warnings, std::vector<std::string>{c.warning});
        } else {
            EXPECT_TRUE(w.rep.warnings.empty());
        }
    }
    Writer w;
    ASSERT_TRUE(w.run([&] { dalk_set_compression_method(w.ctx, 9); }));
    // Like the window sizes 7 and 16, the odd method is kept despite the warning.
    EXPECT_EQ(w.ctx->deflate.compression_method, 9);
    EXPECT_EQ(w.rep.warnings,
              std::vector<std::string>{"Only compression method 8 is supported by PNG"});
}

TEST(WriteDriver, OutOfRangeWindowFailsAtTheFirstRow) {
    Writer w;
    GreyImage img(1, 1);
    // Shows where the error came: the window setting is accepted with a warning and
    // dalk_write_info passes, as this image has nothing to compress before its rows.
    bool info_written = false;
    EXPECT_FALSE(w.run([&] {
        dalk_set_compression_window_bits(w.ctx, 16);
        dalk_set_IHDR(w.ctx, w.info, 1, 1, 8, 0, 0, 0, 0);
        dalk_write_info(w.ctx, w.info);
        info_written = true;
        dalk_write_image(w.ctx, img.pointers.data());
    }));
    EXPECT_TRUE(info_written);
    EXPECT_EQ(w.last_error(), "zlib error");
}

TEST(WriteDriver, MngFeaturesAreDroppedInAPngStream) {
    Writer w;
    ASSERT_TRUE(w.run([&] {
        dalk_permit_mng_features(w.ctx, DALK_MNG_FEATURES_ALL);
        dalk_set_IHDR(w.ctx, w.info, 1, 1, 8, 2, 0, 0, 0);
        dalk_write_info(w.ctx, w.info);
    }));
    EXPECT_TRUE(w.rep.has_warning("MNG features are not allowed in a PNG datastream\n"));
    // The features are cleared as well as warned about, so code that looks at them later in the
    // write finds none.
    EXPECT_EQ(w.ctx->legacy.mng_features, 0u);
}

TEST(WriteDriver, UnknownChunksFollowLocationAndKeepRules) {
    struct Case {
        const char *name;
        uint8_t location;
        // The number goes to dalk_set_keep_unknown_chunks for this one name; -1 leaves the call
        // out, so the default rule applies.
        int keep;  // -1: not listed
        bool keep_always_flag;
        const char *after;  // chunk it follows, null: not written
    } cases[] = {
        {"prIv", DALK_MODE_HAVE_IHDR, -1, false, "IHDR"},
        {"prIv", DALK_MODE_HAVE_PLTE, -1, false, "PLTE"},
        {"prIv", DALK_MODE_HAVE_PLTE | DALK_MODE_HAVE_IDAT, -1, false, nullptr},
        {"prIv", DALK_MODE_HAVE_IDAT | DALK_MODE_AFTER_IDAT, -1, false, "IDAT"},
        // "After the image" wins over the other positions: written once.
        {"prIv", DALK_MODE_AFTER_IDAT, -1, false, "IDAT"},
        {"prIv", DALK_MODE_HAVE_PLTE | DALK_MODE_AFTER_IDAT, -1, false, "IDAT"},
        {"prIv", 0, -1, false, nullptr},
        {"prIv", DALK_MODE_HAVE_IHDR, 1, false, nullptr},   // never
        {"prIV", DALK_MODE_HAVE_IHDR, -1, false, nullptr},  // not safe to copy
        {"prIV", DALK_MODE_HAVE_IHDR, 3, false, "IHDR"},    // unless kept always
        {"prIV", DALK_MODE_HAVE_IHDR, 2, true, "IHDR"},     // or by the flag
        {"pr1v", DALK_MODE_HAVE_IHDR, -1, false, nullptr},  // not a chunk type
    };
    // A palette image, so that IHDR, PLTE and IDAT are three distinct chunks to follow.
    const dalk_palette_entry pal[1] = {{1, 2, 3}};
    const uint8_t row[1] = {0};
    uint8_t *rows[1] = {const_cast<uint8_t *>(row)};
    for (const Case &c : cases) {
        Writer w;
        dalk_unknown_chunk u = unknown(c.name, 0);
        ASSERT_TRUE(w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 1, 1, 8, 3, 0, 0, 0);
            dalk_set_PLTE(w.ctx, w.info, pal, 1);
            dalk_set_unknown_chunks(w.ctx, w.info, &u, 1);
            dalk_set_unknown_chunk_location(w.ctx, w.info, 0, c.location);
            if (c.keep >= 0)
                dalk_set_keep_unknown_chunks(w.ctx, c.keep,
                                             reinterpret_cast<const uint8_t *>(c.name), 1);
            if (c.keep_always_flag) w.ctx->flags |= DALK_FLAG_KEEP_ALWAYS;
            dalk_write_info(w.ctx, w.info);
            dalk_write_image(w.ctx, rows);
            dalk_write_end(w.ctx, w.info);
        })) << w.last_error();
        auto types = types_of(w.chunks());
        auto it = std::find(types.begin(), types.end(), c.name);
        if (c.after == nullptr) {
            EXPECT_EQ(it, types.end()) << c.name << " location " << int(c.location);
        } else {
            ASSERT_NE(it, types.end()) << c.name << " location " << int(c.location);
            // IHDR comes first, so a found chunk is never at the beginning and it - 1 is valid.
            EXPECT_EQ(*(it - 1), c.after) << c.name << " location " << int(c.location);
            EXPECT_EQ(std::count(types.begin(), types.end(), c.name), 1);
        }
    }
}

TEST(WriteDriver, RowThatNoLongerMatchesTheImageIsRefused) {
    Writer w;
    GreyImage img(4, 1);
    // Only rowbytes changes, from 4 to 3, while the width and depth still describe 4 pixels;
    // filtering such a row would give the stream a short row.
    auto shrink = [](dalk_struct *, dalk_row_info *ri, uint8_t *) { ri->rowbytes -= 1; };
    EXPECT_FALSE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 4, 1, 8, 0, 0, 0, 0);
        dalk_set_write_user_transform_fn(w.ctx, shrink);
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, img.pointers.data());
    }));
    EXPECT_EQ(w.last_error(), "Row format after transformations does not match the image");
}

TEST(WriteDriver, WriteDalkInvertsPaletteAlphaBeforeWritingIt) {
    Writer w;
    const dalk_palette_entry pal[2] = {{0, 0, 0}, {9, 9, 9}};
    const uint8_t trans[2] = {0, 200};
    uint8_t r0[1] = {0x40}, r1[1] = {0x80};  // 2-bit samples 1 and 2
    uint8_t *rows[2] = {r0, r1};
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 1, 2, 2, 3, 0, 0, 0);
        dalk_set_PLTE(w.ctx, w.info, pal, 2);
        dalk_set_tRNS(w.ctx, w.info, trans, 2, nullptr);
        dalk_set_rows(w.ctx, w.info, rows);
        // Marks the rows as present, since dalk_write_dalk takes the image from the record.
        w.info->valid_bits |= DALK_VALID_ROWS;
        dalk_write_dalk(w.ctx, w.info, DALK_XFORM_INVERT_ALPHA, nullptr);
    })) << w.last_error();
    auto chunks = w.chunks();
    auto it = std::find_if(chunks.begin(), chunks.end(),
                           [](const ParsedChunk &c) { return c.type == "tRNS"; });
    ASSERT_NE(it, chunks.end());
    // Inverted as 255 - alpha: 0 gives 255 and 200 gives 55.
    EXPECT_EQ(it->data, (std::vector<uint8_t>{255, 55}));
    // The inversion is done in the record itself, so writing it again with the same flag would
    // start from 255 and 55.
    EXPECT_EQ(w.info->trans[0], 255);
    EXPECT_EQ(w.info->trans[1], 55);
    EXPECT_EQ(types_of(chunks).back(), "IEND");
    EXPECT_EQ(zlib_decompress(idat_data(chunks)), (std::vector<uint8_t>{0, 0x40, 0, 0x80}));
}

// The row buffer was sized by the first row: a request that would widen
// the caller's rows is ignored, and every row is read as the first was.
TEST(WriteDriver, CallerRowWidenedAfterRowsStartedIsRefused) {
    Writer w;
    // Holds 16 bytes, enough for the widened row too, so a request that took effect would fail the
    // checks and not read past the end.
    std::vector<uint8_t> rgbx(4 * 4, 7);
    EXPECT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 4, 2, 8, 2, 0, 0, 0);
        dalk_write_info(w.ctx, w.info);
        dalk_write_row(w.ctx, rgbx.data());               // read as RGB: 12 bytes
        dalk_set_filler(w.ctx, 0, DALK_FILLER_TRAILING);  // would be 16-byte rows
        dalk_write_row(w.ctx, rgbx.data());
        dalk_write_end(w.ctx, w.info);
    })) << w.last_error();
    EXPECT_TRUE(w.rep.has_warning("Transformation request after the rows were prepared, ignored"));
    // Two rows of a filter byte and 4 pixels of 3 bytes, 26 in all.
    EXPECT_EQ(zlib_decompress(idat_data(w.chunks())).size(), 2u * (1 + 12));
}

TEST(WriteDriver, WriteDalkAppliesTheRequestedRowTransformations) {
    Writer w;
    // One sample per byte, 1 significant bit of 2: packed, then scaled up.
    uint8_t r0[4] = {1, 0, 0, 1};
    uint8_t *rows[1] = {r0};
    dalk_sig_bits sbit{0, 0, 0, 1, 0};
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 4, 1, 2, 0, 0, 0, 0);
        dalk_set_sBIT(w.ctx, w.info, &sbit);
        dalk_set_rows(w.ctx, w.info, rows);
        w.info->valid_bits |= DALK_VALID_ROWS;
        // The flags are bits of one mask, so their order here says nothing of the order in which
        // the steps run.
        dalk_write_dalk(w.ctx, w.info, DALK_XFORM_PACKING | DALK_XFORM_SHIFT, nullptr);
    })) << w.last_error();
    auto chunks = w.chunks();
    EXPECT_EQ(types_of(chunks), (std::vector<std::string>{"IHDR", "sBIT", "IDAT", "IEND"}));
    // Packed, the samples 01 00 00 01 make 0x41. Scaling 1 significant bit to 2 repeats it, so 01
    // becomes 11 and the byte is 11 00 00 11, or 0xc3.
    EXPECT_EQ(zlib_decompress(idat_data(chunks)), (std::vector<uint8_t>{0, 0xc3}));
}
