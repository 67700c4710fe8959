// The read row operations, each against the sample-space model of the
// request it serves (xform_fixture), on random rows of every colour type and
// bit depth and of widths around the fast paths' block sizes; the fast
// versions against the plain ones; nothing written past the wider of the
// old and new row; and the worked examples.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "transform/transform.hpp"
#include "write/write.hpp"
#include "xform_fixture.hpp"

using namespace dalk;
using xform_test::FileFormat;
using xform_test::Format;
using xform_test::Requests;

namespace {

struct PngFormat {
    uint32_t color_type, bit_depth;
};
// The fifteen pairs are the colour type and bit depth combinations that PNG allows: palette stops
// at 8 bits, and RGB and the alpha types start there. The tests loop over the whole table, so an
// operation also meets formats it has to leave alone.
const PngFormat all_formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                 {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
// The odd widths matter for two more reasons: at depths below 8 they leave padding bits in the
// last byte, and the model test plants its near matches on odd widths only.
const uint32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 129};

// Channels are passed in instead of being derived from the colour type, because a row with a
// filler has one channel more than its type implies, such as type 2 with 4 channels. pixel_depth
// must be set before rowbytes, which is computed from it; its largest value here is 4 channels of
// 16 bits, 64, which fits the byte field.
dalk_row_info row_info_for(uint32_t width, uint32_t ct, uint32_t depth, uint32_t channels) {
    dalk_row_info ri{};
    ri.width = width;
    ri.color_type = uint8_t(ct);
    ri.bit_depth = uint8_t(depth);
    ri.channels = uint8_t(channels);
    ri.pixel_depth = uint8_t(depth * channels);
    ri.rowbytes = rowbytes_for(width, ri.pixel_depth);
    return ri;
}

// A random file of the format: for palette images a palette of random
// length (short ones included) and tRNS alpha of random length; for grey
// and RGB a tRNS colour taken from the row so that some pixels match.
FileFormat random_file(std::mt19937 &rng, const PngFormat &f, uint32_t width, bool trns,
                       const std::vector<uint32_t> &samples) {
    // Colour types 4 and 6 get no transparency even when trns is true, so trans_count stays 0 for
    // them. For the other types a nonzero trans_count is what tells expand_op to pass transparency
    // on.
    FileFormat file;
    file.width = width;
    file.height = 1;
    file.color_type = f.color_type;
    file.bit_depth = f.bit_depth;
    if (f.color_type == 3) {
        // The remainder runs from 0 to 256, so both an empty and a full palette can occur, and
        // pixel indices may point past the end of a short one.
        file.palette.resize(rng() % 257);
        for (auto &e : file.palette) e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        if (trns) {
            // At least one entry, so trans_count is never 0 when transparency was asked for. The
            // length is drawn independently of the palette's and may exceed it.
            file.trns_alpha.resize(1 + rng() % 256);
            for (auto &a : file.trns_alpha) a = uint8_t(rng());
            file.trans_count = uint32_t(file.trns_alpha.size());
        }
    } else if (trns && (f.color_type == 0 || f.color_type == 2)) {
        file.trans_count = 1;
        if (f.color_type == 0) {
            // Pixel 0 supplies the colour, so at least one pixel matches at every width. The
            // vector must therefore hold at least one whole pixel.
            file.trns_color.gray = uint16_t(samples[0]);
        } else {
            file.trns_color.red = uint16_t(samples[0]);
            file.trns_color.green = uint16_t(samples[1]);
            file.trns_color.blue = uint16_t(samples[2]);
        }
    }
    return file;
}

// Pixels that match the tRNS colour (pixel 0, see random_file) exactly
// (pixels 3, 6, ...) or in all but one sample (the others), so that a
// comparison that skips a sample shows.
void plant_near_matches(std::vector<uint32_t> &in, const PngFormat &f, uint32_t width) {
    // Only grey and RGB carry a tRNS colour to compare against; palette rows and rows with an
    // alpha channel stay as they were drawn.
    if (f.color_type != 0 && f.color_type != 2) return;
    const uint32_t ch = xform_test::channels_of(f.color_type);
    const uint32_t max = f.bit_depth == 16 ? 0xffff : (1u << f.bit_depth) - 1;
    for (uint32_t i = 1; i < width; ++i) {
        // Every later pixel starts as a copy of pixel 0, and pixel 0 itself is never altered, so
        // it does not matter whether random_file reads it before or after the planting.
        for (uint32_t c = 0; c < ch; ++c) in[i * ch + c] = in[c];
        if (i % 3 != 0) {
            // Pixels 1, 4, 7 and so on differ in their last sample, pixels 2, 5, 8 and so on in
            // their first. For grey both are the same single sample.
            const uint32_t c = (i % 3 == 1) ? ch - 1 : 0;
            // XOR with 1 flips the lowest bit and XOR with max flips every bit of the sample, so
            // the value always changes and stays within the bit depth. In RGB, pixel 1 gets its
            // blue off by the low bit and pixel 4 has all of blue inverted. At 16 bits the low-bit
            // change touches just the second byte, which a comparison of high bytes alone would
            // miss.
            in[i * ch + c] ^= (i & 4) ? max : 1;
        }
    }
}

using RowOp = std::function<void(dalk_row_info *, uint8_t *, const FileFormat &)>;

// One row function paired with the request it is meant to fulfil. The test runs op on packed bytes
// and gives model to the fixture, then expects both to reach the same format and samples.
struct OpCase {
    const char *name;
    RowOp op;
    Requests model;
    // Formats the operation leaves alone although the request's model would
    // change them (null: none).
    bool (*untouched)(const PngFormat &);
};

// The plain flag chooses between two functions for palette rows only; other colour types go
// through expand_pixels either way.
void expand_op(dalk_row_info *ri, uint8_t *row, const FileFormat &f, bool plain) {
    if (ri->color_type == 3) {
        // A null table stands for no transparency. The count passed along with it is then 0 as
        // well, because random_file fills trns_alpha and trans_count together.
        const uint8_t *alpha = f.trans_count ? f.trns_alpha.data() : nullptr;
        (plain ? expand_palette_plain : expand_palette)(ri, row, f.palette.data(),
                                                        uint32_t(f.palette.size()), alpha,
                                                        uint32_t(f.trns_alpha.size()));
    } else {
        expand_pixels(ri, row, f.trans_count ? &f.trns_color : nullptr);
    }
}

// Starts from a default Requests and lets the callback switch on just what one operation needs, so
// that the model applies nothing else to the row.
Requests req(const char *name, std::function<void(Requests &)> set) {
    Requests r;
    r.name = name;
    set(r);
    return r;
}

// Builds the table for the model test. A fast function and its plain twin are separate entries
// with the same request, so each is checked against the model by itself and not merely against the
// other.
std::vector<OpCase> op_cases() {
    // The fourth value is gray. The channels have differing counts, so a function that took the
    // count of the wrong channel would mostly give a different shift; red at 8 bits, for example,
    // moves down by 8 - 5 = 3.
    const dalk_sig_bits bits{5, 6, 3, 3, 7};
    std::vector<OpCase> c;
    c.push_back(
        {"expand_palette/pixels",
         [](dalk_row_info *ri, uint8_t *row, const FileFormat &f) { expand_op(ri, row, f, false); },
         req("expand", [](Requests &r) { r.expand = true; }), nullptr});
    c.push_back(
        {"expand_palette_plain",
         [](dalk_row_info *ri, uint8_t *row, const FileFormat &f) { expand_op(ri, row, f, true); },
         req("expand", [](Requests &r) { r.expand = true; }), nullptr});
    c.push_back(
        {"reduce_16_row",
         [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { reduce_16_row(ri, row); },
         req("strip16", [](Requests &r) { r.strip_16 = true; }), nullptr});
    c.push_back(
        {"reduce_16_row_plain",
         [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { reduce_16_row_plain(ri, row); },
         req("strip16", [](Requests &r) { r.strip_16 = true; }), nullptr});
    // The trailing flag is needed along with the strip flag, because alpha is the last sample of a
    // PNG pixel; without it the first sample would be removed.
    c.push_back({"strip_filler drop",
                 [](dalk_row_info *ri, uint8_t *row, const FileFormat &) {
                     strip_filler(ri, row, DALK_FLAG_STRIP_ALPHA | DALK_FLAG_FILLER_TRAILING);
                 },
                 req("strip_alpha", [](Requests &r) { r.strip_alpha = true; }), nullptr});
    c.push_back({"strip_filler_plain drop",
                 [](dalk_row_info *ri, uint8_t *row, const FileFormat &) {
                     strip_filler_plain(ri, row, DALK_FLAG_STRIP_ALPHA | DALK_FLAG_FILLER_TRAILING);
                 },
                 req("strip_alpha", [](Requests &r) { r.strip_alpha = true; }), nullptr});
    c.push_back({"invert_gray",
                 [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { invert_gray(ri, row); },
                 req("invert_mono", [](Requests &r) { r.invert_mono = true; }), nullptr});
    // The bits are captured by value because the returned cases outlive this function's locals;
    // the address handed to unshift_row is that of the lambda's own copy.
    c.push_back({"unshift_row",
                 [bits](dalk_row_info *ri, uint8_t *row, const FileFormat &) {
                     unshift_row(ri, row, &bits);
                 },
                 req("shift", [bits](Requests &r) { r.shift = 2, r.shift_bits = bits; }), nullptr});
    const dalk_sig_bits gray_bits{0, 0, 0, 1, 0};  // 2-bit grey: 1, others unshifted (0)
    c.push_back({"unshift_row gray 1",
                 [gray_bits](dalk_row_info *ri, uint8_t *row, const FileFormat &) {
                     unshift_row(ri, row, &gray_bits);
                 },
                 req("shift", [gray_bits](Requests &r) { r.shift = 2, r.shift_bits = gray_bits; }),
                 nullptr});
    c.push_back({"unpack_row",
                 [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { unpack_row(ri, row); },
                 req("packing", [](Requests &r) { r.packing = true; }), nullptr});
    c.push_back({"pack_swap",
                 [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { pack_swap(ri, row); },
                 req("packswap", [](Requests &r) { r.pack_swap = true; }), nullptr});
    c.push_back(
        {"swap_red_blue",
         [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { swap_red_blue(ri, row); },
         req("bgr", [](Requests &r) { r.bgr = true; }), nullptr});
    // It captures nothing, which lets it convert to the plain function pointer that OpCase stores.
    // For these formats the test expects the row back unchanged.
    auto low_gray = [](const PngFormat &f) { return f.color_type == 0 && f.bit_depth < 8; };
    c.push_back(
        {"gray_to_rgb_row",
         [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { gray_to_rgb_row(ri, row); },
         req("gray_to_rgb", [](Requests &r) { r.gray_to_rgb = true; }), low_gray});
    c.push_back({"gray_to_rgb_row_plain",
                 [](dalk_row_info *ri, uint8_t *row, const FileFormat &) {
                     gray_to_rgb_row_plain(ri, row);
                 },
                 req("gray_to_rgb", [](Requests &r) { r.gray_to_rgb = true; }), low_gray});
    for (uint32_t place : {DALK_FILLER_TRAILING, DALK_FILLER_LEADING}) {
        // Leading placement has no flag of its own; it is expressed by leaving the trailing flag
        // out.
        const uint32_t flags = place == DALK_FILLER_TRAILING ? DALK_FLAG_FILLER_TRAILING : 0;
        // The filler's high bits are never used (the request keeps 8).
        Requests r = req("filler", [place](Requests &q) {
            q.filler = 1, q.filler_value = 0x5c, q.filler_place = int(place);
        });
        // The label is chosen by whether place is nonzero, so it relies on the trailing constant
        // being nonzero and the leading one being zero.
        c.push_back({place ? "add_filler_row trailing" : "add_filler_row leading",
                     [flags](dalk_row_info *ri, uint8_t *row, const FileFormat &) {
                         add_filler_row(ri, row, 0x5c, flags);
                     },
                     r, nullptr});
        c.push_back({place ? "add_filler_row_plain trailing" : "add_filler_row_plain leading",
                     [flags](dalk_row_info *ri, uint8_t *row, const FileFormat &) {
                         add_filler_row_plain(ri, row, 0x5c, flags);
                     },
                     r, nullptr});
    }
    c.push_back(
        {"invert_alpha_row",
         [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { invert_alpha_row(ri, row); },
         req("invert_alpha", [](Requests &r) { r.invert_alpha = true; }), nullptr});
    c.push_back({"invert_alpha_row_plain",
                 [](dalk_row_info *ri, uint8_t *row, const FileFormat &) {
                     invert_alpha_row_plain(ri, row);
                 },
                 req("invert_alpha", [](Requests &r) { r.invert_alpha = true; }), nullptr});
    c.push_back(
        {"swap_alpha_row",
         [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { swap_alpha_row(ri, row); },
         req("swap_alpha", [](Requests &r) { r.swap_alpha = true; }), nullptr});
    c.push_back({"swap_16",
                 [](dalk_row_info *ri, uint8_t *row, const FileFormat &) { swap_16(ri, row); },
                 req("swap16", [](Requests &r) { r.swap_16 = true; }), nullptr});
    return c;
}

// Fills the buffers behind the packed row, so that a byte changed beyond the permitted range can
// be found afterwards.
constexpr uint8_t guard = 0xa5;

// For each operation, format, width and transparency setting, the same random samples go two ways:
// packed and run through the row function, and straight into the model. The seed is fixed, so
// failures repeat, but one generator serves all the loops: adding a case, format or width changes
// the data of everything after it.
TEST(RowOps, EachOperationMatchesItsModelOnEveryFormat) {
    std::mt19937 rng(1234);
    for (const OpCase &oc : op_cases()) {
        for (const PngFormat &f : all_formats) {
            for (uint32_t width : widths) {
                for (bool trns : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << oc.name << " ct " << f.color_type << " depth " << f.bit_depth
                                 << " width " << width << " trns " << trns);
                    const uint32_t ch = xform_test::channels_of(f.color_type);
                    auto in = xform_test::random_samples(rng, width * ch, f.bit_depth);
                    // This has to come before the samples are packed, so that the row and the
                    // model see the same pixels. Even widths keep their purely random samples.
                    if (trns && (width % 2) == 1) plant_near_matches(in, f, width);
                    const FileFormat file = random_file(rng, f, width, trns, in);
                    // Eight bytes per pixel is the widest result, four samples of 16 bits, so
                    // every operation can grow the row in place and at least 64 guard bytes still
                    // follow it.
                    std::vector<uint8_t> buf(size_t{width} * 8 + 64, guard);
                    const auto packed = xform_test::pack(in, f.bit_depth);
                    std::copy(packed.begin(), packed.end(), buf.begin());
                    dalk_row_info ri = row_info_for(width, f.color_type, f.bit_depth, ch);
                    // Saved now because the operation overwrites rowbytes with the size of the new
                    // row.
                    const uint32_t in_bytes = ri.rowbytes;
                    oc.op(&ri, buf.data(), file);

                    Format out;
                    std::vector<uint32_t> expect;
                    if (oc.untouched != nullptr && oc.untouched(f)) {
                        // An untouched row must keep its format and samples, so the input itself
                        // is the expectation; the last field says that the pixels are not in
                        // swapped packing order.
                        out = {f.color_type, f.bit_depth, ch, false};
                        expect = in;
                    } else {
                        expect = xform_test::model_row(file, in, oc.model, &out);
                    }
                    // The format is checked with ASSERT before any sample is, since unpacking
                    // below uses the model's format and would give meaningless differences if the
                    // row's were another.
                    ASSERT_EQ(ri.color_type, out.color_type);
                    ASSERT_EQ(ri.bit_depth, out.bit_depth);
                    ASSERT_EQ(ri.channels, out.channels);
                    ASSERT_EQ(ri.pixel_depth, out.bit_depth * out.channels);
                    ASSERT_EQ(ri.rowbytes, rowbytes_for(width, ri.pixel_depth));
                    // The comparison is made on unpacked samples, so the values of padding bits
                    // after the last pixel do not count here.
                    EXPECT_EQ(xform_test::unpack(buf.data(), width * out.channels, out.bit_depth,
                                                 out.pack_swapped),
                              expect);
                    // A shrinking operation may leave anything in the rest of the old row. Four
                    // pixels of 16-bit RGBA reduced to 8 bits go from 32 bytes to 16, and the
                    // guard check starts at 32; a palette row of 4 bytes expanded to RGBA ends at
                    // 16, and the check starts there.
                    const size_t used = std::max(in_bytes, ri.rowbytes);
                    EXPECT_TRUE(std::all_of(buf.begin() + used, buf.end(), [](uint8_t b) {
                        return b == guard;
                    })) << "wrote past the row";
                }
            }
        }
    }
}

// The writer's use of strip_filler: a filler channel (type 2 or 0 with one
// channel more) removed from either end; type 6 and 4 rows keep their alpha
// unless it is dropped.
TEST(RowOps, StripFillerRemovesLeadingOrTrailingSample) {
    // drop sets the strip-alpha flag and strips says whether a sample should disappear. The last
    // entry is plain RGB, which has no extra channel to remove.
    struct Case {
        uint32_t ct, channels;
        bool drop, strips;
    } cases[] = {{2, 4, false, true},  {0, 2, false, true}, {6, 4, false, false},
                 {4, 2, false, false}, {6, 4, true, true},  {4, 2, true, true},
                 {2, 3, false, false}};
    std::mt19937 rng(99);
    for (const Case &c : cases) {
        for (uint32_t depth : {8u, 16u}) {
            for (bool trailing : {true, false}) {
                for (uint32_t width : {1u, 3u, 17u, 64u}) {
                    for (bool plain : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << "ct " << c.ct << " ch " << c.channels << " depth " << depth
                                     << " trailing " << trailing << " width " << width << " plain "
                                     << plain);
                        const auto in = xform_test::random_samples(rng, width * c.channels, depth);
                        std::vector<uint8_t> buf(size_t{width} * 8 + 32, guard);
                        const auto packed = xform_test::pack(in, depth);
                        std::copy(packed.begin(), packed.end(), buf.begin());
                        dalk_row_info ri = row_info_for(width, c.ct, depth, c.channels);
                        const uint32_t flags = (c.drop ? DALK_FLAG_STRIP_ALPHA : 0) |
                                               (trailing ? DALK_FLAG_FILLER_TRAILING : 0);
                        (plain ? strip_filler_plain : strip_filler)(&ri, buf.data(), flags);
                        std::vector<uint32_t> expect = in;
                        uint32_t ch = c.channels;
                        if (c.strips) {
                            expect.clear();
                            // Copies all samples of a pixel but the removed one. With four
                            // channels, trailing keeps samples 0, 1 and 2, and leading keeps 1, 2
                            // and 3.
                            for (uint32_t i = 0; i < width; ++i)
                                for (uint32_t k = trailing ? 0 : 1;
                                     k < (trailing ? c.channels - 1 : c.channels); ++k)
                                    expect.push_back(in[i * c.channels + k]);
                            --ch;
                        }
                        EXPECT_EQ(ri.channels, ch);
                        // Bit 4 of the colour type marks alpha, so dropping turns 6 into 2 and 4
                        // into 0. Removing a mere filler leaves the type as it was.
                        EXPECT_EQ(ri.color_type, c.drop ? (c.ct & ~4u) : c.ct);
                        EXPECT_EQ(ri.rowbytes, width * ch * depth / 8);
                        EXPECT_EQ(xform_test::unpack(buf.data(), width * ch, depth), expect);
                        // Stripping can only shorten the row, so the bytes behind the original one
                        // must all still be guards.
                        EXPECT_TRUE(std::all_of(buf.begin() + width * c.channels * depth / 8,
                                                buf.end(), [](uint8_t b) { return b == guard; }));
                    }
                }
            }
        }
    }
}

// With three channels there is no fourth sample to take out, so the six pixel bytes stay in place,
// yet the colour type must still go from 6 to 2. The check of row[3] shows that the second pixel
// was not moved.
TEST(RowOps, StripFillerDropClearsAlphaBitEvenWithoutStripping) {
    uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dalk_row_info ri = row_info_for(2, 6, 8, 3);  // channels not 4
    strip_filler(&ri, row, DALK_FLAG_STRIP_ALPHA);
    EXPECT_EQ(ri.color_type, 2);
    EXPECT_EQ(ri.channels, 3);
    EXPECT_EQ(row[3], 4);
}

// Fast and plain versions on the same rows, filler values with high bits and
// the widest rows, byte for byte (including the bytes not covered by the
// model, such as padding).
TEST(RowOps, FastVersionsEqualPlainOnes) {
    std::mt19937 rng(7);
    // The bool selects the plain version, so one entry can run both on copies of the same row.
    struct Pair {
        const char *name;
        std::function<void(dalk_row_info *, uint8_t *, bool)> run;
    };
    // Both tables are shorter than 256 so that 8-bit indices reach every case: 0 to 149 have
    // colour and alpha, 150 to 199 colour only, and 200 to 255 neither.
    dalk_palette_entry pal[200];
    for (auto &e : pal) e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    uint8_t alpha[150];
    for (auto &a : alpha) a = uint8_t(rng());
    const Pair pairs[] = {
        {"expand_palette rgb",
         [&](dalk_row_info *ri, uint8_t *r, bool p) {
             (p ? expand_palette_plain : expand_palette)(ri, r, pal, 200, nullptr, 0);
         }},
        {"expand_palette rgba",
         [&](dalk_row_info *ri, uint8_t *r, bool p) {
             (p ? expand_palette_plain : expand_palette)(ri, r, pal, 200, alpha, 150);
         }},
        {"gray_to_rgb", [](dalk_row_info *ri, uint8_t *r,
                           bool p) { (p ? gray_to_rgb_row_plain : gray_to_rgb_row)(ri, r); }},
        {"reduce_16", [](dalk_row_info *ri, uint8_t *r,
                         bool p) { (p ? reduce_16_row_plain : reduce_16_row)(ri, r); }},
        {"filler",
         [](dalk_row_info *ri, uint8_t *r, bool p) {
             (p ? add_filler_row_plain : add_filler_row)(ri, r, 0xabcd, DALK_FLAG_FILLER_TRAILING);
         }},
        {"filler leading",
         [](dalk_row_info *ri, uint8_t *r, bool p) {
             (p ? add_filler_row_plain : add_filler_row)(ri, r, 0xabcd, 0);
         }},
        {"invert_alpha", [](dalk_row_info *ri, uint8_t *r,
                            bool p) { (p ? invert_alpha_row_plain : invert_alpha_row)(ri, r); }},
        {"strip leading",
         [](dalk_row_info *ri, uint8_t *r, bool p) {
             (p ? strip_filler_plain : strip_filler)(ri, r, DALK_FLAG_STRIP_ALPHA);
         }},
    };
    for (const Pair &pr : pairs) {
        for (const PngFormat &f : all_formats) {
            for (uint32_t width : {1u, 5u, 64u, 67u, 1000u}) {
                SCOPED_TRACE(testing::Message() << pr.name << " ct " << f.color_type << " depth "
                                                << f.bit_depth << " width " << width);
                const uint32_t ch = xform_test::channels_of(f.color_type);
                // The whole buffer is random, padding bits and spare bytes included, so both
                // versions start from identical contents even outside the pixels.
                std::vector<uint8_t> a(size_t{width} * 8 + 32);
                for (auto &b : a) b = uint8_t(rng());
                std::vector<uint8_t> b = a;
                dalk_row_info ra = row_info_for(width, f.color_type, f.bit_depth, ch), rb = ra;
                pr.run(&ra, a.data(), false);
                pr.run(&rb, b.data(), true);
                // Equal descriptors come first: the byte comparison below uses ra.rowbytes for
                // both buffers, which is right only if the two versions report the same size.
                ASSERT_EQ(0, std::memcmp(&ra, &rb, sizeof ra));
                ASSERT_TRUE(std::equal(a.begin(), a.begin() + ra.rowbytes, b.begin()));
            }
        }
    }
}

// Each pixel's green is added to its red and blue, and green and alpha stay as they are. The
// expected values are worked out from the untouched input samples.
TEST(RowOps, UndoIntrapixelAddsGreenToRedAndBlue) {
    std::mt19937 rng(5);
    for (uint32_t ct : {2u, 6u}) {
        for (uint32_t depth : {8u, 16u}) {
            const uint32_t ch = xform_test::channels_of(ct), width = 9;
            const auto in = xform_test::random_samples(rng, width * ch, depth);
            auto buf = xform_test::pack(in, depth);
            dalk_row_info ri = row_info_for(width, ct, depth, ch);
            undo_intrapixel(&ri, buf.data());
            // Sums wrap at the sample size: at 8 bits, red 200 with green 100 gives 300 - 256 =
            // 44.
            const uint32_t mod = depth == 16 ? 0x10000 : 0x100;
            auto expect = in;
            for (uint32_t i = 0; i < width; ++i) {
                expect[i * ch] = (in[i * ch] + in[i * ch + 1]) % mod;
                expect[i * ch + 2] = (in[i * ch + 2] + in[i * ch + 1]) % mod;
            }
            EXPECT_EQ(xform_test::unpack(buf.data(), width * ch, depth), expect);
        }
    }
    // Other types are left alone.
    uint8_t row[4] = {10, 20, 30, 40};
    // Grey with alpha has no green. If the second sample were added to the first all the same,
    // row[0] would become 10 + 20 = 30.
    dalk_row_info ri = row_info_for(2, 4, 8, 2);
    undo_intrapixel(&ri, row);
    EXPECT_EQ(row[0], 10);
    EXPECT_EQ(row[2], 30);
}

// ---- worked examples ---------------------------------------------------------------

TEST(RowOps, WorkedExamples) {
    {  // 4-bit palette row 0x12 0x30, width 3, alpha {0, 128} for 2 entries
        dalk_palette_entry pal[4] = {{0, 0, 0}, {10, 11, 12}, {20, 21, 22}, {30, 31, 32}};
        const uint8_t alpha[2] = {0, 128};
        // The buffer has the size of the result, since two bytes grow to twelve in place. The high
        // nibble comes first, so the indices are 1, 2 and 3 and the last nibble is padding. Index
        // 1 takes alpha 128; 2 and 3 lie past the two alpha entries and become 255.
        uint8_t row[12] = {0x12, 0x30};
        dalk_row_info ri = row_info_for(3, 3, 4, 1);
        expand_palette(&ri, row, pal, 4, alpha, 2);
        const uint8_t expect[12] = {10, 11, 12, 128, 20, 21, 22, 255, 30, 31, 32, 255};
        EXPECT_EQ(0, std::memcmp(row, expect, 12));
        EXPECT_EQ(ri.color_type, 6);
        EXPECT_EQ(ri.rowbytes, 12u);
    }
    {  // 2-bit grey 0b00011011 with transparent level 2
        // The pixels are levels 0, 1, 2 and 3. Scaling to 8 bits multiplies by 255 / 3 = 85,
        // giving 0, 85, 170 and 255. The transparent level is compared before scaling, so the
        // third pixel, 170, gets alpha 0.
        uint8_t row[8] = {0x1b};
        dalk_row_info ri = row_info_for(4, 0, 2, 1);
        dalk_color16 t{};
        t.gray = 2;
        expand_pixels(&ri, row, &t);
        const uint8_t expect[8] = {0, 255, 85, 255, 170, 0, 255, 255};
        EXPECT_EQ(0, std::memcmp(row, expect, 8));
        EXPECT_EQ(ri.color_type, 4);
        EXPECT_EQ(ri.pixel_depth, 16);
    }
    {  // 16-bit RGB with tRNS: 0 0 on the matching pixel, 255 255 elsewhere
        uint8_t row[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0, 1, 0, 2, 0, 3};
        dalk_row_info ri = row_info_for(2, 2, 16, 3);
        dalk_color16 t{};
        t.red = 0x1234, t.green = 0x5678, t.blue = 0x9abc;
        expand_pixels(&ri, row, &t);
        const uint8_t expect[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0,   0,
                                    0,    1,    0,    2,    0,    3,    255, 255};
        EXPECT_EQ(0, std::memcmp(row, expect, 16));
    }
    {  // filler 0xff trailing: RGB 8 gets FF, RGB 16 gets FF 00
        uint8_t row8[4] = {1, 2, 3};
        dalk_row_info ri = row_info_for(1, 2, 8, 3);
        add_filler_row(&ri, row8, 0xff, DALK_FLAG_FILLER_TRAILING);
        EXPECT_EQ(row8[3], 0xff);
        uint8_t row16[8] = {1, 2, 3, 4, 5, 6};
        // The descriptor has to be built anew, because the first call left it describing the 8-bit
        // row with its filler.
        ri = row_info_for(1, 2, 16, 3);
        add_filler_row(&ri, row16, 0xff, DALK_FLAG_FILLER_TRAILING);
        EXPECT_EQ(row16[6], 0xff);
        EXPECT_EQ(row16[7], 0x00);
        EXPECT_EQ(ri.pixel_depth, 64);
    }
    {  // invert_gray on 1-bit grey complements the padding bits too
        // 0xa0 is 10100000: pixels 1, 0, 1 and five padding bits. The complement 01011111 is 0x5f.
        uint8_t row[2] = {0xa0, 0x00};
        dalk_row_info ri = row_info_for(3, 0, 1, 1);
        invert_gray(&ri, row);
        EXPECT_EQ(row[0], 0x5f);
    }
    {  // unshift on 4-bit grey: gray 3 shifts each nibble by one, 4 or more not at all
        for (uint8_t bits : {3, 4, 5}) {
            // The nibbles 15 and 8 become 7 and 4, hence 0x74. Shifting the byte as a whole would
            // give 0x7c, because the low bit of the first pixel would slide into the second, so
            // that bit has to be masked off.
            uint8_t row[1] = {0xf8};
            dalk_row_info ri = row_info_for(2, 0, 4, 1);
            dalk_sig_bits sb{0, 0, 0, bits, 0};
            unshift_row(&ri, row, &sb);
            EXPECT_EQ(row[0], bits == 3 ? 0x74 : 0xf8) << int(bits);
        }
    }
}

// Short and missing palettes: indices beyond the palette give black, beyond
// the alpha count opaque, and nothing past either table is read (the tables
// here end exactly where their counts say; ASan catches a read past them).
TEST(RowOps, ExpandPaletteStaysInsideShortTables) {
    for (uint32_t count : {0u, 1u, 2u}) {
        for (uint32_t width : {4u, 100u}) {
            std::vector<dalk_palette_entry> pal(count, dalk_palette_entry{9, 8, 7});
            std::vector<uint8_t> alpha(count, 77);
            std::vector<uint8_t> row(size_t{width} * 4);
            // Pixel 0 has index 0 and the next ones 37, 74 and 111, wrapping at 256. Within these
            // widths no later pixel comes back to 0 or 1, so with one or two entries pixel 0 is
            // inside the tables and the others are past them.
            for (uint32_t i = 0; i < width; ++i) row[i] = uint8_t(i * 37);
            dalk_row_info ri = row_info_for(width, 3, 8, 1);
            // A count of 0 passes null for both tables. Without alpha the result is RGB, three
            // bytes per pixel instead of four.
            expand_palette(&ri, row.data(), count ? pal.data() : nullptr, count,
                           count ? alpha.data() : nullptr, count);
            for (uint32_t i = 0; i < width; ++i) {
                // The index is computed again, because the expansion has overwritten the row that
                // held it.
                const uint32_t k = uint8_t(i * 37);
                const uint8_t *px = row.data() + size_t{i} * (count ? 4 : 3);
                EXPECT_EQ(px[0], k < count ? 9 : 0);
                if (count) {
                    EXPECT_EQ(px[3], k < count ? 77 : 255);
                }
            }
        }
    }
}

}  // namespace

namespace {

// Rows that end exactly where their bytes end (under ASan any read past
// them is reported): the word-at-a-time paths must stop in time.
TEST(RowOps, WordPathsReadNothingPastTheRow) {
    // 16, 32 and 48 divide evenly into 8- or 16-byte steps, so the last step ends right at the
    // buffer's end; 17 leaves one pixel over.
    for (uint32_t width : {16u, 17u, 32u, 48u}) {
        for (uint32_t flags : {0u, uint32_t{DALK_FLAG_FILLER_TRAILING}}) {
            std::vector<uint8_t> ga(size_t{width} * 2, 7);
            dalk_row_info ri = row_info_for(width, 4, 8, 2);
            // The strip-alpha flag is needed here: a type 4 row keeps both channels without it,
            // and rowbytes would stay at twice the width.
            strip_filler(&ri, ga.data(), flags | DALK_FLAG_STRIP_ALPHA);
            EXPECT_EQ(ri.rowbytes, width);
        }
        std::vector<uint8_t> g16(size_t{width} * 2, 7);
        dalk_row_info ri = row_info_for(width, 0, 16, 1);
        reduce_16_row(&ri, g16.data());
        EXPECT_EQ(ri.rowbytes, width);
        std::vector<uint8_t> rgba(size_t{width} * 4, 9);
        ri = row_info_for(width, 6, 8, 4);
        invert_alpha_row(&ri, rgba.data());
        EXPECT_EQ(rgba[3], 255 - 9);
    }
}

}  // namespace
