/*
 * Converts rows between packed bytes and one number per sample, and pairs a real decode with an
 * arithmetic prediction of it. make_requests puts a Requests set on a reader context, while
 * model_row applies the same set to plain samples, so a test can compare the two results. decode
 * runs read_all inside the harness's run: the file's format is recorded first, then the callback
 * makes its requests, then the library announces the output format and delivers the rows. Both
 * decode and read_all compute the slot size as rowbytes plus the guard and must keep agreeing on
 * it.
 */
#include "xform_fixture.hpp"

#include <algorithm>

#include "harness.hpp"

namespace xform_test {

std::vector<uint32_t> unpack(const uint8_t *bytes, uint32_t count, uint32_t depth, bool pack_swap) {
    std::vector<uint32_t> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (depth == 16) {
            out[i] = uint32_t{bytes[2 * i]} << 8 | bytes[2 * i + 1];
        } else if (depth == 8) {
            out[i] = bytes[i];
        } else {
            // Depths here are 1, 2 or 4, so a sample stays within one byte. Sample 5 at depth 2
            // starts at bit 10, which is byte 1, offset 2; the shift is 8 - 2 - 2 = 4, or 2 with
            // pack_swap.
            const uint32_t bit = i * depth % 8;
            const uint32_t shift = pack_swap ? bit : 8 - depth - bit;
            out[i] = (bytes[i * depth / 8] >> shift) & ((1u << depth) - 1);
        }
    }
    return out;
}

std::vector<uint8_t> pack(const std::vector<uint32_t> &samples, uint32_t depth, bool pack_swap) {
    // Rounds up to whole bytes: five 2-bit samples are 10 bits, and (10 + 7) / 8 = 2. The zero
    // fill matters because sub-byte samples are ORed in, and it leaves the padding bits zero.
    std::vector<uint8_t> out((samples.size() * depth + 7) / 8, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t v = samples[i];
        if (depth == 16) {
            out[2 * i] = uint8_t(v >> 8);
            out[2 * i + 1] = uint8_t(v);
        } else if (depth == 8) {
            out[i] = uint8_t(v);
        } else {
            const uint32_t bit = uint32_t(i * depth % 8);
            const uint32_t shift = pack_swap ? bit : 8 - depth - bit;
            // v is not masked, so it must fit its depth: 5 at depth 2 with shift 4 gives 0x50,
            // which sets a bit of the neighbouring sample.
            out[i * depth / 8] |= uint8_t(v << shift);
        }
    }
    return out;
}

std::vector<uint32_t> random_samples(std::mt19937 &rng, uint32_t count, uint32_t depth) {
    std::vector<uint32_t> out(count);
    for (auto &v : out) v = rng() & ((depth == 16 ? 0x10000u : 1u << depth) - 1);
    return out;
}

void make_requests(dalk_struct *ctx, const Requests &r, const dalk_sig_bits *file_sbit) {
    if (r.expand) dalk_set_expand(ctx);
    if (r.strip_16) dalk_set_strip_16(ctx);
    if (r.strip_alpha) dalk_set_strip_alpha(ctx);
    if (r.packing) dalk_set_packing(ctx);
    if (r.pack_swap) dalk_set_packswap(ctx);
    if (r.bgr) dalk_set_bgr(ctx);
    if (r.swap_16) dalk_set_swap(ctx);
    if (r.swap_alpha) dalk_set_swap_alpha(ctx);
    if (r.invert_alpha) dalk_set_invert_alpha(ctx);
    if (r.invert_mono) dalk_set_invert_mono(ctx);
    if (r.gray_to_rgb) dalk_set_gray_to_rgb(ctx);
    // A caller must pass null when the file has no sBIT; shift 1 then requests nothing, which
    // matches the has_sbit test in model_row.
    if (r.shift == 1 && file_sbit != nullptr) dalk_set_shift(ctx, file_sbit);
    if (r.shift == 2) dalk_set_shift(ctx, &r.shift_bits);
    if (r.filler == 1) dalk_set_filler(ctx, r.filler_value, r.filler_place);
    if (r.filler == 2) dalk_set_add_alpha(ctx, r.filler_value, r.filler_place);
}

namespace {

uint32_t max_of(uint32_t depth) {
    return depth == 16 ? 65535u : (1u << depth) - 1;
}

// Right shift that brings a sample down to its significant bits: 5 of 8 gives 3. Zero, or a count
// at or above the depth, means no shift.
uint32_t down(uint32_t depth, uint32_t bits) {
    return (bits == 0 || bits >= depth) ? 0 : depth - bits;
}

}  // namespace

// The steps run in a fixed order and read the ct and d left by earlier ones, so moving one changes
// the prediction. samples must hold whole pixels; px keeps one vector per pixel, which grows or
// shrinks as channels come and go.
std::vector<uint32_t> model_row(const FileFormat &file, const std::vector<uint32_t> &samples,
                                const Requests &r, Format *out) {
    uint32_t ct = file.color_type, d = file.bit_depth;
    const uint32_t ch0 = channels_of(ct);
    std::vector<std::vector<uint32_t>> px(samples.size() / ch0);
    for (size_t i = 0; i < px.size(); ++i)
        px[i].assign(samples.begin() + i * ch0, samples.begin() + (i + 1) * ch0);

    const bool shifting = r.shift == 2 || (r.shift == 1 && file.has_sbit);
    const dalk_sig_bits bits = r.shift == 2 ? r.shift_bits : file.sbit;
    std::vector<dalk_palette_entry> palette = file.palette;
    if (shifting && ct == 3) {
        // Palette images are shifted in the palette, by the file's sBIT.
        for (auto &e : palette) {
            e.red = uint8_t(e.red >> down(8, file.sbit.red));
            e.green = uint8_t(e.green >> down(8, file.sbit.green));
            e.blue = uint8_t(e.blue >> down(8, file.sbit.blue));
        }
    }

    if (r.expand) {
        if (ct == 3) {
            for (auto &p : px) {
                const uint32_t k = p[0];
                // An index past the palette becomes black, and one past the alpha list becomes
                // opaque.
                dalk_palette_entry e{0, 0, 0};
                if (k < palette.size()) e = palette[k];
                p = {e.red, e.green, e.blue};
                if (file.trans_count)
                    p.push_back(k < file.trns_alpha.size() ? file.trns_alpha[k] : 255);
            }
            ct = file.trans_count ? 6 : 2;
            d = 8;
        } else if (ct == 0) {
            // Stretches to the full 8-bit range with factors 255, 85 and 17 for depths 1, 2 and 4,
            // so a 2-bit 3 becomes 255.
            const uint32_t scale = d < 8 ? 255 / max_of(d) : 1;
            for (auto &p : px) p[0] *= scale;
            if (d < 8) d = 8;
            if (file.trans_count) {
                // The transparent grey is scaled like the samples, or the comparison would miss: a
                // 4-bit 5 is 85 on both sides.
                const uint32_t tg = file.trns_color.gray * scale;
                for (auto &p : px) p.push_back(p[0] == tg ? 0 : max_of(d));
                ct = 4;
            }
        } else if (ct == 2 && file.trans_count) {
            const dalk_color16 &t = file.trns_color;
            for (auto &p : px)
                p.push_back(p[0] == t.red && p[1] == t.green && p[2] == t.blue ? 0 : max_of(d));
            ct = 6;
        }
    }
    if (r.strip_alpha && (ct & 4)) {
        for (auto &p : px) p.pop_back();
        ct &= ~4u;
    }
    if (r.strip_16 && d == 16) {
        for (auto &p : px)
            for (auto &v : p) v >>= 8;
        d = 8;
    }
    if (r.invert_mono) {
        if (ct == 0)
            for (auto &p : px) p[0] = max_of(d) - p[0];
        if (ct == 4 && d >= 8)
            for (auto &p : px) p[0] = max_of(d) - p[0];
    }
    // Palette images were already shifted through their palette. The shifts use the current depth,
    // so after strip_16 a 12-bit sBIT exceeds d = 8 and gives none.
    if (shifting && file.color_type != 3) {
        std::vector<uint32_t> s;
        if (ct & 2) {
            s = {down(d, bits.red), down(d, bits.green), down(d, bits.blue)};
        } else {
            s = {down(d, bits.gray)};
        }
        if (ct & 4) s.push_back(down(d, bits.alpha));
        const bool any = std::any_of(s.begin(), s.end(), [](uint32_t v) { return v != 0; });
        // At depth 2 a nonzero shift can only be 2 - 1 = 1.
        if (any && d != 1) {
            for (auto &p : px)
                for (size_t c = 0; c < p.size(); ++c) p[c] >>= d == 2 ? 1 : d == 4 ? s[0] : s[c];
        }
    }
    // Packing widens the depth but keeps the values: a 4-bit 5 stays 5, whereas gray_to_rgb
    // without packing scales it to 85.
    if (r.packing && d < 8) d = 8;
    if (r.bgr && (ct == 2 || ct == 6))
        for (auto &p : px) std::swap(p[0], p[2]);
    if (r.gray_to_rgb && (ct == 0 || ct == 4)) {
        if (d < 8) {
            for (auto &p : px) p[0] *= 255 / max_of(d);
            d = 8;
        }
        for (auto &p : px) p.insert(p.begin(), {p[0], p[0]});
        ct |= 2;
    }
    const bool pack_swapped = r.pack_swap && d < 8;
    // Only add_alpha announces an alpha channel. ct itself stays unchanged for both filler modes,
    // so the alpha inversion and swap below skip the added sample.
    uint32_t reported = ct;
    if (r.filler && (ct == 0 || ct == 2) && d >= 8) {
        // At 16 bits the filler's low byte becomes the high byte: 0x12 gives 0x1200, which swap_16
        // then turns into 0x0012.
        const uint32_t f = d == 8 ? (r.filler_value & 0xff) : (r.filler_value & 0xff) << 8;
        for (auto &p : px) {
            if (r.filler_place == DALK_FILLER_TRAILING)
                p.push_back(f);
            else
                p.insert(p.begin(), f);
        }
        if (r.filler == 2) reported |= 4;
    }
    if (r.invert_alpha && (ct == 4 || ct == 6))
        for (auto &p : px) p.back() = max_of(d) - p.back();
    if (r.swap_alpha && (ct == 4 || ct == 6))
        for (auto &p : px) std::rotate(p.begin(), p.end() - 1, p.end());
    if (r.swap_16 && d == 16)
        for (auto &p : px)
            for (auto &v : p) v = ((v & 0xff) << 8) | (v >> 8);

    out->color_type = reported;
    out->bit_depth = d;
    out->channels = px.empty() ? channels_of(reported) : uint32_t(px[0].size());
    out->pack_swapped = pack_swapped;
    std::vector<uint32_t> flat;
    for (auto &p : px) flat.insert(flat.end(), p.begin(), p.end());
    return flat;
}

namespace {

constexpr uint32_t guard_bytes = 16;
constexpr uint8_t guard_value = 0xa5;

// Everything the library touches, kept outside the frame the recovery
// point returns to.
struct Session : dalk_test::Harness {
    std::vector<uint8_t> slots;  // height slots of rowbytes + guard bytes
    std::vector<uint8_t *> pointers;
};

void read_all(Session &s, Decoded &d,
              const std::function<void(dalk_struct *, const FileFormat &)> &requests) {
    dalk_struct *ctx = s.ctx;
    dalk_read_info(ctx, s.info);
    FileFormat &f = d.file;
    f.width = ctx->geom.width;
    f.height = ctx->geom.height;
    f.color_type = ctx->geom.color_type;
    f.bit_depth = ctx->geom.bit_depth;
    f.interlace = ctx->geom.interlaced;
    if (ctx->xf.palette != nullptr)
        f.palette.assign(ctx->xf.palette, ctx->xf.palette + ctx->xf.palette_count);
    f.trans_count = ctx->xf.trans_count;
    if (ctx->geom.color_type == 3 && ctx->xf.palette_alpha != nullptr)
        f.trns_alpha.assign(ctx->xf.palette_alpha, ctx->xf.palette_alpha + ctx->xf.trans_count);
    f.trns_color = ctx->xf.transparent_value;
    f.has_sbit = (s.info->valid_bits & DALK_VALID_sBIT) != 0;
    f.sbit = s.info->sig_bit;
    // The callback sees a complete FileFormat and runs before dalk_read_update_info, after which
    // s.info describes the output instead of the file.
    if (requests) requests(ctx, f);
    const int passes = dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, s.info);
    d.color_type = s.info->color_type;
    d.bit_depth = s.info->bit_depth;
    d.channels = s.info->channels;
    d.pixel_depth = s.info->pixel_depth;
    d.rowbytes = s.info->rowbytes;
    const size_t slot = size_t{d.rowbytes} + guard_bytes;
    s.slots.assign(slot * f.height, 0);
    s.pointers.resize(f.height);
    for (uint32_t y = 0; y < f.height; ++y) {
        s.pointers[y] = s.slots.data() + slot * y;
        // The guard starts right after the announced row size, so a write past the row changes a
        // known byte that decode checks.
        std::fill_n(s.pointers[y] + d.rowbytes, guard_bytes, guard_value);
    }
    // Every pass reads into the same row buffers, so later passes of an interlaced image add to
    // the pixels of earlier ones.
    for (int p = 0; p < passes; ++p)
        for (uint32_t y = 0; y < f.height; ++y) dalk_read_row(ctx, s.pointers[y], nullptr);
    d.last_row = ctx->geom.row_info;
    dalk_read_end(ctx, nullptr);
}

}  // namespace

Decoded decode(const std::vector<uint8_t> &png,
               const std::function<void(dalk_struct *, const FileFormat &)> &requests) {
    Decoded d;
    Session s;
    if (s.ctx == nullptr) return d;
    s.read_from(png);
    d.ok = s.run([&] { read_all(s, d, requests); });
    d.errors = s.rep.errors;
    d.warnings = s.rep.warnings;
    // Rows and guards are examined only after a successful run; a failure leaves rows empty and
    // guard_intact at its initial true.
    if (d.ok) {
        const size_t slot = size_t{d.rowbytes} + guard_bytes;
        d.rows.reserve(size_t{d.rowbytes} * d.file.height);
        for (uint32_t y = 0; y < d.file.height; ++y) {
            const uint8_t *p = s.slots.data() + slot * y;
            d.rows.insert(d.rows.end(), p, p + d.rowbytes);
            d.guard_intact &=
                std::all_of(p + d.rowbytes, p + slot, [](uint8_t b) { return b == guard_value; });
        }
    }
    return d;
}

}  // namespace xform_test
