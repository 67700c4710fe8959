// Test-side animation reading and composing (see anim_reader.hpp).
#include "anim_reader.hpp"

#include <csetjmp>
#include <cstring>

#include "support.hpp"

namespace dalk_test {

namespace {

// Reads a PNG animation by pulling rows or by pushing the file in pieces through callbacks, then
// composes its frames onto canvases. Both routes keep their state in one session that outlives the
// code an error jumps over, so whatever was read before the error is kept. A frame's header waits
// in fc and joins out.frames only when its rows are done. Once the read struct is destroyed,
// finish copies the messages, composes unless the read is raw, and trims the pixels of an
// unfinished frame.
struct Session {
    Reporter rep;
    AnimRead out;
    const std::vector<uint8_t> *png = nullptr;
    MemSource src;
    std::vector<uint8_t *> rows;
    FrameHead fc;
    bool in_frame = false;
    AnimOptions options;
    dalk_info *info = nullptr;  // push: the record the callbacks read
};

// Must run before dalk_read_update_info, so that the row size reflects the conversions.
// compose_frames steps four bytes per pixel and relies on the 8-bit RGBA rows requested here; raw
// reads keep the file's format and are never composed.
void request_rgba8(dalk_struct *ctx, bool raw) {
    if (raw) {
        dalk_set_interlace_handling(ctx);
        return;
    }
    dalk_set_expand(ctx);
    dalk_set_strip_16(ctx);
    dalk_set_gray_to_rgb(ctx);
    dalk_set_add_alpha(ctx, 0xff, DALK_FILLER_TRAILING);
    dalk_set_interlace_handling(ctx);
}

// Uses EXPECT because gtest's fatal checks cannot stand in a function that returns a value.
FrameHead next_fctl(dalk_struct *ctx, dalk_info *info) {
    FrameHead f;
    EXPECT_EQ(dalk_get_next_frame_fcTL(ctx, info, &f.width, &f.height, &f.x, &f.y, &f.delay_num,
                                       &f.delay_den, &f.dispose, &f.blend),
              DALK_VALID_fcTL);
    return f;
}

// Reads `height` rows of the current image (or frame) into buf. Only
// members of the session are touched: an error jumps over this frame.
void read_rows(dalk_struct *ctx, dalk_info *info, Session &s, std::vector<uint8_t> &buf,
               uint32_t height) {
    const uint32_t rb = dalk_get_rowbytes(ctx, info);
    buf.assign(size_t{rb} * height, 0);
    s.rows.resize(height);
    // The pointers lead into buf, so it must keep its size until the image is read. The size_t
    // casts keep the products from wrapping at 32 bits.
    for (uint32_t y = 0; y < height; y++) s.rows[y] = buf.data() + size_t{y} * rb;
    dalk_read_image(ctx, s.rows.data());
}

void walk_pull(dalk_struct *ctx, dalk_info *info, Session &s) {
    const bool still_first = s.options.still_first;
    dalk_read_info(ctx, info);
    request_rgba8(ctx, s.options.raw);
    dalk_read_update_info(ctx, info);
    s.out.width = dalk_get_image_width(ctx, info);
    s.out.height = dalk_get_image_height(ctx, info);
    s.out.animated = dalk_get_acTL(ctx, info, &s.out.num_frames, &s.out.num_plays) != 0;
    // A plain image is always read here. An animated one is read here only on request, and with
    // still_only the walk ends after it.
    if (!s.out.animated || still_first || s.options.still_only) {
        read_rows(ctx, info, s, s.out.still, s.out.height);
        if (!s.out.animated || s.options.still_only) {
            dalk_read_end(ctx, info);
            return;
        }
    }
    // An fcTL known after dalk_read_info makes the IDAT image frame 0,
    // already read here as the still.
    const bool idat_frame = dalk_get_valid(ctx, info, DALK_VALID_fcTL) != 0;
    // When the still was read first and is also frame 0, the loop starts at 1: a file declaring
    // three frames then yields two entries in out.frames. In the other cases it starts at 0.
    for (uint32_t i = still_first && idat_frame ? 1 : 0; i < s.out.num_frames; i++) {
        dalk_read_frame_head(ctx, info);
        s.fc = next_fctl(ctx, info);
        // Added before the rows are read, so an error leaves pixels one entry longer than frames;
        // finish evens them out.
        s.out.pixels.emplace_back();
        read_rows(ctx, info, s, s.out.pixels.back(), s.fc.height);
        s.out.frames.push_back(s.fc);
    }
    dalk_read_end(ctx, info);
}

Session *of(dalk_struct *ctx) {
    return static_cast<Session *>(dalk_get_progressive_ptr(ctx));
}

void on_info(dalk_struct *ctx, dalk_info *info) {
    Session *s = of(ctx);
    request_rgba8(ctx, s->options.raw);
    dalk_read_update_info(ctx, info);
    s->out.width = dalk_get_image_width(ctx, info);
    s->out.height = dalk_get_image_height(ctx, info);
    s->out.animated = dalk_get_acTL(ctx, info, &s->out.num_frames, &s->out.num_plays) != 0;
}

// The callback receives no info record, so it uses the one read_anim_push put in the session. The
// row size is asked for again each time because frames can differ in width.
void on_frame_info(dalk_struct *ctx, uint32_t frame) {
    Session *s = of(ctx);
    s->out.frame_info_calls.push_back(frame);
    s->fc = next_fctl(ctx, s->info);
    s->in_frame = true;
    const uint32_t rb = dalk_get_rowbytes(ctx, s->info);
    if (!s->options.raw) {
        EXPECT_EQ(rb, s->fc.width * 4);
    }
    s->out.pixels.emplace_back(size_t{rb} * s->fc.height, 0);
}

void on_frame_end(dalk_struct *ctx, uint32_t frame) {
    Session *s = of(ctx);
    s->out.frame_end_calls.push_back(frame);
    s->out.frames.push_back(s->fc);
    s->in_frame = false;
}

// Rows that arrive while no frame is open, such as those of a still image outside the animation,
// are only counted.
void on_row(dalk_struct *ctx, uint8_t *row, uint32_t n, int) {
    Session *s = of(ctx);
    if (!s->in_frame) {
        s->out.rows_outside_frames++;
        return;
    }
    // A null row brings no new pixels, so the buffer keeps what earlier calls put there.
    if (row == nullptr) return;
    uint8_t *dst = s->out.pixels.back().data() + size_t{n} * dalk_get_rowbytes(ctx, s->info);
    // Combining merges the row into what dst already holds, so all passes of an interlaced frame
    // must go to the same buffer.
    dalk_progressive_combine_row(ctx, dst, row);
}

void on_end(dalk_struct *ctx, dalk_info *) {
    of(ctx)->out.ended = true;
}

dalk_struct *create(Session &s) {
    const AnimOptions &o = s.options;
    if (o.malloc_fn != nullptr)
        return dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &s.rep, Reporter::error,
                                         Reporter::warning, o.mem_ptr, o.malloc_fn, o.free_fn);
    return dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &s.rep, Reporter::error,
                                   Reporter::warning);
}

// Needs nothing from the context. compose_frames stops at the shorter list, so the pixels of an
// unfinished frame are ignored before they are trimmed.
void finish(Session &s, bool failed) {
    s.out.failed = failed;
    if (failed && !s.rep.errors.empty()) s.out.error = s.rep.errors.back();
    s.out.warnings = s.rep.warnings;
    if (!s.options.raw)
        s.out.canvases = compose_frames(s.out.width, s.out.height, s.out.frames, s.out.pixels);
    // A frame cut short by the error is not part of the result.
    s.out.pixels.resize(s.out.frames.size());
}

}  // namespace

// Gives the RGBA bytes of one pixel on the last canvas, or nothing if no frame was composed. x and
// y must lie inside the canvas. With a width of 128, (64,32) starts at byte (32 * 128 + 64) * 4 =
// 16640.
std::vector<uint8_t> AnimRead::sample(uint32_t x, uint32_t y) const {
    if (canvases.empty()) return {};
    const uint8_t *p = canvases.back().data() + (size_t{y} * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

AnimRead read_anim_pull(const std::vector<uint8_t> &png, const AnimOptions &options) {
    Session s;
    s.options = options;
    s.src = MemSource(png);
    dalk_struct *ctx = create(s);
    if (ctx == nullptr) {
        s.out.failed = true;
        s.out.error = "no context";
        return s.out;
    }
    dalk_info *info = dalk_create_info_struct(ctx);
    if (options.chunk_malloc_max != 0) dalk_set_chunk_malloc_max(ctx, options.chunk_malloc_max);
    // Starts as true so that a missing info record, which skips the read, counts as a failure and
    // gets its own text below.
    bool failed = true;
    if (info != nullptr) {
        dalk_set_read_fn(ctx, &s.src, MemSource::read);
        failed = raises(ctx, [&] { walk_pull(ctx, info, s); });
    }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    finish(s, failed);
    if (failed && s.out.error.empty()) s.out.error = "no info record";
    return s.out;
}

AnimRead read_anim_push(const std::vector<uint8_t> &png, const std::vector<size_t> &pieces,
                        const AnimOptions &options) {
    Session s;
    s.options = options;
    // Gives the library writable bytes while the caller's vector stays const.
    std::vector<uint8_t> copy = png;
    dalk_struct *ctx = create(s);
    if (ctx == nullptr) {
        s.out.failed = true;
        s.out.error = "no context";
        return s.out;
    }
    dalk_info *info = dalk_create_info_struct(ctx);
    if (options.chunk_malloc_max != 0) dalk_set_chunk_malloc_max(ctx, options.chunk_malloc_max);
    bool failed = true;
    if (info != nullptr) {
        s.info = info;
        dalk_set_progressive_read_fn(ctx, &s, on_info, on_row, on_end);
        // Without the frame callbacks in_frame stays false, so on_row only counts the rows of the
        // still image.
        if (!options.still_only) dalk_set_progressive_frame_fn(ctx, on_frame_info, on_frame_end);
        failed = raises(ctx, [&] {
            size_t k = 0;
            for (size_t pos = 0; pos < copy.size();) {
                // The sizes are used in turn and repeat, with the last cut to fit: {1, 5} over 10
                // bytes gives 1, 5, 1 and 3. At least one size must be nonzero or pos never
                // advances. An empty list sends the file whole.
                size_t n = pieces.empty() ? copy.size() : pieces[k++ % pieces.size()];
                if (n > copy.size() - pos) n = copy.size() - pos;
                dalk_process_data(ctx, info, copy.data() + pos, uint32_t(n));
                pos += n;
            }
        });
    }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    finish(s, failed);
    if (failed && s.out.error.empty()) s.out.error = "no info record";
    return s.out;
}

// Returns one canvas per frame, copied after the frame is blended in and before its disposal.
// Pixels must be 8-bit RGBA, and each frame must lie within the canvas, as offsets are not
// checked.
std::vector<std::vector<uint8_t>> compose_frames(uint32_t width, uint32_t height,
                                                 const std::vector<FrameHead> &frames,
                                                 const std::vector<std::vector<uint8_t>> &pixels) {
    std::vector<std::vector<uint8_t>> shown;
    std::vector<uint8_t> canvas(size_t{width} * height * 4, 0), saved;
    for (size_t i = 0; i < frames.size() && i < pixels.size(); i++) {
        const FrameHead &f = frames[i];
        // Before the first frame the canvas is all clear, so restoring it and clearing the frame's
        // area give the same result.
        const uint8_t dispose = i == 0 && f.dispose == DALK_DISPOSE_OP_PREVIOUS
                                    ? DALK_DISPOSE_OP_BACKGROUND
                                    : f.dispose;
        if (dispose == DALK_DISPOSE_OP_PREVIOUS) saved = canvas;
        for (uint32_t y = 0; y < f.height; y++) {
            for (uint32_t x = 0; x < f.width; x++) {
                const uint8_t *s = pixels[i].data() + (size_t{y} * f.width + x) * 4;
                uint8_t *d = canvas.data() + ((size_t{f.y} + y) * width + f.x + x) * 4;
                // Source blending replaces the pixel, alpha included, and an opaque pixel drawn
                // over anything gives the same bytes, so both skip the arithmetic.
                if (f.blend == DALK_BLEND_OP_SOURCE || s[3] == 255) {
                    std::memcpy(d, s, 4);
                    continue;
                }
                // Straight alpha, scaled by 255: a = sa + da (1 - sa),
                // c = (sc sa + dc da (1 - sa)) / a, each rounded to nearest.
                const uint32_t sa = s[3], da = d[3];
                const uint32_t a255 = sa * 255 + da * (255 - sa);
                // Zero only when both pixels are fully transparent; the division below would
                // otherwise be by zero.
                if (a255 == 0) {
                    std::memset(d, 0, 4);
                    continue;
                }
                for (int c = 0; c < 3; c++) {
                    const uint32_t num = s[c] * sa * 255 + d[c] * da * (255 - sa);
                    // White at alpha 128 over opaque black: a255 is 128 * 255 + 255 * 127 = 65025,
                    // num is 255 * 128 * 255 = 8323200, and the result is 128. Adding half the
                    // divisor rounds to nearest, and the sums stay far below the 32-bit limit.
                    d[c] = uint8_t((num + a255 / 2) / a255);
                }
                d[3] = uint8_t((a255 + 127) / 255);
            }
        }
        // Disposal shapes only what the next frame is drawn on, so the copy has to come first.
        shown.push_back(canvas);
        if (dispose == DALK_DISPOSE_OP_BACKGROUND) {
            for (uint32_t y = 0; y < f.height; y++)
                std::memset(canvas.data() + ((size_t{f.y} + y) * width + f.x) * 4, 0,
                            size_t{f.width} * 4);
        } else if (dispose == DALK_DISPOSE_OP_PREVIOUS) {
            canvas = saved;
        }
    }
    return shown;
}

}  // namespace dalk_test
