// Writing iTXt, eXIf, cICP, mDCV, cLLI and animations: placement and bytes
// of each chunk, the record marks, reading everything back in both modes,
// the frames of an animation read back by the test's own frame parser, the
// writer's refusals, and allocation failures.
#include <filesystem>

#include "apng_frames.hpp"
#include "read/chunks/modern_read.hpp"
#include "writer_fixture.hpp"

using namespace dalk_test;

namespace {

using Bytes = std::vector<uint8_t>;

dalk_text_record itxt_record(int compression, const char *key, const char *text, const char *lang,
                             const char *lang_key) {
    dalk_text_record t{};
    t.compression = compression;
    t.key = const_cast<char *>(key);
    t.text = const_cast<char *>(text);
    t.lang = const_cast<char *>(lang);
    t.lang_key = const_cast<char *>(lang_key);
    return t;
}

long index_of(const std::vector<ParsedChunk> &chunks, const std::string &type) {
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type) return long(i);
    return -1;
}

int count_of(const std::vector<ParsedChunk> &chunks, const std::string &type) {
    int n = 0;
    for (const auto &c : chunks) n += c.type == type;
    return n;
}

const uint8_t exif_mm[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 1, 2, 3};

TEST(ModernWrite, EveryNewChunkInItsPlaceAndReadBack) {
    Writer w;
    std::vector<uint8_t> pixels = {1, 2, 3, 4};
    std::vector<uint8_t *> rows = {pixels.data(), pixels.data() + 2};
    dalk_palette_entry pal[5] = {};
    const dalk_mdcv_record mdcv = {35400, 14600, 8500,  39850,    6550,
                                   2300,  15635, 16450, 10000000, 50};
    const dalk_text_record before =
        itxt_record(DALK_ITXT_COMPRESSION_NONE, "Title", "plain \xe2\x82\xac", "fi", "Otsikko");
    const dalk_text_record after =
        itxt_record(DALK_ITXT_COMPRESSION_ZTXT, "Comment", "zipped \xc3\xa4 text", "", nullptr);
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 2, 2, 8, 3, 0, 0, 0);
        dalk_set_PLTE(w.ctx, w.info, pal, 5);
        dalk_set_cICP(w.ctx, w.info, 9, 16, 0, 1);
        dalk_set_mDCV(w.ctx, w.info, &mdcv);
        dalk_set_cLLI(w.ctx, w.info, 10000, 1000);
        dalk_set_eXIf(w.ctx, w.info, exif_mm, sizeof exif_mm);
        dalk_set_text(w.ctx, w.info, &before, 1);
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, rows.data());
        dalk_set_text(w.ctx, w.info, &after, 1);
        dalk_write_end(w.ctx, w.info);
    })) << w.last_error();
    EXPECT_TRUE(w.rep.warnings.empty());
    const auto chunks = w.chunks();
    const long plte = index_of(chunks, "PLTE"), idat = index_of(chunks, "IDAT");
    EXPECT_LT(index_of(chunks, "cICP"), plte);
    EXPECT_LT(index_of(chunks, "mDCV"), plte);
    EXPECT_LT(index_of(chunks, "cLLI"), idat);
    EXPECT_LT(index_of(chunks, "eXIf"), idat);
    for (const char *t : {"cICP", "mDCV", "cLLI", "eXIf"}) EXPECT_EQ(count_of(chunks, t), 1) << t;
    ASSERT_EQ(count_of(chunks, "iTXt"), 2);
    const long first = index_of(chunks, "iTXt");
    EXPECT_LT(first, idat);
    EXPECT_EQ(chunks[first].data,
              bytes_of(std::string("Title\0\0\0fi\0Otsikko\0plain \xe2\x82\xac", 28)));
    const Bytes &z = chunks[index_of(chunks, "IEND") - 1].data;
    ASSERT_EQ(chunks[index_of(chunks, "IEND") - 1].type, "iTXt");
    const Bytes prefix = bytes_of(std::string("Comment\0\1\0\0\0", 12));
    ASSERT_GT(z.size(), prefix.size());
    EXPECT_EQ(Bytes(z.begin(), z.begin() + 12), prefix);
    EXPECT_EQ(zlib_decompress(Bytes(z.begin() + 12, z.end())), bytes_of("zipped \xc3\xa4 text"));
    EXPECT_EQ(chunks[index_of(chunks, "cICP")].data, (Bytes{9, 16, 0, 1}));
    EXPECT_EQ(chunks[index_of(chunks, "cLLI")].data, (Bytes{0, 0, 0x27, 0x10, 0, 0, 0x03, 0xe8}));
    EXPECT_EQ(chunks[index_of(chunks, "mDCV")].data,
              (Bytes{0x8a, 0x48, 0x39, 0x08, 0x21, 0x34, 0x9b, 0xaa, 0x19, 0x96, 0x08, 0xfc,
                     0x3d, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32}));
    // Written records are marked, and still tell an iTXt by its language.
    EXPECT_EQ(w.info->text[0].compression, DALK_TEXT_NONE_WRITTEN);
    EXPECT_EQ(w.info->text[1].compression, DALK_TEXT_ZTXT_WRITTEN);
    EXPECT_STREQ(w.info->text[1].lang, "");

    const std::map<std::string, std::string> want = {
        {"cICP", "9 16 0 1 "},
        {"mDCV", "35400 14600 8500 39850 6550 2300 15635 16450 10000000 50 "},
        {"cLLI", "10000 1000 "},
        {"eXIf", std::string(reinterpret_cast<const char *>(exif_mm), sizeof exif_mm)},
        {"text",
         "1 Title=plain \xe2\x82\xac 0 9 [fi|Otsikko];2 Comment=zipped \xc3\xa4 text 0 14 [|];"}};
    for (size_t piece : {size_t(0), size_t(1), size_t(64)}) {
        const ModernRead r = read_modern(w.sink.bytes, piece);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.record, want) << piece;
        EXPECT_TRUE(r.warnings.empty());
    }
}

// What the record may hold when changed directly is checked again, and an
// eXIf known only after the image goes there, once.
TEST(ModernWrite, RefusedValuesAndExifAfterTheImage) {
    Writer w;
    std::vector<uint8_t> pixels = {1, 2, 3, 4};
    std::vector<uint8_t *> rows = {pixels.data(), pixels.data() + 2};
    const dalk_text_record nameless = itxt_record(DALK_ITXT_COMPRESSION_NONE, " ", "t", "", "");
    ASSERT_TRUE(w.run([&] {
        dalk_set_IHDR(w.ctx, w.info, 2, 2, 8, 0, 0, 0, 0);
        dalk_set_cICP(w.ctx, w.info, 1, 1, 0, 0);
        w.info->cicp_full_range = 2;
        dalk_set_acTL(w.ctx, w.info, 1, 0);
        w.info->num_frames = 0;
        dalk_set_text(w.ctx, w.info, &nameless, 1);
        dalk_write_info(w.ctx, w.info);
        dalk_write_image(w.ctx, rows.data());  // no animation: acTL refused
        dalk_set_eXIf(w.ctx, w.info, exif_mm, sizeof exif_mm);
        dalk_write_end(w.ctx, w.info);
    })) << w.last_error();
    EXPECT_EQ(w.rep.warnings,
              (std::vector<std::string>{"Invalid cICP values", "Invalid acTL values",
                                        "trailing spaces removed from keyword",
                                        "Zero length keyword", "Empty keyword in iTXt chunk"}));
    const auto chunks = w.chunks();
    std::vector<std::string> types;
    for (const auto &c : chunks) types.push_back(c.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "eXIf", "IEND"}));

    // Given before the image, eXIf is not repeated after it.
    Writer v;
    ASSERT_TRUE(v.run([&] {
        dalk_set_IHDR(v.ctx, v.info, 2, 2, 8, 0, 0, 0, 0);
        dalk_set_eXIf(v.ctx, v.info, exif_mm, sizeof exif_mm);
        dalk_write_info(v.ctx, v.info);
        dalk_write_image(v.ctx, rows.data());
        dalk_write_end(v.ctx, v.info);
    })) << v.last_error();
    EXPECT_EQ(count_of(v.chunks(), "eXIf"), 1);
}

// ---- animations ------------------------------------------------------------

struct Frame {
    FrameControl fc;
    Bytes rows;  // fc.height rows in the file's format
};

uint32_t rowbytes(uint32_t width, int depth, int color) {
    return uint32_t((uint64_t(width) * depth * channels_of(color) + 7) / 8);
}

// Rows of noise; the padding bits at the end of each row are zero, as a
// reader delivers them.
Bytes noise(uint32_t width, uint32_t height, int depth, int color, uint32_t seed) {
    const uint32_t rb = rowbytes(width, depth, color);
    Bytes out(size_t(rb) * height);
    for (auto &b : out) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    const uint32_t bits = uint32_t(uint64_t(width) * depth * channels_of(color) % 8);
    if (bits != 0)
        for (uint32_t y = 0; y < height; ++y)
            out[size_t(y) * rb + rb - 1] &= uint8_t(0xff00 >> bits);
    return out;
}

struct AnimationPlan {
    uint32_t width, height;
    int depth, color, interlace;
    bool hidden;
    std::vector<FrameControl> frames;
    uint32_t plays = 0;
    int engine = DALK_ENGINE_ZLIB;  // the compression engine of the image data
};

struct WrittenAnimation {
    bool ok = false;
    std::string error;
    Bytes png;
    Bytes default_image;
    std::vector<Frame> frames;
};

// Writes the animation of `plan` with frames of noise (and a default image
// first when the first frame is hidden).
WrittenAnimation write_animation(const AnimationPlan &plan, uint64_t fail_at = 0) {
    WrittenAnimation out;
    for (size_t i = 0; i < plan.frames.size(); ++i) {
        const FrameControl &fc = plan.frames[i];
        out.frames.push_back(
            {fc, noise(fc.width, fc.height, plan.depth, plan.color, uint32_t(i * 7 + 1))});
    }
    out.default_image = noise(plan.width, plan.height, plan.depth, plan.color, 99);
    std::vector<std::vector<uint8_t *>> pointers(out.frames.size() + 1);
    auto rows_of = [&](Bytes &rows, uint32_t width, uint32_t height, size_t k) {
        const uint32_t rb = rowbytes(width, plan.depth, plan.color);
        for (uint32_t y = 0; y < height; ++y) pointers[k].push_back(rows.data() + size_t(y) * rb);
        return pointers[k].data();
    };
    uint8_t **default_rows = rows_of(out.default_image, plan.width, plan.height, 0);
    std::vector<uint8_t **> frame_rows;
    for (size_t i = 0; i < out.frames.size(); ++i)
        frame_rows.push_back(
            rows_of(out.frames[i].rows, out.frames[i].fc.width, out.frames[i].fc.height, i + 1));
    std::vector<dalk_palette_entry> pal(256);
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};

    Writer w(fail_at);
    if (w.ctx == nullptr || w.info == nullptr) {
        out.error = "no context";
        return out;
    }
    out.ok = w.run([&] {
        if (plan.engine != DALK_ENGINE_ZLIB) dalk_set_compression_engine(w.ctx, plan.engine);
        dalk_set_IHDR(w.ctx, w.info, plan.width, plan.height, plan.depth, plan.color,
                      plan.interlace, 0, 0);
        if (plan.color == 3) dalk_set_PLTE(w.ctx, w.info, pal.data(), 1 << plan.depth);
        dalk_set_acTL(w.ctx, w.info, uint32_t(plan.frames.size()), plan.plays);
        dalk_set_first_frame_is_hidden(w.ctx, w.info, plan.hidden);
        dalk_write_info(w.ctx, w.info);
        if (plan.hidden) dalk_write_image(w.ctx, default_rows);
        for (size_t i = 0; i < out.frames.size(); ++i) {
            const FrameControl &fc = out.frames[i].fc;
            dalk_write_frame_head(w.ctx, w.info, fc.width, fc.height, fc.x, fc.y, fc.delay_num,
                                  fc.delay_den, fc.dispose, fc.blend);
            uint32_t width = 0, height = 0, x = 0, y = 0;
            uint16_t num = 0, den = 0;
            uint8_t dispose = 9, blend = 9;
            EXPECT_EQ(dalk_get_next_frame_fcTL(w.ctx, w.info, &width, &height, &x, &y, &num, &den,
                                               &dispose, &blend),
                      DALK_VALID_fcTL);
            EXPECT_EQ((FrameControl{width, height, x, y, num, den, dispose, blend}), fc);
            dalk_write_image(w.ctx, frame_rows[i]);
            dalk_write_frame_tail(w.ctx, w.info);
        }
        dalk_write_end(w.ctx, w.info);
    });
    out.error = w.last_error();
    out.png = w.sink.bytes;
    dalk_destroy_write_struct(&w.ctx, &w.info);
    EXPECT_EQ(w.alloc.live, 0) << "blocks left after destruction";
    return out;
}

void check_animation(const AnimationPlan &plan, const WrittenAnimation &written,
                     const std::string &what) {
    const ParsedAnimation a = parse_animation(written.png);
    EXPECT_EQ(a.fault, "") << what;
    ASSERT_TRUE(a.has_actl) << what;
    EXPECT_EQ(a.num_frames, plan.frames.size()) << what;
    EXPECT_EQ(a.num_plays, plan.plays) << what;
    ASSERT_EQ(a.frames.size(), plan.frames.size()) << what;
    for (size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_EQ(a.frames[i].fc, plan.frames[i]) << what << " frame " << i;
        EXPECT_EQ(a.frames[i].from_idat, i == 0 && !plan.hidden) << what << " frame " << i;
        const Decoded d = decode_png(frame_as_png(a, a.frames[i]));
        ASSERT_TRUE(d.ok) << what << " frame " << i << ": " << d.error;
        EXPECT_TRUE(d.pixels == written.frames[i].rows) << what << " frame " << i;
    }
    // The still image: frame 0 or the default image.
    const Decoded still = decode_png(written.png);
    ASSERT_TRUE(still.ok) << what << ": " << still.error;
    EXPECT_TRUE(still.pixels == (plan.hidden ? written.default_image : written.frames[0].rows))
        << what;
}

FrameControl fc(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint16_t num = 1, uint16_t den = 10,
                uint8_t dispose = 0, uint8_t blend = 0) {
    return {w, h, x, y, num, den, dispose, blend};
}

const AnimationPlan animations[] = {
    {13,
     9,
     8,
     6,
     0,
     false,
     {fc(13, 9, 0, 0), fc(5, 4, 3, 2, 7, 0, 1, 1), fc(1, 1, 12, 8, 65535, 65535, 2, 0)},
     3},
    {13, 9, 4, 0, 1, false, {fc(13, 9, 0, 0), fc(9, 9, 4, 0), fc(2, 3, 0, 6)}},
    {10, 7, 8, 3, 0, true, {fc(3, 3, 1, 1), fc(10, 7, 0, 0, 0, 0, 2, 1)}, 1},
    {10, 7, 16, 2, 1, true, {fc(10, 7, 0, 0)}},
    {20, 20, 1, 3, 1, false, {fc(20, 20, 0, 0), fc(17, 3, 3, 17)}},
    // Each frame's stream restarts in the fast engine as in zlib.
    {300,
     40,
     8,
     2,
     0,
     false,
     {fc(300, 40, 0, 0), fc(200, 30, 50, 5), fc(1, 40, 299, 0)},
     0,
     DALK_ENGINE_FAST},
};

TEST(ModernWrite, AnimationsReadBackFrameByFrame) {
    int n = 0;
    for (const AnimationPlan &plan : animations) {
        const std::string what = "animation " + std::to_string(n++);
        const WrittenAnimation written = write_animation(plan);
        ASSERT_TRUE(written.ok) << what << ": " << written.error;
        check_animation(plan, written, what);
        // acTL and the first fcTL come before the image data.
        const auto chunks = parse_chunks(written.png);
        EXPECT_LT(index_of(chunks, "acTL"), index_of(chunks, "IDAT")) << what;
        EXPECT_EQ(index_of(chunks, "fcTL") < index_of(chunks, "IDAT"), !plan.hidden) << what;
    }
}

// The shared animations, read by the test's parser, written again frame by
// frame give the same frames.
TEST(ModernWrite, SharedAnimationsWrittenAgain) {
    const std::filesystem::path dir = std::filesystem::path(suite_dir()).parent_path() / "apng";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no animation test data in " << dir;
    int rewritten = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".png") continue;
        const std::string name = entry.path().filename().string();
        const Bytes file = read_file(entry.path().string());
        const ParsedAnimation a = parse_animation(file);
        if (!a.has_actl || !a.fault.empty() || a.frames.size() != a.num_frames) continue;
        std::vector<Decoded> frames;
        for (const ParsedFrame &f : a.frames) frames.push_back(decode_png(frame_as_png(a, f)));
        const Decoded still = decode_png(file);
        bool decodable = still.ok;
        for (const Decoded &d : frames) decodable = decodable && d.ok;
        if (!decodable) continue;
        const bool hidden = !a.frames[0].from_idat;

        Writer w;
        Bytes still_pixels = still.pixels;
        ASSERT_TRUE(w.run([&] {
            const uint32_t width = be32_at(a.ihdr, 0), height = be32_at(a.ihdr, 4);
            const int depth = a.ihdr[8], color = a.ihdr[9];
            dalk_set_IHDR(w.ctx, w.info, width, height, depth, color, a.ihdr[12], 0, 0);
            for (const ParsedChunk &c : a.other) {
                if (c.type == "PLTE") {
                    std::vector<dalk_palette_entry> pal(c.data.size() / 3);
                    for (size_t i = 0; i < pal.size(); ++i)
                        pal[i] = {c.data[3 * i], c.data[3 * i + 1], c.data[3 * i + 2]};
                    dalk_set_PLTE(w.ctx, w.info, pal.data(), int(pal.size()));
                }
                if (c.type == "tRNS" && color == 3)
                    dalk_set_tRNS(w.ctx, w.info, c.data.data(), int(c.data.size()), nullptr);
                if (c.type == "tRNS" && color != 3) {
                    dalk_color16 t{};
                    auto at = [&](size_t k) { return uint16_t(c.data[k] << 8 | c.data[k + 1]); };
                    if (color == 0) t.gray = at(0);
                    if (color == 2) t = {0, at(0), at(2), at(4), 0};
                    dalk_set_tRNS(w.ctx, w.info, nullptr, 1, &t);
                }
            }
            dalk_set_acTL(w.ctx, w.info, a.num_frames, a.num_plays);
            dalk_set_first_frame_is_hidden(w.ctx, w.info, hidden);
            dalk_write_info(w.ctx, w.info);
            const uint32_t rb = rowbytes(width, depth, color);
            if (hidden) {
                std::vector<uint8_t *> rows;
                for (uint32_t y = 0; y < height; ++y) rows.push_back(still_pixels.data() + y * rb);
                dalk_write_image(w.ctx, rows.data());
            }
            for (size_t i = 0; i < a.frames.size(); ++i) {
                const FrameControl &f = a.frames[i].fc;
                dalk_write_frame_head(w.ctx, w.info, f.width, f.height, f.x, f.y, f.delay_num,
                                      f.delay_den, f.dispose, f.blend);
                const uint32_t frb = rowbytes(f.width, depth, color);
                std::vector<uint8_t *> rows;
                for (uint32_t y = 0; y < f.height; ++y)
                    rows.push_back(frames[i].pixels.data() + y * frb);
                dalk_write_image(w.ctx, rows.data());
                dalk_write_frame_tail(w.ctx, w.info);
            }
            dalk_write_end(w.ctx, w.info);
        })) << name
            << ": " << w.last_error();
        const ParsedAnimation b = parse_animation(w.sink.bytes);
        EXPECT_EQ(b.fault, "") << name;
        EXPECT_EQ(b.num_plays, a.num_plays) << name;
        ASSERT_EQ(b.frames.size(), a.frames.size()) << name;
        for (size_t i = 0; i < b.frames.size(); ++i) {
            EXPECT_EQ(b.frames[i].fc, a.frames[i].fc) << name << " " << i;
            EXPECT_EQ(b.frames[i].from_idat, a.frames[i].from_idat) << name << " " << i;
            EXPECT_TRUE(decode_png(frame_as_png(b, b.frames[i])).pixels == frames[i].pixels)
                << name << " " << i;
        }
        ++rewritten;
    }
    EXPECT_GT(rewritten, 10);
}

TEST(ModernWrite, AnimationFaultsAreRefused) {
    using Step = void (*)(dalk_struct *, dalk_info *, uint8_t **);
    // Canvas 4x4 grey; steps run after dalk_write_info.
    const struct {
        const char *what;
        uint32_t frames;  // 0: no acTL
        bool hidden;
        Step steps;
        const char *error;
    } cases[] = {
        {"no acTL", 0, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
         },
         "Frame written without an acTL"},
        {"first frame not the canvas", 1, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **) {
             dalk_write_frame_head(c, i, 3, 4, 0, 0, 0, 0, 0, 0);
         },
         "The first frame must cover the whole canvas"},
        {"frame without its rows", 1, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
             dalk_write_frame_tail(c, i);
         },
         "Not all rows of the frame were written"},
        {"region outside", 2, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **r) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
             dalk_write_image(c, r);
             dalk_write_frame_tail(c, i);
             dalk_write_frame_head(c, i, 2, 1, 3, 0, 0, 0, 0, 0);
         },
         "Frame region lies outside the canvas"},
        {"offset past the canvas", 2, true,
         [](dalk_struct *c, dalk_info *i, uint8_t **r) {
             dalk_write_image(c, r);
             dalk_write_frame_head(c, i, 1, 1, 0, 0xffffffffu, 0, 0, 0, 0);
         },
         "Frame region lies outside the canvas"},
        {"empty frame", 2, true,
         [](dalk_struct *c, dalk_info *i, uint8_t **r) {
             dalk_write_image(c, r);
             dalk_write_frame_head(c, i, 0, 1, 0, 0, 0, 0, 0, 0);
         },
         "Frame width or height is zero"},
        {"dispose op", 1, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 3, 0);
         },
         "Invalid frame dispose op"},
        {"blend op", 1, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 2);
         },
         "Invalid frame blend op"},
        {"rows outside a frame", 1, false,
         [](dalk_struct *c, dalk_info *, uint8_t **r) { dalk_write_image(c, r); },
         "Animation rows written outside a frame"},
        {"frame before the default image", 1, true,
         [](dalk_struct *c, dalk_info *i, uint8_t **) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
         },
         "The default image must be written before the first frame"},
        {"head inside a frame", 2, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
         },
         "Frame head inside an unfinished frame"},
        {"tail without head", 1, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **) { dalk_write_frame_tail(c, i); },
         "Frame tail without a frame head"},
        {"too many frames", 1, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **r) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
             dalk_write_image(c, r);
             dalk_write_frame_tail(c, i);
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
         },
         "More frames written than the acTL declares"},
        {"frames missing", 2, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **r) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
             dalk_write_image(c, r);
             dalk_write_frame_tail(c, i);
             dalk_write_end(c, i);
         },
         "Animation ended with fewer frames than its acTL declares"},
        {"ended inside a frame", 1, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **r) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
             dalk_write_image(c, r);
             dalk_write_end(c, i);
         },
         "Animation ended inside a frame"},
        {"rows after the frames", 1, false,
         [](dalk_struct *c, dalk_info *i, uint8_t **r) {
             dalk_write_frame_head(c, i, 4, 4, 0, 0, 0, 0, 0, 0);
             dalk_write_image(c, r);
             dalk_write_frame_tail(c, i);
             dalk_write_row(c, r[0]);
         },
         "Too many rows written"},
    };
    Bytes pixels(16, 5);
    std::vector<uint8_t *> rows = {pixels.data(), pixels.data() + 4, pixels.data() + 8,
                                   pixels.data() + 12};
    for (const auto &c : cases) {
        Writer w;
        const bool ok = w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 4, 4, 8, 0, 0, 0, 0);
            if (c.frames != 0) dalk_set_acTL(w.ctx, w.info, c.frames, 0);
            dalk_set_first_frame_is_hidden(w.ctx, w.info, c.hidden);
            dalk_write_info(w.ctx, w.info);
            c.steps(w.ctx, w.info, rows.data());
        });
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(w.last_error(), c.error) << c.what;
    }
}

// Every allocation of an animation write may fail: the write ends at the
// recovery point or succeeds, and destruction leaves nothing allocated
// (write_animation checks).
TEST(ModernWrite, AllocationFailuresWhileWritingAnAnimation) {
    const AnimationPlan &plan = animations[2];
    const WrittenAnimation base = write_animation(plan);
    ASSERT_TRUE(base.ok) << base.error;
    for (uint64_t n = 1; n < 1000; ++n) {
        const WrittenAnimation w = write_animation(plan, n);
        if (w.ok) {
            // Past the last allocation the file is the same.
            EXPECT_TRUE(w.png == base.png) << "allocation " << n;
            break;
        }
        EXPECT_FALSE(w.error.empty()) << "allocation " << n;
    }
}

}  // namespace

namespace {

// Every allocation of a write of the new chunks may fail, a compressed iTXt
// larger than the compression buffer included: the write ends at the
// recovery point or succeeds with the same bytes, and destruction leaves
// nothing allocated.
TEST(ModernWrite, AllocationFailuresWhileWritingTheNewChunks) {
    std::string big;
    uint32_t x = 7;
    for (int i = 0; i < 30000; ++i) {
        x = x * 1103515245u + 12345u;
        big.push_back(char('!' + (x >> 16) % 90));
    }
    std::vector<uint8_t> pixels = {1, 2, 3, 4};
    std::vector<uint8_t *> rows = {pixels.data(), pixels.data() + 2};
    const dalk_mdcv_record mdcv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto write = [&](uint64_t fail_at, Bytes *png) {
        Writer w(fail_at);
        if (w.ctx == nullptr || w.info == nullptr) return std::string("no context");
        const dalk_text_record texts[2] = {
            itxt_record(DALK_ITXT_COMPRESSION_ZTXT, "Big", big.c_str(), "en", "Gross"),
            itxt_record(DALK_ITXT_COMPRESSION_NONE, "Small", "s", "", "")};
        const bool ok = w.run([&] {
            dalk_set_IHDR(w.ctx, w.info, 2, 2, 8, 0, 0, 0, 0);
            dalk_set_eXIf(w.ctx, w.info, exif_mm, sizeof exif_mm);
            dalk_set_cICP(w.ctx, w.info, 1, 13, 0, 1);
            dalk_set_mDCV(w.ctx, w.info, &mdcv);
            dalk_set_cLLI(w.ctx, w.info, 1, 2);
            dalk_set_text(w.ctx, w.info, texts, 2);
            dalk_write_info(w.ctx, w.info);
            dalk_write_image(w.ctx, rows.data());
            dalk_write_end(w.ctx, w.info);
        });
        const std::string error = ok ? "" : w.last_error();
        const bool warned = !w.rep.warnings.empty();
        *png = w.sink.bytes;
        dalk_destroy_write_struct(&w.ctx, &w.info);
        EXPECT_EQ(w.alloc.live, 0) << "allocation " << fail_at;
        if (ok && warned) return std::string("warned");
        return ok ? std::string() : (error.empty() ? std::string("?") : error);
    };
    Bytes base;
    ASSERT_EQ(write(0, &base), "");
    for (uint64_t n = 1; n < 1000; ++n) {
        Bytes png;
        const std::string outcome = write(n, &png);
        if (outcome.empty()) {
            EXPECT_TRUE(png == base) << "allocation " << n;
            break;
        }
        // A setter that does without (eXIf) warns; the others are errors.
        EXPECT_NE(outcome, "?") << "allocation " << n;
    }
}

}  // namespace
