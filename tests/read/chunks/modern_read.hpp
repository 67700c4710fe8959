// Reads a whole stream in pull mode or in push mode (in pieces of a given
// size) into one record, and describes what the record then holds of the
// text, Exif and colour-volume chunks, so that both modes and the expected
// results compare as plain values.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace dalk_test {

struct ModernRead {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    std::map<std::string, std::string> record;  // kind -> its values
    int64_t live = 0;                           // blocks left after destruction
    uint64_t calls = 0;                         // allocations asked for
};

inline std::map<std::string, std::string> describe_modern(dalk_struct *ctx, dalk_info *info) {
    std::map<std::string, std::string> d;
    auto num = [](auto v) { return std::to_string(v) + " "; };
    dalk_text_record *t = nullptr;
    const int n = dalk_get_text(ctx, info, &t, nullptr);
    for (int i = 0; i < n; ++i) {
        std::string &s = d["text"];
        s += num(t[i].compression) + t[i].key + "=" + std::string(t[i].text);
        s += " " + num(t[i].text_length) + num(t[i].itxt_length);
        if (t[i].lang != nullptr) s += std::string("[") + t[i].lang + "|" + t[i].lang_key + "]";
        s += ";";
    }
    uint8_t *exif = nullptr;
    uint32_t exif_length = 0;
    if (dalk_get_eXIf(ctx, info, &exif, &exif_length) == DALK_VALID_eXIf)
        d["eXIf"] = std::string(reinterpret_cast<char *>(exif), exif_length);
    uint8_t p = 0, tr = 0, m = 0, f = 0;
    if (dalk_get_cICP(ctx, info, &p, &tr, &m, &f) == DALK_VALID_cICP)
        d["cICP"] = num(int(p)) + num(int(tr)) + num(int(m)) + num(int(f));
    dalk_mdcv_record *mdcv = nullptr;
    if (dalk_get_mDCV(ctx, info, &mdcv) == DALK_VALID_mDCV)
        d["mDCV"] = num(mdcv->red_x) + num(mdcv->red_y) + num(mdcv->green_x) + num(mdcv->green_y) +
                    num(mdcv->blue_x) + num(mdcv->blue_y) + num(mdcv->white_x) +
                    num(mdcv->white_y) + num(mdcv->max_luminance) + num(mdcv->min_luminance);
    uint32_t cll = 0, fall = 0;
    if (dalk_get_cLLI(ctx, info, &cll, &fall) == DALK_VALID_cLLI) d["cLLI"] = num(cll) + num(fall);
    return d;
}

// piece 0: pull mode; otherwise push mode in pieces of `piece` bytes.
// `setup` runs on the fresh context before anything is read.
template <typename Setup>
ModernRead read_modern(const std::vector<uint8_t> &png, size_t piece, Setup setup,
                       uint64_t fail_at = 0) {
    ModernRead out;
    Harness h(Harness::Options{.fail_at = fail_at});
    if (h.ctx == nullptr) {
        out.error = "no context";
        out.calls = h.alloc.calls;
        return out;
    }
    // Lives outside the recovery point's frame: an error jumps back over
    // everything inside it, destructors included.
    std::vector<uint8_t> row;
    bool ended = false;
    const bool ran = h.info != nullptr && h.run([&] {
        setup(h.ctx);
        if (piece == 0) {
            h.read_from(png);
            dalk_read_info(h.ctx, h.info);
            dalk_read_update_info(h.ctx, h.info);
            row.assign(dalk_get_rowbytes(h.ctx, h.info) + 1, 0);
            const int passes = h.info->interlace_type ? 7 : 1;
            for (int pass = 0; pass < passes; ++pass)
                for (uint32_t y = 0; y < h.info->height; ++y)
                    dalk_read_row(h.ctx, row.data(), nullptr);
            dalk_read_end(h.ctx, h.info);
            ended = true;
        } else {
            h.record_pushed_rows();
            ended = h.push(png, piece) && h.ends > 0;
        }
    });
    if (ran && h.rep.errors.empty()) {
        out.ok = ended;
        if (!ended) out.error = "stream ended early";
    } else {
        out.error = h.rep.errors.empty() ? "no record" : h.rep.errors.back();
    }
    if (h.info != nullptr) out.record = describe_modern(h.ctx, h.info);
    out.warnings = h.rep.warnings;
    h.destroy();
    out.live = h.alloc.live;
    out.calls = h.alloc.calls;
    return out;
}

inline ModernRead read_modern(const std::vector<uint8_t> &png, size_t piece) {
    return read_modern(png, piece, [](dalk_struct *) {});
}

}  // namespace dalk_test
