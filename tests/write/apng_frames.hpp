// The test's own reading of an animation: the acTL, each frame's fcTL and
// image data, with the sequence numbers checked, and every frame turned into
// a still PNG of its own (the header at the frame's size, the frame's data
// as IDAT) that the library's reader decodes.
#pragma once

#include <csetjmp>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/support.hpp"

namespace dalk_test {

struct FrameControl {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint16_t delay_num = 0, delay_den = 0;
    uint8_t dispose = 0, blend = 0;
    bool operator==(const FrameControl &) const = default;
};

struct ParsedFrame {
    FrameControl fc;
    bool from_idat = false;
    std::vector<uint8_t> data;  // the frame's zlib stream
};

struct ParsedAnimation {
    bool has_actl = false;
    uint32_t num_frames = 0, num_plays = 0;
    std::vector<uint8_t> ihdr;
    std::vector<ParsedChunk> other;  // chunks of the still image, for PLTE and tRNS
    std::vector<uint8_t> idat;       // the IDAT stream
    std::vector<ParsedFrame> frames;
    std::string fault;  // empty when the sequence and placement are right
};

inline uint32_t be32_at(const std::vector<uint8_t> &d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

inline ParsedAnimation parse_animation(const std::vector<uint8_t> &png) {
    ParsedAnimation a;
    uint32_t next_seq = 0;
    bool idat_seen = false;
    ParsedFrame *open = nullptr;
    auto seq_ok = [&](uint32_t s) {
        if (s != next_seq && a.fault.empty()) a.fault = "sequence " + std::to_string(s);
        next_seq = s + 1;
    };
    for (const ParsedChunk &c : parse_chunks(png)) {
        const auto &d = c.data;
        if (c.type == "IHDR") {
            a.ihdr = d;
        } else if (c.type == "acTL") {
            a.has_actl = true;
            a.num_frames = be32_at(d, 0);
            a.num_plays = be32_at(d, 4);
            if (idat_seen) a.fault = "acTL after IDAT";
        } else if (c.type == "fcTL") {
            if (d.size() != 26) a.fault = "fcTL length";
            seq_ok(be32_at(d, 0));
            ParsedFrame f;
            f.fc = {be32_at(d, 4),
                    be32_at(d, 8),
                    be32_at(d, 12),
                    be32_at(d, 16),
                    uint16_t(d[20] << 8 | d[21]),
                    uint16_t(d[22] << 8 | d[23]),
                    d[24],
                    d[25]};
            a.frames.push_back(f);
            open = &a.frames.back();
            if (!idat_seen) open->from_idat = true;
        } else if (c.type == "IDAT") {
            idat_seen = true;
            a.idat.insert(a.idat.end(), d.begin(), d.end());
            if (open != nullptr && open->from_idat)
                open->data.insert(open->data.end(), d.begin(), d.end());
        } else if (c.type == "fdAT") {
            seq_ok(be32_at(d, 0));
            if (open == nullptr || open->from_idat) {
                if (a.fault.empty()) a.fault = "fdAT without its fcTL";
            } else {
                open->data.insert(open->data.end(), d.begin() + 4, d.end());
            }
        } else if (c.type != "IEND") {
            a.other.push_back(c);
        }
    }
    return a;
}

// A still PNG of one frame: the canvas header at the frame's size, the
// palette and transparency chunks, the frame's data.
inline std::vector<uint8_t> frame_as_png(const ParsedAnimation &a, const ParsedFrame &f) {
    ChunkBuilder b;
    std::vector<uint8_t> ihdr = a.ihdr;
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = uint8_t(f.fc.width >> (24 - 8 * i));
        ihdr[4 + i] = uint8_t(f.fc.height >> (24 - 8 * i));
    }
    b.signature().chunk("IHDR", ihdr);
    for (const ParsedChunk &c : a.other)
        if (c.type == "PLTE" || c.type == "tRNS") b.chunk(c.type.c_str(), c.data);
    b.chunk("IDAT", f.data).iend();
    return b.bytes();
}

struct Decoded {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // rows in the file's format, de-interlaced
};

inline Decoded decode_png(const std::vector<uint8_t> &png) {
    Decoded out;
    Harness h;
    h.read_from(png);
    std::vector<uint8_t *> rows;
    out.ok = h.run([&] {
        dalk_read_info(h.ctx, h.info);
        dalk_set_interlace_handling(h.ctx);
        dalk_read_update_info(h.ctx, h.info);
        out.width = h.info->width;
        out.height = h.info->height;
        const uint32_t rb = dalk_get_rowbytes(h.ctx, h.info);
        out.pixels.assign(size_t(rb) * h.info->height, 0);
        for (uint32_t y = 0; y < h.info->height; ++y)
            rows.push_back(out.pixels.data() + size_t(y) * rb);
        dalk_read_image(h.ctx, rows.data());
        dalk_read_end(h.ctx, nullptr);
    });
    if (!out.ok) out.error = h.rep.errors.empty() ? "?" : h.rep.errors.back();
    return out;
}

}  // namespace dalk_test
