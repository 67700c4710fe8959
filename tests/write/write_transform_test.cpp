// The write transformations, each on a table of rows, and their order in
// write_transform_row.
#include <gtest/gtest.h>

#include "row_harness.hpp"
#include "transform/transform.hpp"

namespace {

using write2_test::Bytes;
using write2_test::RowWriter;

using RowOp = void (*)(dalk_row_info *, uint8_t *);

// Builds a row description that agrees with itself, so each table row names just a width, colour
// type and bit depth. desc(3, 6, 8) has 4 channels of 8 bits, hence 32-bit pixels and 12 bytes a
// row. A test that wants a mismatch has to alter the result afterwards.
dalk_row_info desc(uint32_t width, int color, int depth) {
    // Colour types not named here, grey and palette among them, count as one channel. The type is
    // passed on unchecked, so an unknown number also gives one channel.
    uint8_t channels = color == DALK_COLOR_TYPE_RGB          ? 3
                       : color == DALK_COLOR_TYPE_RGB_ALPHA  ? 4
                       : color == DALK_COLOR_TYPE_GRAY_ALPHA ? 2
                                                             : 1;
    // The widest layout used here, four channels of 16 bits, makes 64, well within a uint8_t.
    uint8_t pixel = uint8_t(channels * depth);
    // The braces fill dalk_row_info by position: width, rowbytes, colour type, bit depth,
    // channels, pixel depth. Reordering the struct's fields would mix these up, mostly without a
    // compile error.
    return {width, dalk::rowbytes_for(width, pixel), uint8_t(color), uint8_t(depth), channels,
            pixel};
}

// One operation on one row. `in` and `row` are what the operation is given, `want` the leading
// bytes it must leave; `want` may be shorter than `row` when the operation packs samples. The last
// two fields have defaults so that rows which keep their description can leave them out.
struct OpCase {
    const char *name;
    RowOp op;
    // Must describe `row` truthfully up to its rowbytes, since the operation has nothing else to
    // tell it where the data ends.
    dalk_row_info in;
    Bytes row, want;
    // Expected description afterwards: bit depth and rowbytes (0: unchanged).
    int want_depth = 0;
    uint32_t want_rowbytes = 0;
};

// Runs each case on copies, so the table stays intact for comparing before and after. Bytes, guard
// area and description are all checked, because later steps of the pipeline rely on the
// description as much as on the data.
void run_cases(const std::vector<OpCase> &cases) {
    for (const OpCase &c : cases) {
        dalk_row_info ri = c.in;
        Bytes row = c.row;
        row.resize(row.size() + 16, 0xa5);  // guard bytes must survive
        // Works in place: the operation may change both the copied description and the copied
        // bytes.
        c.op(&ri, row.data());
        // Just the first want.size() bytes count. Packing nine samples into two bytes leaves seven
        // old bytes behind, and their content is not checked.
        EXPECT_EQ(Bytes(row.begin(), row.begin() + c.want.size()), c.want) << c.name;
        // The guard starts after the input row, not after the shorter result, so leftovers of
        // packing are no failure. A changed guard byte ends the whole function, and the cases
        // after it are not run.
        for (size_t i = c.row.size(); i < row.size(); ++i)
            ASSERT_EQ(row[i], 0xa5) << c.name << ": wrote past the row at " << i;
        // Zero stands for "same as the input", so a case cannot ask for a depth or rowbytes of
        // zero.
        EXPECT_EQ(ri.bit_depth, c.want_depth ? c.want_depth : c.in.bit_depth) << c.name;
        EXPECT_EQ(ri.rowbytes, c.want_rowbytes ? c.want_rowbytes : c.in.rowbytes) << c.name;
        EXPECT_EQ(ri.width, c.in.width) << c.name;
        EXPECT_EQ(ri.color_type, c.in.color_type) << c.name;
        // Must hold whether or not the operation did anything: packing 8-bit grey to 1 bit has to
        // bring the pixel depth from 8 down to 1 as well.
        EXPECT_EQ(ri.pixel_depth, ri.bit_depth * ri.channels) << c.name;
    }
}

// pack_row takes the target depth as a third argument, which RowOp has no room for. As a template
// parameter the depth becomes part of the function, and pack_to<1> fits the table as a plain
// function pointer.
template <uint32_t Depth>
void pack_to(dalk_row_info *ri, uint8_t *row) {
    dalk::pack_row(ri, row, Depth);
}

// The first pixel lands in the highest bits and unused low bits of the last byte are zero. At 2
// bits, samples 3, 0, 1, 2 give 11 00 01 10, or 0xc6; the fifth, 7, keeps its low two bits and
// gives 0xc0. Rows that are not single-channel 8-bit keep their bytes and description.
TEST(PackRow, SamplesIntoLowBitDepths) {
    run_cases({
        // Any non-zero sample is a 1 bit.
        {"to 1", pack_to<1>, desc(9, 0, 8), {0, 5, 0, 1, 1, 0, 0, 0, 9}, {0x58, 0x80}, 1, 2},
        {"to 1, 16 samples",
         pack_to<1>,
         desc(16, 0, 8),
         {1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0},
         {0x81, 0x7e},
         1,
         2},
        {"to 2", pack_to<2>, desc(5, 0, 8), {3, 0, 1, 2, 7}, {0xc6, 0xc0}, 2, 2},
        // Only the low nibble is kept.
        {"to 4", pack_to<4>, desc(2, 0, 8), {0x1f, 0x02}, {0xf2}, 4, 1},
        {"to 4, odd width", pack_to<4>, desc(3, 0, 8), {1, 2, 3}, {0x12, 0x30}, 4, 2},
        {"to 8 leaves the row", pack_to<8>, desc(2, 0, 8), {7, 9}, {7, 9}},
        {"two channels left alone", pack_to<1>, desc(2, 4, 8), {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"16-bit left alone", pack_to<1>, desc(1, 0, 16), {1, 2}, {1, 2}},
    });
}

// Binds the significant bits to a function that fits RowOp, as pack_to does for the depth. The
// order is red, green, blue, grey, alpha; a grey row uses the fourth and fifth values, not the
// first.
template <uint8_t R, uint8_t G, uint8_t B, uint8_t Gray, uint8_t A>
void shift_by(dalk_row_info *ri, uint8_t *row) {
    const dalk_sig_bits bits{R, G, B, Gray, A};
    dalk::shift_row(ri, row, &bits);
}

// A sample moves to the top of its depth and its own bits fill the space below, so the largest
// value stays the largest. With 5 bits in 8, 16 (10000) becomes 10000000 plus 16 >> 2 = 100, which
// is 132, and 31 becomes 255. One or two bits repeat several times: 2 of 2 bits becomes 10101010,
// or 0xaa.
TEST(ShiftRow, SignificantBitsMoveUpAndRepeat) {
    run_cases({
        {"gray 8, 5 bits", shift_by<0, 0, 0, 5, 0>, desc(3, 0, 8), {31, 16, 0}, {255, 132, 0}},
        // Samples 1, 0, 0, 1 of one significant bit each.
        {"gray 2, 1 bit", shift_by<0, 0, 0, 1, 0>, desc(4, 0, 2), {0x41}, {0xc3}},
        // The right-shifted part is masked to each nibble's low bit.
        {"gray 4, 3 bits", shift_by<0, 0, 0, 3, 0>, desc(2, 0, 4), {0x57}, {0xbf}},
        {"gray 4, 1 bit", shift_by<0, 0, 0, 1, 0>, desc(2, 0, 4), {0x10}, {0xf0}},
        {"gray 16, 12 bits",
         shift_by<0, 0, 0, 12, 0>,
         desc(2, 0, 16),
         {0x0f, 0xff, 0x08, 0x00},
         {0xff, 0xff, 0x80, 0x08}},
        // Each channel with its own bits, alpha included.
        {"rgba 8",
         shift_by<4, 8, 1, 0, 2>,
         desc(2, 6, 8),
         {0x9, 200, 1, 2, 0xf, 7, 0, 1},
         {0x99, 200, 0xff, 0xaa, 0xff, 7, 0, 0x55}},
        {"gray-alpha 16",
         shift_by<0, 0, 0, 8, 16>,
         desc(1, 4, 16),
         {0x00, 0xab, 0x12, 0x34},
         {0xab, 0xab, 0x12, 0x34}},
        // No significant bits, or more than the depth: the channel stays as
        // it is (and the shift ends).
        {"gray 8, 0 bits", shift_by<0, 0, 0, 0, 0>, desc(2, 0, 8), {5, 77}, {5, 77}},
        {"rgb 8, green 0 bits", shift_by<4, 0, 8, 0, 0>, desc(1, 2, 8), {1, 2, 3}, {0x11, 2, 3}},
        {"gray 8, 9 bits", shift_by<0, 0, 0, 9, 0>, desc(1, 0, 8), {5}, {5}},
        {"palette", shift_by<1, 1, 1, 1, 1>, desc(2, 3, 8), {1, 2}, {1, 2}},
    });
}

// None of these change the description, so the expected depth and rowbytes are left at their
// defaults. Intrapixel subtracts green from red and blue with wraparound: 10, 20, 30 gives 10 - 20
// = 246, 20 and 30 - 20 = 10. At 16 bits the subtraction takes the sample as one big-endian
// number, so 1 - 2 gives 0xff, 0xff. Colour types an operation does not apply to must come through
// untouched.
TEST(WriteTransforms, SampleOperations) {
    run_cases({
        {"invert alpha rgba 8",
         dalk::invert_alpha_for_write,
         desc(3, 6, 8),
         {10, 20, 30, 0, 1, 2, 3, 4, 5, 6, 7, 255},
         {10, 20, 30, 255, 1, 2, 3, 251, 5, 6, 7, 0}},
        {"invert alpha rgba 16",
         dalk::invert_alpha_for_write,
         desc(1, 6, 16),
         {1, 2, 3, 4, 5, 6, 0x12, 0x34},
         {1, 2, 3, 4, 5, 6, 0xed, 0xcb}},
        {"invert alpha gray-alpha 8",
         dalk::invert_alpha_for_write,
         desc(5, 4, 8),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {1, 253, 3, 251, 5, 249, 7, 247, 9, 245}},
        {"invert alpha gray-alpha 16",
         dalk::invert_alpha_for_write,
         desc(1, 4, 16),
         {1, 2, 3, 4},
         {1, 2, 0xfc, 0xfb}},
        {"invert alpha rgb", dalk::invert_alpha_for_write, desc(1, 2, 8), {1, 2, 3}, {1, 2, 3}},

        {"alpha after color argb 8",
         dalk::move_alpha_after_color,
         desc(2, 6, 8),
         {255, 1, 2, 3, 9, 4, 5, 6},
         {1, 2, 3, 255, 4, 5, 6, 9}},
        {"alpha after color argb 16",
         dalk::move_alpha_after_color,
         desc(1, 6, 16),
         {0xa1, 0xa2, 1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6, 0xa1, 0xa2}},
        {"alpha after color ag 8",
         dalk::move_alpha_after_color,
         desc(2, 4, 8),
         {9, 200, 8, 100},
         {200, 9, 100, 8}},
        {"alpha after color ag 16",
         dalk::move_alpha_after_color,
         desc(1, 4, 16),
         {1, 2, 3, 4},
         {3, 4, 1, 2}},
        {"alpha after color rgb",
         dalk::move_alpha_after_color,
         desc(1, 2, 8),
         {1, 2, 3},
         {1, 2, 3}},

        {"intrapixel rgb 8", dalk::apply_intrapixel, desc(1, 2, 8), {10, 20, 30}, {246, 20, 10}},
        {"intrapixel rgba 8",
         dalk::apply_intrapixel,
         desc(2, 6, 8),
         {10, 20, 30, 40, 0, 0, 0, 1},
         {246, 20, 10, 40, 0, 0, 0, 1}},
        {"intrapixel rgb 16",
         dalk::apply_intrapixel,
         desc(1, 2, 16),
         {0, 1, 0, 2, 0x12, 0x34},
         {0xff, 0xff, 0, 2, 0x12, 0x32}},
        {"intrapixel rgba 16",
         dalk::apply_intrapixel,
         desc(1, 6, 16),
         {0, 5, 0, 2, 0, 9, 7, 7},
         {0, 3, 0, 2, 0, 7, 7, 7}},
        {"intrapixel gray-alpha", dalk::apply_intrapixel, desc(1, 4, 8), {10, 20}, {10, 20}},

        // Pixels within each byte reversed.
        {"pack swap 1", dalk::pack_swap, desc(24, 0, 1), {0x80, 0x01, 0xb0}, {0x01, 0x80, 0x0d}},
        {"pack swap 2", dalk::pack_swap, desc(4, 0, 2), {0x1b}, {0xe4}},
        {"pack swap 4", dalk::pack_swap, desc(4, 3, 4), {0x12, 0xab}, {0x21, 0xba}},
        {"pack swap 8", dalk::pack_swap, desc(2, 0, 8), {0x12, 0xab}, {0x12, 0xab}},

        {"swap 16",
         dalk::swap_16,
         desc(5, 0, 16),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {2, 1, 4, 3, 6, 5, 8, 7, 10, 9}},
        {"swap 16 rgb", dalk::swap_16, desc(1, 2, 16), {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
        {"swap 16 on 8 bits", dalk::swap_16, desc(2, 0, 8), {1, 2}, {1, 2}},

        {"bgr 8", dalk::swap_red_blue, desc(2, 2, 8), {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {"bgra 8", dalk::swap_red_blue, desc(1, 6, 8), {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"bgr 16", dalk::swap_red_blue, desc(1, 2, 16), {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
        {"bgra 16",
         dalk::swap_red_blue,
         desc(1, 6, 16),
         {1, 2, 3, 4, 5, 6, 7, 8},
         {5, 6, 3, 4, 1, 2, 7, 8}},
        {"bgr on palette", dalk::swap_red_blue, desc(3, 3, 8), {1, 2, 3}, {1, 2, 3}},

        // Grey rows: every byte, the bits past the last pixel included.
        {"invert gray 1", dalk::invert_gray, desc(3, 0, 1), {0xa0}, {0x5f}},
        {"invert gray 8",
         dalk::invert_gray,
         desc(9, 0, 8),
         {0, 1, 2, 3, 4, 5, 6, 7, 0xff},
         {0xff, 0xfe, 0xfd, 0xfc, 0xfb, 0xfa, 0xf9, 0xf8, 0}},
        {"invert gray ga 8", dalk::invert_gray, desc(2, 4, 8), {1, 2, 3, 4}, {0xfe, 2, 0xfc, 4}},
        {"invert gray ga 16", dalk::invert_gray, desc(1, 4, 16), {1, 2, 3, 4}, {0xfe, 0xfd, 3, 4}},
        {"invert gray rgb", dalk::invert_gray, desc(1, 2, 8), {1, 2, 3}, {1, 2, 3}},
    });
}

TEST(WriteTransforms, InconsistentDescriptionsStayInsideTheRow) {
    // An RGBA description whose rowbytes (as a callback may leave it) holds
    // fewer pixels than its width: the operations stop at rowbytes.
    dalk_row_info ri = desc(4, 6, 8);
    // Four RGBA pixels would need 16 bytes. Six hold one whole pixel and half of the next, so the
    // first four bytes are transformed and the trailing 5, 6 must stay. The 16 guard bytes reach
    // past the full width, so an overrun stays inside the test's buffer.
    ri.rowbytes = 6;
    run_cases({
        {"bgra", dalk::swap_red_blue, ri, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 4, 5, 6}},
        {"invert alpha",
         dalk::invert_alpha_for_write,
         ri,
         {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 251, 5, 6}},
        {"alpha after color",
         dalk::move_alpha_after_color,
         ri,
         {1, 2, 3, 4, 5, 6},
         {2, 3, 4, 1, 5, 6}},
        {"intrapixel", dalk::apply_intrapixel, ri, {1, 2, 3, 4, 5, 6}, {255, 2, 1, 4, 5, 6}},
    });
}

// ---- the pipeline ------------------------------------------------------------------

struct PipelineCase {
    const char *name;
    // The image as the file stores it; the caller_ fields below describe the row as it is handed
    // in, before any transformation.
    int depth, color;
    uint32_t width;
    uint32_t transformations;
    // May differ from the file's layout: a filler case has four caller channels for an RGB image,
    // a packing case 8-bit samples for a 1-bit one.
    uint8_t caller_depth, caller_channels;
    dalk_sig_bits bits;
    Bytes row, want;
};

// Puts one caller row through write_transform_row and compares the outcome with the file's layout.
// `flags` are added to the context's own, and `fn` is the user callback, which the case's mask
// must also enable with DALK_XF_USER.
void run_pipeline(const PipelineCase &c, uint32_t flags = 0, dalk_user_transform_fn fn = nullptr) {
    RowWriter w(c.width, 1, c.depth, c.color);
    ASSERT_FALSE(w.failed) << c.name;
    w.ctx->user_xf.write_transform_fn = fn;
    w.ctx->geom.caller_bit_depth = c.caller_depth;
    w.ctx->geom.caller_channels = c.caller_channels;
    w.ctx->transformations = c.transformations;
    w.ctx->xf.true_bits = c.bits;
    w.ctx->flags |= flags;
    ASSERT_TRUE(w.run([&](dalk_struct *ctx) {
        // The caller's layout, the mask and the callback are already in place at this point. The
        // row description and data follow, right before the transformation uses them.
        dalk::prepare_write_rows(ctx);
        // A reference into the context, so write_transform_row updates this same description, and
        // the checks after the run read the result from it.
        dalk_row_info &ri = ctx->geom.row_info;
        ri.width = c.width;
        ri.color_type = uint8_t(c.color);
        ri.bit_depth = c.caller_depth;
        ri.channels = c.caller_channels;
        ri.pixel_depth = uint8_t(c.caller_depth * c.caller_channels);
        ri.rowbytes = dalk::rowbytes_for(c.width, ri.pixel_depth);
        // The row's samples start one byte into the buffer, here and in the comparison below. The
        // case's `row` must hold at least rowbytes bytes, or this copy reads past its end.
        std::memcpy(ctx->rows.row_buffer + 1, c.row.data(), ri.rowbytes);
        dalk::write_transform_row(ctx);
    })) << c.name;
    const dalk_row_info &ri = w.ctx->geom.row_info;
    // Whatever the caller's layout was, the row must end at the pixel depth of the image: 32-bit
    // RGB with filler has to come out at 24.
    EXPECT_EQ(ri.pixel_depth, w.ctx->geom.pixel_depth) << c.name;
    ASSERT_EQ(ri.rowbytes, c.want.size()) << c.name;
    EXPECT_EQ(Bytes(w.ctx->rows.row_buffer + 1, w.ctx->rows.row_buffer + 1 + ri.rowbytes), c.want)
        << c.name;
}

// Where two operations touch the same bytes, the expected row tells their order apart. Inverting
// alpha before moving it would turn 0, 1, 2, 3 into 1, 2, 252, 0 instead of 1, 2, 3, 255. Swapping
// pixels after packing would make the second packed byte 0x01 instead of 0x80. Grey 16 of 5 bits
// is shifted to 132 and then inverted to 123.
TEST(WriteTransformRow, OperationsCombineInTheFilesSampleOrder) {
    const PipelineCase cases[] = {
        // Inverted alpha first: the alpha moves behind the colour before it
        // is inverted, so the colour stays untouched.
        {"alpha first, inverted",
         8,
         6,
         1,
         DALK_XF_SWAP_ALPHA | DALK_XF_INVERT_ALPHA,
         8,
         4,
         {},
         {0, 1, 2, 3},
         {1, 2, 3, 255}},
        // BGR rows with 4 significant bits of red: red is shifted, not blue.
        {"bgr and shift",
         8,
         2,
         1,
         DALK_XF_SWAP_RED_BLUE | DALK_XF_SHIFT,
         8,
         3,
         {4, 8, 8, 0, 0},
         {200, 100, 0x9},
         {0x99, 100, 200}},
        // Little-endian 12-bit samples: swapped, then shifted.
        {"swap and shift",
         16,
         0,
         1,
         DALK_XF_SWAP_16 | DALK_XF_SHIFT,
         16,
         1,
         {0, 0, 0, 12, 0},
         {0xff, 0x0f},
         {0xff, 0xff}},
        // One byte per pixel packed; pack swap has nothing to do on bytes.
        {"pack swap and packing",
         1,
         0,
         10,
         DALK_XF_PACK_SWAP | DALK_XF_PACK_PIXELS,
         8,
         1,
         {},
         {1, 0, 0, 0, 0, 0, 0, 1, 1, 0},
         {0x81, 0x80}},
        // Shift then invert: the inverse of the reader's invert then unshift.
        {"shift and invert gray",
         8,
         0,
         2,
         DALK_XF_SHIFT | DALK_XF_INVERT_GRAY,
         8,
         1,
         {0, 0, 0, 5, 0},
         {31, 16},
         {0, 123}},
        {"leading filler",
         8,
         2,
         2,
         DALK_XF_FILLER,
         8,
         4,
         {},
         {0xff, 1, 2, 3, 0xff, 4, 5, 6},
         {1, 2, 3, 4, 5, 6}},
        // The filler goes before the alpha would move (nothing to move on RGB).
        {"filler and swap alpha",
         8,
         2,
         1,
         DALK_XF_FILLER | DALK_XF_SWAP_ALPHA,
         8,
         4,
         {},
         {0xff, 1, 2, 3},
         {1, 2, 3}},
    };
    // No extra flags here, so the filler cases drop the first sample of each pixel. A fatal check
    // leaves run_pipeline alone, and the loop carries on with the next case.
    for (const PipelineCase &c : cases) run_pipeline(c);
    // The same filler mask with the trailing flag drops the last sample instead. At 16 bits that
    // is two bytes, 0xff and 0, so eight bytes shrink to six.
    run_pipeline({"trailing filler",
                  16,
                  2,
                  1,
                  DALK_XF_FILLER,
                  16,
                  4,
                  {},
                  {1, 2, 3, 4, 5, 6, 0xff, 0},
                  {1, 2, 3, 4, 5, 6}},
                 DALK_FLAG_FILLER_TRAILING);
}

// The caller's callback: 16-bit grey rows to 8 bits (keeping the high
// bytes), or a claim of a row wider than the buffer.
void narrow_to_8(dalk_struct *, dalk_row_info *ri, uint8_t *row) {
    // Safe to do in place going forward, as the read position 2 * i is never behind the write
    // position i.
    for (uint32_t i = 0; i < ri->width; ++i) row[i] = row[2 * i];
    // The callback has to describe what it left behind. Otherwise the row would still count as
    // 16-bit, with six bytes instead of three.
    ri->bit_depth = 8;
    ri->pixel_depth = 8;
    ri->rowbytes = ri->width;
}
// Changes the description and leaves the bytes alone: three grey pixels now claim 3 * 8 = 24 bytes
// where the row has 3.
void widen(dalk_struct *, dalk_row_info *ri, uint8_t *) {
    ri->bit_depth = 16;
    ri->channels = 4;
    ri->pixel_depth = 64;
    ri->rowbytes = ri->width * 8;
}

TEST(WriteTransformRow, UserCallback) {
    run_pipeline(
        {"narrowing callback", 8, 0, 3, DALK_XF_USER, 16, 1, {}, {1, 2, 3, 4, 5, 6}, {1, 3, 5}}, 0,
        narrow_to_8);
    RowWriter w(3, 1, 8, DALK_COLOR_TYPE_GRAY);
    // Set up in a run of its own that must succeed, so that the failure expected next can only
    // come from the transformation.
    ASSERT_TRUE(w.run([](dalk_struct *ctx) {
        dalk_set_write_user_transform_fn(ctx, widen);
        dalk::prepare_write_rows(ctx);
    }));
    // The claimed size alone must raise the error. No samples are copied in, since their values
    // play no part.
    EXPECT_FALSE(w.run([](dalk_struct *ctx) {
        ctx->geom.row_info = desc(3, 0, 8);
        dalk::write_transform_row(ctx);
    }));
    // Fatal, because the next line reads the first error and would index an empty list if there
    // were none.
    ASSERT_EQ(w.rep.errors.size(), 1u);
    EXPECT_EQ(w.rep.errors[0], "User transform widened the row beyond its buffer");
}

}  // namespace
