// Every valid conformance image, read without transformations and written
// back from the same information record, reads again to the same pixels and
// chunk data, and the written bytes are a standard PNG stream.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "writer_fixture.hpp"

using namespace dalk_test;

namespace {

// Each valid suite image is read by one Reader, its record is handed straight to a Writer, and the
// written bytes are read by a second Reader. The two records are then flattened by describe and
// pixels and compared. The written bytes are also checked on their own against PNG's order and
// size rules, because two reads could agree on a stream that breaks them. The first record must
// outlive the write, and it is described only after the writer has marked its text records.
struct Reader {
    Reporter rep;
    Allocator alloc;
    MemSource src;
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr;
    explicit Reader(const std::vector<uint8_t> &bytes) : src(bytes) {
        ctx = dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                        Reporter::warning, &alloc, Allocator::malloc_fn,
                                        Allocator::free_fn);
        info = dalk_create_info_struct(ctx);
        dalk_set_read_fn(ctx, &src, MemSource::read);
        // If unknown chunks were not kept, describe would have none to compare; the null list with
        // count 0 singles out no chunk type.
        dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, nullptr, 0);
    }
    // The body runs before the members are destroyed, so alloc and rep are still there while the
    // library frees its memory.
    ~Reader() { dalk_destroy_read_struct(&ctx, &info, nullptr); }
    bool read() {
        // A library error during the read jumps back here with a nonzero value and becomes false;
        // this frame must still be active then, so the read is called from the same function.
        if (setjmp(dalk_jmpbuf(ctx))) return false;
        dalk_read_dalk(ctx, info, DALK_XFORM_IDENTITY, nullptr);
        return true;
    }
};

// Building a std::string from a null pointer is undefined, and the marker also keeps null apart
// from an empty string.
std::string str(const char *s) {
    return s ? s : "<null>";
}

// The chunk data a record holds, in a comparable form.
std::map<std::string, std::string> describe(const dalk_info *i) {
    std::map<std::string, std::string> d;
    // Values under one key are appended, so repeated chunks such as text must come back in the
    // same order, not only with the same content.
    auto add = [&](const std::string &k, const std::string &v) { d[k] += v; };
    // The trailing space keeps neighbours apart: 1 then 23 and 12 then 3 would otherwise both read
    // 123.
    auto num = [](auto v) { return std::to_string(v) + " "; };
    add("IHDR", num(i->width) + num(i->height) + num(int(i->bit_depth)) + num(int(i->color_type)) +
                    num(int(i->compression_type)) + num(int(i->filter_type)) +
                    num(int(i->interlace_type)));
    add("valid", num(i->valid_bits & ~DALK_VALID_ROWS));
    const uint32_t v = i->valid_bits;
    if (v & DALK_VALID_PLTE)
        for (int k = 0; k < i->palette_count; ++k)
            add("PLTE", num(int(i->palette[k].red)) + num(int(i->palette[k].green)) +
                            num(int(i->palette[k].blue)));
    if (v & DALK_VALID_tRNS) {
        add("tRNS", num(i->trans_count));
        if (i->color_type == 3)
            for (int k = 0; k < i->trans_count; ++k) add("tRNS", num(int(i->trans[k])));
        else
            add("tRNS", num(i->trans_color.red) + num(i->trans_color.green) +
                            num(i->trans_color.blue) + num(i->trans_color.gray));
    }
    if (v & DALK_VALID_gAMA) add("gAMA", num(i->gamma_fixed));
    if (v & DALK_VALID_cHRM)
        add("cHRM", num(i->white_x_fixed) + num(i->white_y_fixed) + num(i->red_x_fixed) +
                        num(i->red_y_fixed) + num(i->green_x_fixed) + num(i->green_y_fixed) +
                        num(i->blue_x_fixed) + num(i->blue_y_fixed));
    if (v & DALK_VALID_sRGB) add("sRGB", num(int(i->srgb_intent)));
    if (v & DALK_VALID_iCCP)
        add("iCCP", str(i->iccp_name) + " " +
                        std::string(reinterpret_cast<const char *>(i->iccp_profile),
                                    i->iccp_profile_length));
    if (v & DALK_VALID_sBIT)
        add("sBIT", num(int(i->sig_bit.red)) + num(int(i->sig_bit.green)) +
                        num(int(i->sig_bit.blue)) + num(int(i->sig_bit.gray)) +
                        num(int(i->sig_bit.alpha)));
    if (v & DALK_VALID_bKGD)
        add("bKGD", num(int(i->background.index)) + num(i->background.red) +
                        num(i->background.green) + num(i->background.blue) +
                        num(i->background.gray));
    if (v & DALK_VALID_hIST)
        for (int k = 0; k < i->palette_count; ++k) add("hIST", num(i->hist[k]));
    if (v & DALK_VALID_pHYs)
        add("pHYs", num(i->x_pixels_per_unit) + num(i->y_pixels_per_unit) + num(int(i->phys_unit)));
    if (v & DALK_VALID_oFFs)
        add("oFFs", num(i->x_offset) + num(i->y_offset) + num(int(i->offset_unit)));
    if (v & DALK_VALID_tIME)
        add("tIME", num(i->mod_time.year) + num(int(i->mod_time.month)) +
                        num(int(i->mod_time.day)) + num(int(i->mod_time.hour)) +
                        num(int(i->mod_time.minute)) + num(int(i->mod_time.second)));
    if (v & DALK_VALID_sCAL)
        add("sCAL", num(int(i->scal_unit)) + num(i->scal_width) + num(i->scal_height));
    if (v & DALK_VALID_pCAL) {
        add("pCAL", str(i->pcal_purpose) + " " + num(i->pcal_x0) + num(i->pcal_x1) +
                        num(int(i->pcal_type)) + str(i->pcal_units));
        // Parameters are compared as text, so 1.0 rewritten as 1 would count as a difference.
        for (int k = 0; k < i->pcal_param_count; ++k) add("pCAL", " " + str(i->pcal_params[k]));
    }
    if (v & DALK_VALID_sPLT)
        for (int k = 0; k < i->splt_count; ++k) {
            const dalk_splt_palette &p = i->splt_palettes[k];
            add("sPLT", str(p.name) + " " + num(int(p.depth)) + num(p.entry_count));
            for (int e = 0; e < p.entry_count; ++e)
                add("sPLT", num(p.entries[e].red) + num(p.entries[e].green) +
                                num(p.entries[e].blue) + num(p.entries[e].alpha) +
                                num(p.entries[e].frequency));
        }
    for (int k = 0; k < i->text_count; ++k) {
        // Written records are marked; compare what they were.
        // An iTXt keeps its language tag when marked written.
        const dalk_text_record &t = i->text[k];
        int c = t.compression;
        // The written marks are the same for iTXt as for tEXt and zTXt, so lang decides which code
        // to restore. Only the first record went through a writer; unrestored, its codes would
        // differ from the fresh ones.
        const bool itxt = t.lang != nullptr;
        if (c == DALK_TEXT_NONE_WRITTEN) c = itxt ? DALK_ITXT_COMPRESSION_NONE : DALK_TEXT_NONE;
        if (c == DALK_TEXT_ZTXT_WRITTEN) c = itxt ? DALK_ITXT_COMPRESSION_ZTXT : DALK_TEXT_ZTXT;
        add("text", num(c) + str(t.key) + "=" + str(t.text) + ";");
        if (itxt) add("text", str(t.lang) + "/" + str(t.lang_key) + ";");
    }
    for (int k = 0; k < i->unknown_count; ++k) {
        const dalk_unknown_chunk &u = i->unknown_chunks[k];
        add("unknown", std::string(reinterpret_cast<const char *>(u.name), 4) + " " +
                           std::string(reinterpret_cast<const char *>(u.data), u.size) + ";");
    }
    return d;
}

// The rows without the padding bits of a partial last byte, whose value PNG
// leaves unspecified.
std::vector<uint8_t> pixels(const dalk_info *i) {
    std::vector<uint8_t> p;
    // A 5 pixel row at 1 bit leaves 5 used bits in its last byte, and 0xff << 3 cut to a byte is
    // 0xf8, which keeps the leftmost pixels. Zero means the last byte is full. A product that
    // wraps at 32 bits still has the right remainder, as 2^32 is a multiple of 8.
    const uint32_t bits = (i->width * uint32_t(i->pixel_depth)) % 8;
    for (uint32_t y = 0; y < i->height; ++y) {
        p.insert(p.end(), i->row_pointers[y], i->row_pointers[y] + i->rowbytes);
        if (bits != 0) p.back() &= uint8_t(0xff << (8 - bits));
    }
    return p;
}

// Order rules of the PNG stream written.
void check_standard_stream(const std::string &name, const std::vector<uint8_t> &png,
                           const dalk_info *info) {
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 10}))
        << name;
    const auto chunks = strict_chunks(png);
    ASSERT_GE(chunks.size(), 3u) << name;
    EXPECT_EQ(chunks.front().type, "IHDR") << name;
    EXPECT_EQ(chunks.back().type, "IEND") << name;
    std::vector<std::string> types;
    for (const auto &c : chunks) types.push_back(c.type);
    // An absent type gives the number of chunks, which is past every real index.
    auto first = [&](const char *t) {
        return std::find(types.begin(), types.end(), t) - types.begin();
    };
    auto last = [&](const char *t) {
        auto it = std::find(types.rbegin(), types.rend(), t);
        return it == types.rend() ? -1 : types.rend() - it - 1;
    };
    const long idat0 = first("IDAT"), idat1 = last("IDAT");
    // Without an IDAT the loop below would have nothing to visit and pass.
    ASSERT_LT(idat0, long(types.size())) << name;
    for (long k = idat0; k <= idat1; ++k)
        EXPECT_EQ(types[k], "IDAT") << name << ": IDATs not consecutive";
    const long plte = first("PLTE");
    const long absent = long(types.size());
    for (const char *t : {"gAMA", "sRGB", "iCCP", "sBIT", "cHRM"})
        if (first(t) != absent) {
            // With no PLTE, plte is the chunk count, so min falls back to idat0.
            EXPECT_LT(first(t), std::min(plte, idat0)) << name << " " << t;
        }
    // PNG itself wants only tRNS, bKGD and hIST after PLTE; for the others that place is this
    // writer's own order.
    for (const char *t : {"tRNS", "bKGD", "hIST", "pHYs", "sPLT", "oFFs", "pCAL", "sCAL"}) {
        if (first(t) == absent) continue;
        EXPECT_LT(first(t), idat0) << name << " " << t;
        if (plte != absent) {
            EXPECT_GT(first(t), plte) << name << " " << t;
        }
    }
    // sPLT is left out because PNG allows several.
    for (const char *t : {"IHDR", "PLTE", "gAMA", "sRGB", "iCCP", "sBIT", "cHRM", "tRNS", "bKGD",
                          "hIST", "pHYs", "oFFs", "pCAL", "sCAL", "tIME"})
        EXPECT_LE(std::count(types.begin(), types.end(), t), 1) << name << " " << t;

    // One zlib stream across the IDATs, inflating to exactly the filtered
    // image: every row (of every pass) with its filter byte.
    std::vector<uint8_t> z;
    for (const auto &c : chunks)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    const auto filtered = zlib_decompress(z);
    const uint32_t pd = uint32_t(info->channels) * info->bit_depth;
    uint64_t expect = 0;
    if (info->interlace_type == 0) {
        // A row 10 pixels wide at 1 bit takes (10 + 7) / 8 = 2 bytes plus the filter byte.
        expect = uint64_t(info->height) * ((uint64_t(info->width) * pd + 7) / 8 + 1);
    } else {
        for (int p = 0; p < 7; ++p) {
            const uint32_t xs = dalk_pass_start[p], xi = dalk_pass_inc[p];
            const uint32_t ys = dalk_pass_ystart[p], yi = dalk_pass_yinc[p];
            // An empty pass has no filter bytes either, and the unsigned subtractions below could
            // wrap.
            if (info->width <= xs || info->height <= ys) continue;
            // Rounded up: the second pass starts at column 4 in steps of 8, so width 13 gives (13
            // - 4 + 7) / 8 = 2, columns 4 and 12.
            const uint64_t w = (info->width - xs + xi - 1) / xi,
                           h = (info->height - ys + yi - 1) / yi;
            expect += h * ((w * pd + 7) / 8 + 1);
        }
    }
    EXPECT_EQ(filtered.size(), expect) << name;
    // Filter type bytes are within 0..4 (checked on the first row).
    if (!filtered.empty()) {
        EXPECT_LE(filtered[0], 4) << name;
    }
}

}  // namespace

TEST(RoundTrip, EveryValidSuiteImage) {
    DALK_REQUIRE_SUITE();
    int done = 0;
    for (const SuiteImage &img : suite_valid_images()) {
        const auto original = suite_file(img.name);
        Reader first(original);
        ASSERT_TRUE(first.read()) << img.name << ": "
                                  << (first.rep.errors.empty() ? "" : first.rep.errors.back());

        Writer w;
        ASSERT_TRUE(w.run([&] {
            // By default the writer leaves out unknown chunks whose type is not safe to copy,
            // which would then be missing from the second record.
            dalk_set_keep_unknown_chunks(w.ctx, DALK_KEEP_ALWAYS, nullptr, 0);
            dalk_write_dalk(w.ctx, first.info, DALK_XFORM_IDENTITY, nullptr);
        })) << img.name
            << ": " << w.last_error();
        check_standard_stream(img.name, w.sink.bytes, first.info);

        Reader second(w.sink.bytes);
        ASSERT_TRUE(second.read())
            << img.name << ": " << (second.rep.errors.empty() ? "" : second.rep.errors.back());
        EXPECT_EQ(describe(second.info), describe(first.info)) << img.name;
        EXPECT_EQ(pixels(second.info), pixels(first.info)) << img.name;
        // The message, with its warnings[0], is evaluated only on failure, when there is a warning
        // to show.
        EXPECT_TRUE(second.rep.warnings.empty()) << img.name << ": " << second.rep.warnings[0];
        ++done;
    }
    // Guards against a suite that is empty or cut short, where the loop would pass without
    // testing.
    EXPECT_GT(done, 150);
}
