// The one-pass row chains against the general pipeline: every conformance
// image and random images of awkward widths, decoded under a table of
// request sets with the chain off, with its plain kernels and with its SIMD
// kernels (128-bit, and the widest), by the pull reader (rows, display rows, both) and the push
// reader. Rows, the row description after every row and the messages must
// be the same whichever path produced them.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "support/support.hpp"
#include "transform/transform.hpp"

namespace {

using dalk::fused_level;

// A named set of transformation requests. The requests are made once the image header is known,
// since some of them depend on the colour type. The name labels failures, and "rgba8" is also
// compared as text in expect_paths_agree, so renaming that entry would disable its check.
struct Chain {
    const char *name;
    std::function<void(dalk_struct *, dalk_info *)> make;
};

// Shared start of the 8-bit colour chains. It leaves the alpha channel alone, so each chain
// decides for itself whether to add, swap or invert one.
void to_rgb8(dalk_struct *ctx) {
    dalk_set_expand(ctx);
    dalk_set_strip_16(ctx);
    dalk_set_gray_to_rgb(ctx);
}

// Built once, on the first call, and shared by the tests. Each entry added here multiplies by 16
// decodes for each image: four readers times four levels.
const std::vector<Chain> &chains() {
    static const std::vector<Chain> table = {
        {"rgba8",
         [](dalk_struct *c, dalk_info *i) {
             to_rgb8(c);
             // The info still describes the file at this point, because the requests are made
             // before dalk_read_update_info; images stored with alpha need no extra channel.
             if (!(dalk_get_color_type(c, i) & DALK_COLOR_MASK_ALPHA))
                 dalk_set_add_alpha(c, 0xff, DALK_FILLER_TRAILING);
         }},
        {"rgb8", [](dalk_struct *c, dalk_info *) { to_rgb8(c); }},
        {"bgra8",
         [](dalk_struct *c, dalk_info *) {
             to_rgb8(c);
             dalk_set_bgr(c);
             dalk_set_filler(c, 0x7f, DALK_FILLER_TRAILING);
         }},
        {"argb8 inverted",
         [](dalk_struct *c, dalk_info *) {
             to_rgb8(c);
             // 0x40 differs from its complement 0xbf, so paths that disagree about inverting the
             // added alpha give different rows.
             dalk_set_add_alpha(c, 0x40, DALK_FILLER_TRAILING);
             dalk_set_swap_alpha(c);
             dalk_set_invert_alpha(c);
         }},
        {"expand", [](dalk_struct *c, dalk_info *) { dalk_set_expand(c); }},
        {"expand swap16 leading filler",
         [](dalk_struct *c, dalk_info *) {
             dalk_set_expand(c);
             dalk_set_swap(c);
             // The two bytes of 0x1234 differ, so a filler written in the wrong byte order shows
             // in 16-bit rows.
             dalk_set_filler(c, 0x1234, DALK_FILLER_LEADING);
         }},
        {"gray to rgb, filler",
         [](dalk_struct *c, dalk_info *) {
             // Without an expand request, palette images and small grey depths meet these requests
             // in their stored form.
             dalk_set_gray_to_rgb(c);
             dalk_set_filler(c, 0xa5, DALK_FILLER_TRAILING);
         }},
        {"strip alpha, strip 16, bgr",
         [](dalk_struct *c, dalk_info *) {
             dalk_set_strip_alpha(c);
             dalk_set_strip_16(c);
             dalk_set_bgr(c);
         }},
        {"expand, invert mono, add alpha",
         [](dalk_struct *c, dalk_info *) {
             dalk_set_expand(c);
             dalk_set_invert_mono(c);
             dalk_set_add_alpha(c, 0xffff, DALK_FILLER_LEADING);
         }},
        {"packing, packswap, invert mono",
         [](dalk_struct *c, dalk_info *) {
             dalk_set_packing(c);
             dalk_set_packswap(c);
             dalk_set_invert_mono(c);
         }},
        {"expand, gamma, add alpha",
         [](dalk_struct *c, dalk_info *) {
             dalk_set_expand(c);
             // The two gammas multiply to 1.32, well away from 1, where the correction would
             // cancel out.
             dalk_set_gamma(c, 2.2, 0.6);
             dalk_set_add_alpha(c, 0xff, DALK_FILLER_TRAILING);
         }},
        {"background, gray to rgb",
         [](dalk_struct *c, dalk_info *i) {
             dalk_color16 bg{};
             bg.red = 30, bg.green = 200, bg.blue = 90, bg.gray = 120;
             const bool grey = !(dalk_get_color_type(c, i) & DALK_COLOR_MASK_COLOR);
             // A grey image gets the same level 120 in the colour fields as in gray, so the
             // background stays a grey whichever field is read after the conversion to RGB.
             // Palette images carry the colour bit and keep 30, 200, 90.
             if (grey) bg.red = bg.green = bg.blue = 120;
             dalk_set_background(c, &bg, DALK_BG_GAMMA_SCREEN, 0, 1.0);
             dalk_set_gray_to_rgb(c);
             dalk_set_strip_16(c);
         }},
        {"shift to sBIT",
         [](dalk_struct *c, dalk_info *i) {
             dalk_sig_bits *sbit = nullptr;
             // An image without an sBIT chunk gets no shift, which leaves this chain as a plain
             // expand.
             if (dalk_get_sBIT(c, i, &sbit) && sbit != nullptr) dalk_set_shift(c, sbit);
             dalk_set_expand(c);
         }},
    };
    return table;
}

// The pull readers differ in which buffers they hand to dalk_read_row: the row, the display row,
// or both. The push reader feeds the file in pieces and receives rows through callbacks.
enum class Reader { pull_rows, pull_display, pull_both, push };

// What one decode produced, kept for comparison with another. Both buffers include the guard
// bytes, and row_infos gains an entry for each row delivered, so an interlaced image contributes
// several passes.
struct Result {
    bool ok = false;
    bool fused = false;  // a chain was in place
    std::vector<std::string> messages;
    std::vector<uint8_t> rows, display;
    std::vector<dalk_row_info> row_infos;
};

// Compares field by field, so padding bytes in the structure cannot cause a difference.
bool same_info(const dalk_row_info &a, const dalk_row_info &b) {
    return a.width == b.width && a.rowbytes == b.rowbytes && a.color_type == b.color_type &&
           a.bit_depth == b.bit_depth && a.channels == b.channels && a.pixel_depth == b.pixel_depth;
}

// State that the push callbacks reach through the progressive pointer, while the pull path passes
// it directly. It borrows the chain and the result, and both must outlive the decode.
struct Session {
    dalk_test::Reporter rep;
    dalk_test::MemSource src;
    const Chain *chain = nullptr;
    fused_level level = fused_level::best;
    uint32_t height = 0;
    size_t stride = 0;  // rowbytes plus a guard
    Result *out = nullptr;
};

// Output rows start filled with a pattern, so that a path writing fewer
// bytes (or different padding) than the other shows.
constexpr uint8_t fill = 0xa5;
// Bytes after each row that should keep the fill pattern; a kernel storing a whole vector beyond
// the row end would change them and make the comparison fail.
constexpr size_t guard = 16;

// Common setup for both kinds of reader. The order matters: the requests come first, the update
// settles them, and only then can a chain be chosen for the level and the buffers be sized.
// Rowbytes read before the update would be those of the stored format, too small for an expanded
// row.
void prepare(dalk_struct *ctx, dalk_info *info, Session &s) {
    s.chain->make(ctx, info);
    dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    dalk::choose_fused_chain(ctx, s.level);
    s.out->fused = ctx->fused.run != nullptr;
    s.height = dalk_get_image_height(ctx, info);
    s.stride = dalk_get_rowbytes(ctx, info) + guard;
    s.out->rows.assign(s.stride * s.height, fill);
    s.out->display.assign(s.stride * s.height, fill);
}

void push_info(dalk_struct *ctx, dalk_info *info) {
    auto &s = *static_cast<Session *>(dalk_get_progressive_ptr(ctx));
    prepare(ctx, info, s);
}

void push_row(dalk_struct *ctx, uint8_t *row, uint32_t y, int) {
    auto &s = *static_cast<Session *>(dalk_get_progressive_ptr(ctx));
    // Recorded before the null test, so a call without row data still counts in the comparison of
    // row descriptions.
    s.out->row_infos.push_back(ctx->geom.row_info);
    // A later interlace pass brings only some of the pixels, so the row is combined with what
    // earlier passes left in the buffer instead of being copied over it.
    if (row != nullptr && y < s.height)
        dalk_progressive_combine_row(ctx, s.out->rows.data() + s.stride * y, row);
}

// Runs one complete decode. A library error jumps back to the setjmp and skips the rest, leaving
// ok false; the rows written so far and the messages are still returned, so failing decodes can be
// compared as well.
Result decode(const std::vector<uint8_t> &png, const Chain &chain, fused_level level,
              Reader reader) {
    Result r;
    Session s;
    s.chain = &chain;
    s.level = level;
    s.out = &r;
    s.src = dalk_test::MemSource(png);
    dalk_struct *ctx = dalk_create_read_struct(
        DALK_LIBDALK_VER_STRING, &s.rep, dalk_test::Reporter::error, dalk_test::Reporter::warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        if (reader == Reader::push) {
            dalk_set_progressive_read_fn(ctx, &s, push_info, push_row, nullptr);
            // Small pieces, so that rows meet piece boundaries.
            for (size_t at = 0; at < png.size(); at += 97) {
                // The last piece is shorter whenever the file size is not a multiple of 97.
                const size_t n = std::min<size_t>(97, png.size() - at);
                dalk_process_data(ctx, info, const_cast<uint8_t *>(png.data() + at), n);
            }
        } else {
            dalk_set_read_fn(ctx, &s.src, dalk_test::MemSource::read);
            dalk_read_info(ctx, info);
            prepare(ctx, info, s);
            // Asked again here for the number of passes, 1 or 7 for PNG; the call inside prepare
            // drops its return value.
            const int passes = dalk_set_interlace_handling(ctx);
            for (int p = 0; p < passes; ++p)
                for (uint32_t y = 0; y < s.height; ++y) {
                    uint8_t *row = r.rows.data() + s.stride * y;
                    uint8_t *display = r.display.data() + s.stride * y;
                    // A buffer that the reader does not pass keeps its fill pattern, so comparing
                    // both buffers works for each reader.
                    dalk_read_row(ctx, reader == Reader::pull_display ? nullptr : row,
                                  reader == Reader::pull_rows ? nullptr : display);
                    r.row_infos.push_back(ctx->geom.row_info);
                }
            dalk_read_end(ctx, info);
        }
        r.ok = true;
    }
    // Errors come before warnings, so the comparison checks the order within each kind but not
    // between the two.
    r.messages = s.rep.errors;
    r.messages.insert(r.messages.end(), s.rep.warnings.begin(), s.rep.warnings.end());
    // Reached after success and after a jump alike, so a failed decode releases its structures
    // too.
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    return r;
}

// Decodes with the chain off, plain and SIMD; the three must agree. *fused
// tells whether the decode to RGBA8 had a chain in place.
void expect_paths_agree(const std::vector<uint8_t> &png, bool *fused) {
    *fused = true;
    for (const Chain &chain : chains())
        for (const Reader reader :
             {Reader::pull_rows, Reader::pull_display, Reader::pull_both, Reader::push}) {
            SCOPED_TRACE(std::string(chain.name) + ", reader " + std::to_string(int(reader)));
            // The run with the chain off is the reference; it is decoded once and then compared
            // with three levels.
            const Result want = decode(png, chain, fused_level::off, reader);
            EXPECT_FALSE(want.fused);
            for (const fused_level level :
                 {fused_level::plain, fused_level::ssse3, fused_level::best}) {
                SCOPED_TRACE(level == fused_level::plain   ? "plain"
                             : level == fused_level::ssse3 ? "ssse3"
                                                           : "best");
                const Result got = decode(png, chain, level, reader);
                // A failed ASSERT leaves only this function, which is why the callers test
                // HasFatalFailure before going on.
                ASSERT_EQ(got.ok, want.ok);
                EXPECT_EQ(got.messages, want.messages);
                // Comparing inside EXPECT_TRUE keeps a failure to one short message; EXPECT_EQ
                // would print the contents of both vectors.
                EXPECT_TRUE(got.rows == want.rows) << "rows differ";
                EXPECT_TRUE(got.display == want.display) << "display rows differ";
                ASSERT_EQ(got.row_infos.size(), want.row_infos.size());
                for (size_t i = 0; i < got.row_infos.size(); ++i)
                    ASSERT_TRUE(same_info(got.row_infos[i], want.row_infos[i])) << "row " << i;
                // Over the 12 decodes of this chain (four readers, three levels), a single one
                // without a chain in place turns the flag false for good.
                if (chain.name == std::string("rgba8")) *fused = *fused && got.fused;
            }
        }
}

TEST(FusedChain, ConformanceImagesGiveTheGeneralPipelinesRows) {
    DALK_REQUIRE_SUITE();
    for (const auto &img : dalk_test::suite_valid_images()) {
        SCOPED_TRACE(img.name);
        const auto png = dalk_test::suite_file(img.name);
        bool fused = false;
        expect_paths_agree(png, &fused);
        if (HasFatalFailure()) return;
        // The decode to RGBA8 is one pass for every format.
        EXPECT_TRUE(fused);
    }
}

// Random images at widths around the SIMD steps, every format, with and
// without tRNS and interlacing; palettes shorter than the indices used.
TEST(FusedChain, RandomImagesGiveTheGeneralPipelinesRows) {
    struct Format {
        uint8_t color_type, depth;
    };
    // The 15 combinations of colour type and depth that PNG allows.
    const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // A fixed seed makes the images the same on each run, so a failure can be repeated.
    std::mt19937 rng(17);
    // The loops give 468 images once the skipped tRNS cases are taken out, and each is decoded 208
    // times, so another width or format adds noticeably to the running time.
    for (const Format f : formats)
        for (const uint32_t width : {1u, 3u, 5u, 15u, 16u, 17u, 31u, 64u, 101u})
            for (const bool trns : {false, true})
                for (const uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
                    // PNG does not allow a tRNS chunk in an image that already has an alpha
                    // channel.
                    if (trns && (f.color_type & DALK_COLOR_MASK_ALPHA)) continue;
                    SCOPED_TRACE("type " + std::to_string(f.color_type) + " depth " +
                                 std::to_string(f.depth) + " width " + std::to_string(width) +
                                 (trns ? " tRNS" : "") + (interlace ? " interlaced" : ""));
                    const uint32_t height = 5;
                    const uint32_t channels = f.color_type == 2   ? 3
                                              : f.color_type == 4 ? 2
                                              : f.color_type == 6 ? 4
                                                                  : 1;
                    const uint32_t bits = f.depth * channels;
                    std::vector<uint8_t> raw;
                    // Filter type none: the rows are the random bytes, every pass.
                    // Whole-byte pixels repeat the first pixel (the tRNS
                    // colour below) at every third place.
                    const uint32_t px = bits % 8 == 0 ? bits / 8 : 0;
                    // Appends the rows of one pass, each with a leading filter byte of 0. A pass
                    // with no columns adds nothing, not even filter bytes, as PNG requires.
                    const auto add_rows = [&](uint32_t w, uint32_t h) {
                        for (uint32_t y = 0; y < h && w != 0; ++y) {
                            raw.push_back(0);
                            const size_t start = raw.size();
                            // Rounds up to whole bytes: 3 pixels of 4 bits take 2 bytes. The
                            // unused low bits of the last byte are random as well.
                            for (uint32_t b = 0; b < (w * bits + 7) / 8; ++b)
                                raw.push_back(uint8_t(rng()));
                            // The very first row starts at offset 1 and is left alone, since its
                            // first pixel is the one being copied. Later rows receive it at pixels
                            // 1, 4, 7 and so on.
                            for (uint32_t x = 1; px != 0 && start > 1 && x < w; x += 3)
                                std::copy_n(raw.begin() + 1, px, raw.begin() + start + x * px);
                        }
                    };
                    if (interlace) {
                        // Origins and steps of the seven Adam7 passes. A pass has (width - x0) /
                        // dx columns, rounded up: width 5 gives the second pass one column. Width
                        // 3 does not reach its origin 4, and the test before the subtraction keeps
                        // the unsigned value from wrapping.
                        static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0},
                                              dx[7] = {8, 8, 4, 4, 2, 2, 1},
                                              y0[7] = {0, 0, 4, 0, 2, 0, 1},
                                              dy[7] = {8, 8, 8, 4, 4, 2, 2};
                        for (int p = 0; p < 7; ++p)
                            add_rows(width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0,
                                     height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0);
                    } else {
                        add_rows(width, height);
                    }
                    dalk_test::ChunkBuilder b;
                    b.signature().ihdr(width, height, f.depth, f.color_type, interlace);
                    // One value per channel, or three for a palette, whose entries are RGB. About
                    // half the depth is declared significant: 5 of 8 bits, 9 of 16.
                    std::vector<uint8_t> sbit(f.color_type == 3 ? 3 : channels, f.depth / 2 + 1);
                    if (f.depth == 1) sbit.assign(sbit.size(), 1);
                    b.chunk("sBIT", sbit);
                    // Two entries fewer than the depth can index, but at least two: 254 for 8
                    // bits, 14 for 4. Random pixels of these depths can therefore point past the
                    // palette; at 1 bit both indices exist.
                    const uint32_t entries = (1u << f.depth) > 2 ? (1u << f.depth) - 2 : 2;
                    if (f.color_type == 3) {
                        std::vector<uint8_t> plte(3 * entries);
                        for (auto &v : plte) v = uint8_t(rng());
                        b.chunk("PLTE", plte);
                    }
                    if (trns) {
                        std::vector<uint8_t> t;
                        if (f.color_type == 3) {
                            // One alpha fewer than there are entries; PNG treats palette entries
                            // without a tRNS value as opaque.
                            for (uint32_t k = 0; k + 1 < entries; ++k) t.push_back(uint8_t(rng()));
                        } else if (f.depth == 16) {
                            // The first pixel's colour, so that it matches.
                            t.assign(raw.begin() + 1, raw.begin() + 1 + 2 * channels);
                        } else if (f.depth == 8) {
                            // tRNS stores each sample in two bytes whatever the depth, so the
                            // 8-bit samples get a zero high byte.
                            for (uint32_t c = 0; c < channels; ++c) {
                                t.push_back(0);
                                t.push_back(raw[1 + c]);
                            }
                        } else {
                            // The mask keeps the level within the depth, for example 0 to 3 for 2
                            // bits, so pixels can match it.
                            dalk_test::put_be16(t, uint16_t(rng() & ((1u << f.depth) - 1)));
                        }
                        b.chunk("tRNS", t);
                    }
                    b.idat_rows(raw).iend();
                    bool fused = false;
                    expect_paths_agree(b.bytes(), &fused);
                    if (HasFatalFailure()) return;
                }
}

// Requests made between rows (the filler's value, then a swap) are refused
// with a warning; with a chain in place the rows and messages are those of
// the general pipeline all the same (were such a request taken, the chain
// would give the rows back to the pipeline).
TEST(FusedChain, RequestBetweenRowsLeavesTheRowsAsThePipelineGivesThem) {
    const uint32_t width = 37, height = 6;
    std::vector<uint8_t> raw;
    std::mt19937 rng(5);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t b = 0; b < width * 3; ++b) raw.push_back(uint8_t(rng()));
    }
    dalk_test::ChunkBuilder b;
    b.signature().ihdr(width, height, 8, DALK_COLOR_TYPE_RGB).idat_rows(raw).iend();
    // Decodes the same file at the given level and makes two further requests while rows are being
    // read, before rows 2 and 4.
    const auto decode_changing = [&](fused_level level, std::vector<std::string> *messages) {
        dalk_test::Reporter rep;
        dalk_test::MemSource src(b.bytes());
        dalk_struct *ctx =
            dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rep, dalk_test::Reporter::error,
                                    dalk_test::Reporter::warning);
        dalk_info *info = dalk_create_info_struct(ctx);
        // Four bytes per pixel: three RGB samples and the filler.
        std::vector<uint8_t> rows(size_t{width} * 4 * height, fill);
        if (setjmp(dalk_jmpbuf(ctx)) == 0) {
            dalk_set_read_fn(ctx, &src, dalk_test::MemSource::read);
            dalk_read_info(ctx, info);
            dalk_set_filler(ctx, 0x11, DALK_FILLER_TRAILING);
            dalk_read_update_info(ctx, info);
            dalk::choose_fused_chain(ctx, level);
            for (uint32_t y = 0; y < height; ++y) {
                // The new value differs from the first filler, 0x11, so a path that took it up
                // would write different bytes from row 2 on.
                if (y == 2) dalk_set_filler(ctx, 0x22, DALK_FILLER_TRAILING);
                if (y == 4) dalk_set_bgr(ctx);
                dalk_read_row(ctx, rows.data() + size_t{width} * 4 * y, nullptr);
            }
            dalk_read_end(ctx, info);
        }
        *messages = rep.errors;
        messages->insert(messages->end(), rep.warnings.begin(), rep.warnings.end());
        dalk_destroy_read_struct(&ctx, &info, nullptr);
        return rows;
    };
    std::vector<std::string> want_messages, got_messages;
    // Both runs make the late requests at the same rows, so equal messages mean that the warnings
    // match in text and order, and equal rows mean that the chain treated the requests as the
    // pipeline did.
    const auto want = decode_changing(fused_level::off, &want_messages);
    const auto got = decode_changing(fused_level::best, &got_messages);
    EXPECT_EQ(got_messages, want_messages);
    EXPECT_TRUE(got == want);
}

}  // namespace
