// Getters: presence by validity bit, required and optional outputs, the
// unit-specific physical values and the header checks.
#include <cstring>
#include <string>

#include "info_fixture.hpp"

using namespace info_test;

namespace {

// Every chunk getter with all outputs given; returns what it returned.
uint32_t query_all(dalk_struct *ctx, dalk_info *info, uint32_t which) {
    // These locals are scratch outputs whose contents are not read, so they stay uninitialized and
    // cases of the same type can share them. Tests compare just the returned mask.
    dalk_palette_entry *pal;
    int n, unit, type;
    double d[8];
    int32_t q[8];
    char *s1, *s2, **pp;
    uint8_t *b;
    uint32_t u1, u2;
    dalk_sig_bits *sb;
    dalk_color16 *c;
    uint16_t *h;
    dalk_time_record *t;
    switch (which) {
        case DALK_VALID_PLTE:
            return dalk_get_PLTE(ctx, info, &pal, &n);
        case DALK_VALID_gAMA:
            // ORing the two answers lets one comparison cover both forms: a nonzero answer from
            // either breaks an expected 0, and a foreign bit from either breaks an expected match.
            return dalk_get_gAMA(ctx, info, d) | dalk_get_gAMA_fixed(ctx, info, q);
        case DALK_VALID_cHRM:
            // Eight separate slots, one per coordinate, which is why d and q have eight elements.
            return dalk_get_cHRM(ctx, info, d, d + 1, d + 2, d + 3, d + 4, d + 5, d + 6, d + 7) |
                   dalk_get_cHRM_fixed(ctx, info, q, q + 1, q + 2, q + 3, q + 4, q + 5, q + 6,
                                       q + 7);
        case DALK_VALID_sRGB:
            return dalk_get_sRGB(ctx, info, &n);
        case DALK_VALID_iCCP:
            return dalk_get_iCCP(ctx, info, &s1, &n, &b, &u1);
        case DALK_VALID_sBIT:
            return dalk_get_sBIT(ctx, info, &sb);
        case DALK_VALID_bKGD:
            return dalk_get_bKGD(ctx, info, &c);
        case DALK_VALID_hIST:
            return dalk_get_hIST(ctx, info, &h);
        case DALK_VALID_tIME:
            return dalk_get_tIME(ctx, info, &t);
        case DALK_VALID_tRNS:
            return dalk_get_tRNS(ctx, info, &b, &n, &c);
        case DALK_VALID_oFFs:
            return dalk_get_oFFs(ctx, info, q, q + 1, &unit);
        case DALK_VALID_pHYs:
            return dalk_get_pHYs(ctx, info, &u1, &u2, &unit);
        case DALK_VALID_pCAL:
            return dalk_get_pCAL(ctx, info, &s1, q, q + 1, &type, &n, &s2, &pp);
        case DALK_VALID_sCAL:
            return dalk_get_sCAL(ctx, info, &unit, d, d + 1);
    }
    // Reached when a bit has no case above. The value is nonzero and has several bits set, so it
    // matches neither an expected 0 nor a single validity bit, and the forgotten case shows as a
    // failure.
    return 0xdead;
}

// The bits that AnswerByValidityBit walks through. An entry added here also needs a case in
// query_all and a setter call in fill_chunks, or that test fails. sPLT is left out because its
// getter returns a count instead of its bit.
const uint32_t kChunkBits[] = {DALK_VALID_PLTE, DALK_VALID_gAMA, DALK_VALID_cHRM, DALK_VALID_sRGB,
                               DALK_VALID_iCCP, DALK_VALID_sBIT, DALK_VALID_bKGD, DALK_VALID_hIST,
                               DALK_VALID_tIME, DALK_VALID_tRNS, DALK_VALID_oFFs, DALK_VALID_pHYs,
                               DALK_VALID_pCAL, DALK_VALID_sCAL};

// Puts one instance of each kind in kChunkBits into the session's record. Neighbouring values
// differ in most chunks so that swapped outputs show up, and the gamma and scale values (0.5,
// 0.25) are exact in binary, which allows comparison with EXPECT_EQ.
void fill_chunks(Session &s) {
    const dalk_palette_entry pal[2] = {{1, 2, 3}, {4, 5, 6}};
    const uint8_t alpha[2] = {10, 20};
    const uint16_t hist[2] = {7, 8};
    const uint8_t profile[3] = {1, 2, 3};
    const char *params[1] = {"p"};
    const dalk_sig_bits bits{1, 2, 3, 4, 5};
    const dalk_color16 bg{1, 2, 3, 4, 5};
    const dalk_time_record when{2004, 12, 3, 4, 5, 6};
    // The palette colour type matters beyond this call: how dalk_get_tRNS answers depends on it.
    dalk_set_IHDR(s.ctx, s.info, 3, 2, 8, DALK_COLOR_TYPE_PALETTE, 1, 0, 0);
    dalk_set_PLTE(s.ctx, s.info, pal, 2);
    dalk_set_gAMA(s.ctx, s.info, 0.5);
    dalk_set_cHRM(s.ctx, s.info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
    dalk_set_sRGB(s.ctx, s.info, 2);
    dalk_set_iCCP(s.ctx, s.info, "icc", 0, profile, 3);
    dalk_set_sBIT(s.ctx, s.info, &bits);
    dalk_set_bKGD(s.ctx, s.info, &bg);
    // This setter receives no count, so the table has to fit what the record already holds: two
    // entries, like the palette set above.
    dalk_set_hIST(s.ctx, s.info, hist);
    dalk_set_tIME(s.ctx, s.info, &when);
    // Passes a colour as well as the alpha table, although this is a palette image, so that the
    // transparency test can see how the getter treats both outputs.
    dalk_set_tRNS(s.ctx, s.info, alpha, 2, &bg);
    dalk_set_oFFs(s.ctx, s.info, -3, 4, 1);
    dalk_set_pHYs(s.ctx, s.info, 1000, 2000, 1);
    dalk_set_pCAL(s.ctx, s.info, "cal", 1, 2, 3, 1, "u", params);
    dalk_set_sCAL(s.ctx, s.info, 2, 0.25, 0.5);
}

}  // namespace

// Asks each getter in three states: on an empty record, after filling, and after its validity bit
// has been cleared again. A getter must answer exactly its own bit when the chunk is present and 0
// otherwise, including when the context or the record is null.
TEST(Getters, AnswerByValidityBit) {
    Session s;
    for (uint32_t bit : kChunkBits) EXPECT_EQ(query_all(s.ctx, s.info, bit), 0u) << bit;
    fill_chunks(s);
    // Stops here if a setter complained, because the expectations below rest on the data having
    // been accepted.
    ASSERT_TRUE(s.rep.warnings.empty());
    for (uint32_t bit : kChunkBits) {
        EXPECT_EQ(query_all(s.ctx, s.info, bit), bit) << bit;
        EXPECT_EQ(query_all(nullptr, s.info, bit), 0u) << bit;
        EXPECT_EQ(query_all(s.ctx, nullptr, bit), 0u) << bit;
    }
    // The loop clears the bits one after another without putting them back, so the full mask is
    // kept here and restored before dalk_get_valid is tried.
    const uint32_t all = s.info->valid_bits;
    for (uint32_t bit : kChunkBits) {
        dalk_set_invalid(s.ctx, s.info, static_cast<int>(bit));
        EXPECT_EQ(query_all(s.ctx, s.info, bit), 0u) << bit;
    }
    s.info->valid_bits = all;
    // Two bits are asked for, but no rows were set, so the answer is the part of the request that
    // is present.
    EXPECT_EQ(dalk_get_valid(s.ctx, s.info, DALK_VALID_PLTE | DALK_VALID_ROWS), DALK_VALID_PLTE);
    EXPECT_EQ(dalk_get_valid(nullptr, s.info, 0xffffffffu), 0u);
}

// With a required output missing, a getter returns 0 even though the chunk is present. The start
// values of -1 and null show that the outputs which were given are not written in that case, so a
// caller does not end up with half an answer.
TEST(Getters, RequiredOutputs) {
    Session s;
    fill_chunks(s);
    int n = -1, unit = -1, type = -1;
    double d = -1;
    int32_t q = -1;
    char *str = nullptr, **pp = nullptr;
    uint8_t *b = nullptr;
    uint32_t u = 0;
    EXPECT_EQ(dalk_get_PLTE(s.ctx, s.info, nullptr, &n), 0u);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(dalk_get_gAMA(s.ctx, s.info, nullptr), 0u);
    EXPECT_EQ(dalk_get_gAMA_fixed(s.ctx, s.info, nullptr), 0u);
    EXPECT_EQ(dalk_get_sRGB(s.ctx, s.info, nullptr), 0u);
    EXPECT_EQ(dalk_get_iCCP(s.ctx, s.info, &str, &n, nullptr, &u), 0u);
    EXPECT_EQ(str, nullptr);
    EXPECT_EQ(dalk_get_sBIT(s.ctx, s.info, nullptr), 0u);
    EXPECT_EQ(dalk_get_bKGD(s.ctx, s.info, nullptr), 0u);
    EXPECT_EQ(dalk_get_hIST(s.ctx, s.info, nullptr), 0u);
    EXPECT_EQ(dalk_get_tIME(s.ctx, s.info, nullptr), 0u);
    EXPECT_EQ(dalk_get_oFFs(s.ctx, s.info, &q, &q, nullptr), 0u);
    EXPECT_EQ(q, -1);
    // The string and integer outputs are passed twice in these two calls, which is fine because
    // just the return value is compared.
    EXPECT_EQ(dalk_get_pCAL(s.ctx, s.info, &str, &q, &q, &type, &n, &str, nullptr), 0u);
    EXPECT_EQ(dalk_get_pCAL(s.ctx, s.info, nullptr, &q, &q, &type, &n, &str, &pp), 0u);
    EXPECT_EQ(dalk_get_sCAL(s.ctx, s.info, &unit, &d, nullptr), 0u);
    EXPECT_EQ(unit, -1);
    // Optional outputs: the count of PLTE, the compression of iCCP.
    dalk_palette_entry *pal = nullptr;
    EXPECT_EQ(dalk_get_PLTE(s.ctx, s.info, &pal, nullptr), DALK_VALID_PLTE);
    EXPECT_EQ(pal, s.info->palette);
    EXPECT_EQ(dalk_get_iCCP(s.ctx, s.info, &str, nullptr, &b, &u), DALK_VALID_iCCP);
    EXPECT_EQ(b, s.info->iccp_profile);
}

// Checks the values themselves. Where a getter hands out a pointer, the address is compared with
// the record's own field: callers get the record's storage, not a copy, so the pointer is good
// only as long as the record keeps that data.
TEST(Getters, HandOutTheRecordsValues) {
    Session s;
    fill_chunks(s);
    dalk_palette_entry *pal;
    int n, unit, type, compression;
    EXPECT_EQ(dalk_get_PLTE(s.ctx, s.info, &pal, &n), DALK_VALID_PLTE);
    EXPECT_EQ(pal, s.info->palette);
    EXPECT_EQ(n, 2);

    double g;
    int32_t gf;
    dalk_get_gAMA(s.ctx, s.info, &g);
    dalk_get_gAMA_fixed(s.ctx, s.info, &gf);
    EXPECT_EQ(g, 0.5);
    // Fixed-point values are scaled by 100000, so 0.5 becomes 50000.
    EXPECT_EQ(gf, 50000);

    // Chromaticities come back in single precision, and each output is optional.
    double wx = 0, by = 0;
    int32_t rx = 0, gy = 0;
    // Asks for just the first and the last of the eight outputs, so a shift in their order would
    // give a wrong number.
    EXPECT_EQ(dalk_get_cHRM(s.ctx, s.info, &wx, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, &by),
              DALK_VALID_cHRM);
    // The setter was given the double 0.3127. Rounding to float and widening again gives
    // 0.3127000033855438, so comparing with the literal 0.3127 would fail. The next line gets its
    // expected value the same way, from 0.06f.
    EXPECT_EQ(wx, 0.3127000033855438);
    EXPECT_EQ(by, double{0.06f});
    EXPECT_EQ(dalk_get_cHRM_fixed(s.ctx, s.info, nullptr, nullptr, &rx, nullptr, nullptr, &gy,
                                  nullptr, nullptr),
              DALK_VALID_cHRM);
    // The third output is the red x of 0.64 and the sixth the green y of 0.6. Times 100000 they
    // give 64000 and 60000, with no trace of the float rounding.
    EXPECT_EQ(rx, 64000);
    EXPECT_EQ(gy, 60000);
    // With no output at all this getter still reports the chunk, unlike dalk_get_pHYs, which
    // answers 0 then.
    EXPECT_EQ(dalk_get_cHRM(s.ctx, s.info, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
              DALK_VALID_cHRM);

    int intent;
    dalk_get_sRGB(s.ctx, s.info, &intent);
    EXPECT_EQ(intent, 2);

    char *name;
    uint8_t *profile;
    uint32_t len;
    dalk_get_iCCP(s.ctx, s.info, &name, &compression, &profile, &len);
    EXPECT_STREQ(name, "icc");
    EXPECT_EQ(compression, 0);
    EXPECT_EQ(profile, s.info->iccp_profile);
    EXPECT_EQ(len, 3u);

    dalk_sig_bits *bits;
    dalk_color16 *bg;
    uint16_t *hist;
    dalk_time_record *when;
    dalk_get_sBIT(s.ctx, s.info, &bits);
    dalk_get_bKGD(s.ctx, s.info, &bg);
    dalk_get_hIST(s.ctx, s.info, &hist);
    dalk_get_tIME(s.ctx, s.info, &when);
    // These records are members of dalk_info itself, so the getter returns the address of the
    // member. The histogram is a separate block, and there the stored pointer is returned.
    EXPECT_EQ(bits, &s.info->sig_bit);
    EXPECT_EQ(bg, &s.info->background);
    EXPECT_EQ(hist, s.info->hist);
    EXPECT_EQ(hist[1], 8);
    EXPECT_EQ(when, &s.info->mod_time);

    int32_t x, y;
    dalk_get_oFFs(s.ctx, s.info, &x, &y, &unit);
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, 4);
    EXPECT_EQ(unit, 1);

    char *purpose, *units, **params;
    int32_t x0, x1;
    dalk_get_pCAL(s.ctx, s.info, &purpose, &x0, &x1, &type, &n, &units, &params);
    EXPECT_STREQ(purpose, "cal");
    EXPECT_EQ(x0, 1);
    EXPECT_EQ(x1, 2);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(units, "u");
    EXPECT_STREQ(params[0], "p");
    // The parameter array has one more slot than the count, holding null: with n equal to 1,
    // params[0] is "p" and params[1] ends the list.
    EXPECT_EQ(params[1], nullptr);

    double w, h;
    dalk_get_sCAL(s.ctx, s.info, &unit, &w, &h);
    EXPECT_EQ(unit, 2);
    EXPECT_EQ(w, 0.25);
    EXPECT_EQ(h, 0.5);
}

// The same getter has two rules. For a palette image the alpha table or the count earns the
// validity bit, while a colour is handed out without counting. For a grey image the colour or the
// count earns it, and the alpha output is set to null.
TEST(Getters, TransparencyDependsOnTheColourType) {
    Session s;
    fill_chunks(s);  // palette image with alpha table and colour
    uint8_t *alpha = nullptr;
    dalk_color16 *colour = nullptr;
    int n = 0;
    EXPECT_EQ(dalk_get_tRNS(s.ctx, s.info, &alpha, &n, &colour), DALK_VALID_tRNS);
    EXPECT_EQ(alpha, s.info->trans);
    EXPECT_EQ(colour, &s.info->trans_color);
    EXPECT_EQ(n, 2);
    // Reset so that the check after the next call proves that this call wrote the pointer, even
    // though it returns 0.
    colour = nullptr;
    EXPECT_EQ(dalk_get_tRNS(s.ctx, s.info, nullptr, nullptr, &colour), 0u);  // colour alone
    EXPECT_EQ(colour, &s.info->trans_color);
    EXPECT_EQ(dalk_get_tRNS(s.ctx, s.info, nullptr, &n, nullptr), DALK_VALID_tRNS);

    Session g;
    const dalk_color16 grey{0, 0, 0, 0, 77};
    dalk_set_IHDR(g.ctx, g.info, 1, 1, 8, DALK_COLOR_TYPE_GRAY, 0, 0, 0);
    dalk_set_tRNS(g.ctx, g.info, nullptr, 0, &grey);
    alpha = reinterpret_cast<uint8_t *>(&g);  // must be overwritten with null
    n = 0;
    // The setter was given a count of 0 together with a colour, yet the count read back is 1: a
    // single transparent colour counts as one entry.
    EXPECT_EQ(dalk_get_tRNS(g.ctx, g.info, &alpha, &n, nullptr), DALK_VALID_tRNS);
    EXPECT_EQ(alpha, nullptr);
    EXPECT_EQ(n, 1);
    // An alpha output on its own does not earn the bit for a grey image, since there is no table
    // to hand out.
    EXPECT_EQ(dalk_get_tRNS(g.ctx, g.info, &alpha, nullptr, nullptr), 0u);
    EXPECT_EQ(dalk_get_tRNS(g.ctx, g.info, nullptr, nullptr, &colour), DALK_VALID_tRNS);
    EXPECT_EQ(colour->gray, 77);
    EXPECT_EQ(dalk_get_tRNS(g.ctx, g.info, nullptr, nullptr, nullptr), 0u);
}

// The per-metre helpers answer only when the unit is 1, and the common value also needs equal
// axes: 1000 by 2000 gives 0 for both axes together but 1000 and 2000 separately. The aspect ratio
// is y divided by x whatever the unit is, 2000 / 1000 = 2, and an x of 0 gives 0 instead of a
// division by zero.
TEST(Getters, PhysicalValuesByUnit) {
    struct Case {
        uint32_t x, y;
        int unit;
        uint32_t ppm, x_ppm, y_ppm;
        float aspect;
    } cases[] = {
        {1000, 1000, 1, 1000, 1000, 1000, 1.0f},
        {1000, 2000, 1, 0, 1000, 2000, 2.0f},
        {1000, 2000, 0, 0, 0, 0, 2.0f},
        {3000, 3000, 0, 0, 0, 0, 1.0f},
        {0, 500, 1, 0, 0, 500, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "x" + std::to_string(c.y) + " unit " +
                     std::to_string(c.unit));
        // A fresh session for each case, so the first two checks see a record without pHYs, for
        // which the helpers answer 0.
        Session s;
        EXPECT_EQ(dalk_get_pixel_aspect_ratio(s.ctx, s.info), 0.0f);
        EXPECT_EQ(dalk_get_x_pixels_per_meter(s.ctx, s.info), 0u);
        dalk_set_pHYs(s.ctx, s.info, c.x, c.y, c.unit);
        EXPECT_EQ(dalk_get_pixels_per_meter(s.ctx, s.info), c.ppm);
        EXPECT_EQ(dalk_get_x_pixels_per_meter(s.ctx, s.info), c.x_ppm);
        EXPECT_EQ(dalk_get_y_pixels_per_meter(s.ctx, s.info), c.y_ppm);
        EXPECT_EQ(dalk_get_pixel_aspect_ratio(s.ctx, s.info), c.aspect);
        // The start values differ from what the zero cases expect, so an x of 0 or a unit of 0 has
        // to be written by the getter to pass.
        uint32_t x = 1, y = 1;
        int unit = -1;
        EXPECT_EQ(dalk_get_pHYs(s.ctx, s.info, &x, &y, &unit), DALK_VALID_pHYs);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(unit, c.unit);
        // Any one output is enough; none at all answers 0.
        EXPECT_EQ(dalk_get_pHYs(s.ctx, s.info, nullptr, nullptr, &unit), DALK_VALID_pHYs);
        EXPECT_EQ(dalk_get_pHYs(s.ctx, s.info, nullptr, nullptr, nullptr), 0u);
    }

    // Unit 0 feeds the pixel helpers, unit 1 the micron helpers, and unit 2 neither. A result of 0
    // can also mean an absent chunk or a null context, so dalk_get_oFFs is the call that tells
    // these apart.
    struct Offsets {
        int unit;
        int32_t px, py, mx, my;
    } offsets[] = {{0, -7, 9, 0, 0}, {1, 0, 0, -7, 9}, {2, 0, 0, 0, 0}};
    for (const Offsets &o : offsets) {
        SCOPED_TRACE(o.unit);
        Session s;
        EXPECT_EQ(dalk_get_x_offset_pixels(s.ctx, s.info), 0);
        dalk_set_oFFs(s.ctx, s.info, -7, 9, o.unit);
        EXPECT_EQ(dalk_get_x_offset_pixels(s.ctx, s.info), o.px);
        EXPECT_EQ(dalk_get_y_offset_pixels(s.ctx, s.info), o.py);
        EXPECT_EQ(dalk_get_x_offset_microns(s.ctx, s.info), o.mx);
        EXPECT_EQ(dalk_get_y_offset_microns(s.ctx, s.info), o.my);
        EXPECT_EQ(dalk_get_x_offset_microns(nullptr, s.info), 0);
    }
}

// These getters return the number of entries instead of a validity bit. The outputs are optional,
// and additions extend the arrays.
TEST(Getters, CountingGetters) {
    Session s;
    dalk_text_record *texts = nullptr;
    int n = 5;
    EXPECT_EQ(dalk_get_text(s.ctx, s.info, &texts, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(texts, nullptr);
    // A non-null start value, so that the null found afterwards must have been stored by the
    // getter.
    dalk_splt_palette *pal = reinterpret_cast<dalk_splt_palette *>(&s);
    EXPECT_EQ(dalk_get_sPLT(s.ctx, s.info, &pal), 0);
    EXPECT_EQ(pal, nullptr);
    dalk_unknown_chunk *chunks = nullptr;
    EXPECT_EQ(dalk_get_unknown_chunks(s.ctx, s.info, &chunks), 0);

    const dalk_text_record t[2] = {
        {DALK_TEXT_NONE, const_cast<char *>("a"), const_cast<char *>("1"), 0, 0, nullptr, nullptr},
        {DALK_TEXT_ZTXT, const_cast<char *>("b"), const_cast<char *>("2"), 0, 0, nullptr, nullptr}};
    dalk_set_text(s.ctx, s.info, t, 2);
    // A palette with no entries and a null entry pointer still counts as one palette.
    dalk_splt_palette p{const_cast<char *>("p"), 8, nullptr, 0};
    dalk_set_sPLT(s.ctx, s.info, &p, 1);
    uint8_t data[1] = {1};
    dalk_unknown_chunk u{{'a', 'b', 'c', 'd', 0}, data, 1, 0};
    dalk_set_unknown_chunks(s.ctx, s.info, &u, 1);
    // The same chunk is added a second time: it is appended, not replaced or merged, so the count
    // below is 2.
    dalk_set_unknown_chunks(s.ctx, s.info, &u, 1);

    EXPECT_EQ(dalk_get_text(s.ctx, s.info, &texts, &n), 2);
    EXPECT_EQ(texts, s.info->text);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(dalk_get_text(s.ctx, s.info, nullptr, nullptr), 2);
    EXPECT_EQ(dalk_get_sPLT(s.ctx, s.info, &pal), 1);
    EXPECT_EQ(pal, s.info->splt_palettes);
    EXPECT_EQ(dalk_get_sPLT(s.ctx, s.info, nullptr), 1);
    EXPECT_EQ(dalk_get_unknown_chunks(s.ctx, s.info, &chunks), 2);
    EXPECT_EQ(chunks, s.info->unknown_chunks);

    // Set away from 0 again, because dalk_get_text has to store a count of 0 even when the context
    // is null.
    n = 5;
    EXPECT_EQ(dalk_get_text(nullptr, s.info, &texts, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dalk_get_sPLT(s.ctx, nullptr, &pal), 0);
    EXPECT_EQ(dalk_get_unknown_chunks(nullptr, s.info, &chunks), 0);
}

// Reads the header back through the single-value getters. With a null context or record they
// answer 0, or null where they return a pointer.
TEST(Getters, HeaderValues) {
    Session s;
    dalk_set_IHDR(s.ctx, s.info, 5, 6, 16, DALK_COLOR_TYPE_RGB_ALPHA, 1, 0, 0);
    const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::memcpy(s.info->signature, sig, 8);
    uint8_t *rows[6] = {};
    dalk_set_rows(s.ctx, s.info, rows);
    EXPECT_EQ(dalk_get_image_width(s.ctx, s.info), 5u);
    EXPECT_EQ(dalk_get_image_height(s.ctx, s.info), 6u);
    EXPECT_EQ(dalk_get_bit_depth(s.ctx, s.info), 16);
    EXPECT_EQ(dalk_get_color_type(s.ctx, s.info), 6);
    EXPECT_EQ(dalk_get_interlace_type(s.ctx, s.info), 1);
    EXPECT_EQ(dalk_get_compression_type(s.ctx, s.info), 0);
    EXPECT_EQ(dalk_get_filter_type(s.ctx, s.info), 0);
    EXPECT_EQ(dalk_get_channels(s.ctx, s.info), 4);
    // Five pixels of four channels at two bytes each make 40 bytes.
    EXPECT_EQ(dalk_get_rowbytes(s.ctx, s.info), 40u);
    // The rows come back as the very array that was set, so the record does not copy it.
    EXPECT_EQ(dalk_get_rows(s.ctx, s.info), rows);
    EXPECT_EQ(dalk_get_signature(s.ctx, s.info), s.info->signature);
    EXPECT_EQ(std::memcmp(dalk_get_signature(s.ctx, s.info), sig, 8), 0);

    EXPECT_EQ(dalk_get_image_width(nullptr, s.info), 0u);
    EXPECT_EQ(dalk_get_channels(s.ctx, nullptr), 0);
    EXPECT_EQ(dalk_get_rows(nullptr, s.info), nullptr);
    EXPECT_EQ(dalk_get_signature(s.ctx, nullptr), nullptr);
    // The local array goes out of scope before the session does, so the record must stop pointing
    // at it first.
    dalk_set_rows(s.ctx, s.info, nullptr);
}

// Width, height, depth and colour type are required, as the null height below shows, while the
// last three outputs may be null. A missing output or a null context gives 0 quietly, with no
// error or warning.
TEST(GetIHDR, StoresTheHeaderAndReturnsOne) {
    Session s;
    dalk_set_IHDR(s.ctx, s.info, 5, 6, 4, DALK_COLOR_TYPE_PALETTE, 1, 0, 0);
    uint32_t w = 0, h = 0;
    int depth = 0, color = 0, interlace = -1, compression = -1, filter = -1;
    EXPECT_EQ(
        dalk_get_IHDR(s.ctx, s.info, &w, &h, &depth, &color, &interlace, &compression, &filter),
        1u);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 6u);
    EXPECT_EQ(depth, 4);
    EXPECT_EQ(color, 3);
    EXPECT_EQ(interlace, 1);
    EXPECT_EQ(compression, 0);
    EXPECT_EQ(filter, 0);
    EXPECT_EQ(dalk_get_IHDR(s.ctx, s.info, &w, &h, &depth, &color, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(dalk_get_IHDR(s.ctx, s.info, &w, nullptr, &depth, &color, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(dalk_get_IHDR(nullptr, s.info, &w, &h, &depth, &color, nullptr, nullptr, nullptr),
              0u);
    EXPECT_TRUE(s.rep.errors.empty());
    EXPECT_TRUE(s.rep.warnings.empty());
}

// Depth is checked before the dimensions: the record of zeros is wrong in its width and height
// too, but reports the depth. Dimensions must lie between 1 and 0x7fffffff. A width of 536870782
// passes silently, and one more gives a warning while the call still succeeds.
TEST(GetIHDR, RefusesImpossibleHeaders) {
    struct Case {
        uint32_t width, height;
        uint8_t depth, color;
        const char *error;  // nullptr: accepted
        const char *warning;
    } cases[] = {
        {0, 0, 0, 0, "Invalid bit depth", nullptr},  // a header never set
        {1, 1, 17, 0, "Invalid bit depth", nullptr},
        {1, 1, 8, 7, "Invalid color type", nullptr},
        {0, 1, 8, 0, "Invalid image width", nullptr},
        {0x80000000u, 1, 8, 0, "Invalid image width", nullptr},
        {1, 0, 8, 0, "Invalid image height", nullptr},
        {1, 0x80000000u, 8, 0, "Invalid image height", nullptr},
        {536870783, 1, 8, 0, nullptr, "Width too large for libdalk to process image data."},
        {536870782, 1, 8, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error ? c.error : "accepted");
        Session s;
        // The fields are written straight into the record, so the checks being tried are those of
        // the getter and not those of dalk_set_IHDR.
        s.info->width = c.width;
        s.info->height = c.height;
        s.info->bit_depth = c.depth;
        s.info->color_type = c.color;
        // No case uses 9 as a width or depth, so a match at the end shows that the getter stored
        // the value.
        uint32_t w = 9, h = 9;
        int depth = 9, color = 9;
        // The expected 1 is for the headers that raise nothing. For the others the outcome is
        // judged by the raised flag and the error text below.
        const bool raised = raises(s.ctx, [&] {
            EXPECT_EQ(
                dalk_get_IHDR(s.ctx, s.info, &w, &h, &depth, &color, nullptr, nullptr, nullptr),
                1u);
        });
        EXPECT_EQ(raised, c.error != nullptr);
        if (c.error) {
            EXPECT_EQ(s.last_error(), c.error);
        }
        if (c.warning) {
            EXPECT_EQ(s.last_warning(), c.warning);
        } else {
            EXPECT_TRUE(s.rep.warnings.empty());
        }
        // The values are stored before they are checked.
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(depth, c.depth);
    }
}

// These getters read the context and not the record. Two fields are set directly first, the buffer
// size and height limit are read as the session provides them, and a null context gives 0 or null.
TEST(Getters, ContextSettings) {
    Session s;
    // Just the address is used as a recognizable pointer, so the variable needs no value.
    int marker;
    s.ctx->unknown.user_chunk_ptr = &marker;
    s.ctx->xf.rgb_to_gray_status = 1;
    EXPECT_EQ(dalk_get_user_chunk_ptr(s.ctx), &marker);
    EXPECT_EQ(dalk_get_rgb_to_gray_status(s.ctx), 1u);
    EXPECT_EQ(dalk_get_compression_buffer_size(s.ctx), 8192u);
    EXPECT_EQ(dalk_get_user_height_max(s.ctx), 1000000u);
    EXPECT_EQ(dalk_get_user_chunk_ptr(nullptr), nullptr);
    EXPECT_EQ(dalk_get_rgb_to_gray_status(nullptr), 0u);
    EXPECT_EQ(dalk_get_compression_buffer_size(nullptr), 0u);
    EXPECT_EQ(dalk_get_user_width_max(nullptr), 0u);
    EXPECT_EQ(dalk_get_user_height_max(nullptr), 0u);
}
