// Random call sequences with random arguments, the input deciding both: the
// library must answer every order of calls, including the wrong ones, with
// an error through the recovery point or a warning, never a memory fault.
//
// Input: the last byte gives the length of the program (the bytes just
// before it, at most 63); the rest is the file, or, when the program's first
// byte is odd, the parameters of a small PNG the writer makes first (so that
// sequences reach the rows without a seed); a first byte of 2 mod 4 drives a
// writing context instead. The program is read as opcodes with argument
// bytes. Row buffers are allocated at exactly the size a
// careful caller would give: the row size dalk_read_update_info announced,
// else the widest row any transformation can make, so that a library that
// writes past what it announced shows up under AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.hpp"

namespace {

struct Program {
    const uint8_t *p;
    size_t n, pos;
    bool done() const { return pos >= n; }
    uint8_t next() { return pos < n ? p[pos++] : 0; }
    uint32_t next32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = (v << 8) | next();
        return v;
    }
};

struct Sink {
    uint8_t *data = nullptr;
    size_t size = 0, cap = 0;
    static void write(dalk_struct *ctx, uint8_t *src, size_t count) {
        auto *s = static_cast<Sink *>(dalk_get_io_ptr(ctx));
        if (count > (64u << 20) - s->size) dalk_error(ctx, "Write Error");
        if (s->size + count > s->cap) {
            size_t cap = s->cap ? s->cap * 2 : 4096;
            while (cap < s->size + count) cap *= 2;
            auto *p = static_cast<uint8_t *>(std::realloc(s->data, cap));
            if (p == nullptr) std::abort();
            s->data = p;
            s->cap = cap;
        }
        if (count != 0) std::memcpy(s->data + s->size, src, count);
        s->size += count;
    }
    static void flush(dalk_struct *) {}
};

// A small valid PNG from six parameter bytes, with a few chunks around it.
bool make_png(Program *prog, Sink *out) {
    static const uint8_t kinds[][2] = {{0, 1}, {0, 2},  {0, 4},  {0, 8}, {0, 16},
                                       {2, 8}, {2, 16}, {3, 1},  {3, 2}, {3, 4},
                                       {3, 8}, {4, 8},  {4, 16}, {6, 8}, {6, 16}};
    const uint8_t k = prog->next() % (sizeof kinds / sizeof kinds[0]);
    const uint32_t w = 1 + prog->next() % 17, h = 1 + prog->next() % 17;
    const uint8_t extras = prog->next();
    const int ct = kinds[k][0], depth = kinds[k][1];
    fuzz::Allocator alloc;
    dalk_struct *ctx = fuzz::create_writer(&alloc);
    if (ctx == nullptr) std::abort();
    dalk_info *info = dalk_create_info_struct(ctx);
    uint8_t *volatile pixels = nullptr;
    bool ok = false;
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_write_fn(ctx, out, Sink::write, Sink::flush);
        dalk_set_IHDR(ctx, info, w, h, depth, ct, extras & 1, 0, 0);
        if (ct == 3) {
            dalk_palette_entry pal[256];
            for (int i = 0; i < 256; i++) pal[i] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)};
            dalk_set_PLTE(ctx, info, pal, 1 << (depth < 8 ? depth : 8));
            if (extras & 2) {
                uint8_t alpha[4] = {0, 128, 255, 7};
                dalk_set_tRNS(ctx, info, alpha, 4, nullptr);
            }
        } else if ((extras & 2) && !(ct & 4)) {
            dalk_color16 tc = {0, 1, 2, 3, 1};
            dalk_set_tRNS(ctx, info, nullptr, 0, &tc);
        }
        if (extras & 4) dalk_set_gAMA(ctx, info, 0.45455);
        if (extras & 8) {
            dalk_color16 bg = {1, 10, 20, 30, 1};
            dalk_set_bKGD(ctx, info, &bg);
        }
        if (extras & 16) {
            dalk_sig_bits sb = {uint8_t(depth > 4 ? 5 : 1), uint8_t(depth > 4 ? 6 : 1),
                                uint8_t(depth > 4 ? 5 : 1), uint8_t(depth > 4 ? 3 : 1),
                                uint8_t(depth > 4 ? 4 : 1)};
            dalk_set_sBIT(ctx, info, &sb);
        }
        if (extras & 32) {
            char key[] = "Comment", text[] = "a text that compresses, compresses, compresses";
            dalk_text_record t[2];
            std::memset(t, 0, sizeof t);
            t[0].compression = DALK_TEXT_NONE;
            t[1].compression = DALK_TEXT_ZTXT;
            for (dalk_text_record &r : t) r.key = key, r.text = text;
            dalk_set_text(ctx, info, t, 2);
        }
        if (extras & 64) {
            dalk_unknown_chunk u = {{'p', 'r', 'I', 'v', 0}, nullptr, 0, 0};
            uint8_t body[3] = {1, 2, 3};
            u.data = body;
            u.size = 3;
            dalk_set_unknown_chunks(ctx, info, &u, 1);
            dalk_set_unknown_chunk_location(ctx, info, 0, DALK_MODE_HAVE_PLTE);
        }
        dalk_write_info(ctx, info);
        const uint32_t rowbytes = dalk_get_rowbytes(ctx, info);
        pixels = static_cast<uint8_t *>(std::malloc(size_t(rowbytes) * h + 1));
        if (pixels == nullptr) std::abort();
        for (size_t i = 0; i < size_t(rowbytes) * h; i++) pixels[i] = uint8_t(i * 37 + extras);
        const int passes = dalk_set_interlace_handling(ctx);
        for (int p = 0; p < passes; p++)
            for (uint32_t y = 0; y < h; y++) dalk_write_row(ctx, pixels + size_t(y) * rowbytes);
        dalk_write_end(ctx, info);
        ok = true;
    }
    dalk_destroy_write_struct(&ctx, &info);
    std::free(pixels);
    alloc.check_empty();
    return ok;
}

// Rows the caller holds: every one exactly `size` bytes.
struct Rows {
    uint8_t **rows = nullptr;
    uint32_t count = 0;
    void release() {
        for (uint32_t i = 0; i < count; i++) std::free(rows[i]);
        std::free(rows);
        rows = nullptr;
        count = 0;
    }
    uint8_t **make(uint32_t n, size_t size) {
        release();
        rows = static_cast<uint8_t **>(std::calloc(n ? n : 1, sizeof(uint8_t *)));
        if (rows == nullptr) std::abort();
        for (uint32_t i = 0; i < n; i++) {
            rows[i] = static_cast<uint8_t *>(std::malloc(size ? size : 1));
            if (rows[i] == nullptr) std::abort();
        }
        count = n;
        return rows;
    }
};

constexpr uint32_t max_rows = 64;

struct Session {
    Program prog;
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr, *end_info = nullptr;
    const uint8_t *file = nullptr;
    size_t file_size = 0, fed = 0;
    fuzz::Source src{};
    bool updated = false;    // dalk_read_update_info gave a row size
    uint32_t announced = 0;  // that size
    uint8_t *row = nullptr;  // caller row buffers, reallocated per call
    uint8_t *display = nullptr;
    Rows image, scratch;  // rows of dalk_read_image and dalk_read_rows
    Rows attached;        // rows given to dalk_set_rows, kept to the end
    int depth_in_callbacks = 0;
};

// The size a careful caller gives each row: what dalk_read_update_info said,
// else room for the widest row (64 bits a pixel) of the header's width.
size_t row_size(Session *s) {
    if (s->updated) return s->announced;
    const uint64_t w = dalk_get_image_width(s->ctx, s->info);
    return size_t((w * 64 + 7) / 8 + 8);
}

uint8_t *fresh(uint8_t **slot, size_t size) {
    std::free(*slot);
    *slot = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (*slot == nullptr) std::abort();
    return *slot;
}

dalk_info *pick_info(Session *s, uint8_t b) {
    switch (b & 3) {
        case 0:
            return s->info;
        case 1:
            return s->end_info;
        case 2:
            return nullptr;
        default:
            return s->info;
    }
}

void request(Session *s, uint8_t op) {
    dalk_struct *ctx = s->ctx;
    const uint8_t a = s->prog.next();
    switch (op % 24) {
        case 0:
            dalk_set_expand(ctx);
            break;
        case 1:
            dalk_set_gray_to_rgb(ctx);
            break;
        case 2:
            dalk_set_strip_16(ctx);
            break;
        case 3:
            dalk_set_strip_alpha(ctx);
            break;
        case 4:
            dalk_set_packing(ctx);
            break;
        case 5:
            dalk_set_packswap(ctx);
            break;
        case 6:
            dalk_set_swap(ctx);
            break;
        case 7:
            dalk_set_bgr(ctx);
            dalk_set_swap_alpha(ctx);
            break;
        case 8:
            dalk_set_invert_alpha(ctx);
            dalk_set_invert_mono(ctx);
            break;
        case 9:
            dalk_set_filler(ctx, a, a & 1);
            break;
        case 10:
            dalk_set_add_alpha(ctx, a, a & 1);
            break;
        case 11: {
            dalk_sig_bits sb = {uint8_t(a % 17), uint8_t(a % 9), uint8_t(a % 5), uint8_t(a % 16),
                                uint8_t(a % 3)};
            dalk_set_shift(ctx, (a & 0x80) ? nullptr : &sb);
            break;
        }
        case 12:
            dalk_set_interlace_handling(ctx);
            break;
        case 13:
            dalk_set_gamma(ctx, (a % 40) / 10.0, (a / 40 + 1) / 5.0);
            break;
        case 14: {
            dalk_color16 bg = {a, uint16_t(a * 257), uint16_t(a * 3), uint16_t(a * 111),
                               uint16_t(a * 7)};
            dalk_set_background(ctx, (a & 0x80) ? nullptr : &bg, a % 4, a & 4, 1.0 + a % 3);
            break;
        }
        case 15:
            dalk_set_rgb_to_gray_fixed(ctx, 1 + a % 3, (a & 1) ? -1 : a * 100, a * 50);
            break;
        case 16: {
            dalk_palette_entry pal[16];
            for (int i = 0; i < 16; i++) pal[i] = {uint8_t(i * 17), uint8_t(a + i), uint8_t(i)};
            dalk_set_dither(ctx, (a & 0x80) ? nullptr : pal, a % 17, 1 + a % 8, nullptr, a & 1);
            break;
        }
        case 17:
            dalk_set_user_transform_info(ctx, nullptr, (a & 1) ? 16 : 8, 1 + a % 4);
            dalk_set_read_user_transform_fn(ctx, (a & 2) ? fuzz::user_transform : nullptr);
            break;
        case 18:
            dalk_set_compression_buffer_size(ctx, (a & 0x80) ? uint32_t(a) << 16 : a % 40);
            break;
        case 19:
            dalk_set_sig_bytes(ctx, int(a % 11) - 1);
            break;
        case 20:
            dalk_set_keep_unknown_chunks(ctx, a % 4, (a & 4) ? dalk_IDAT : nullptr,
                                         (a & 4) ? 1 : 0);
            break;
        case 21:
            dalk_set_crc_action(ctx, a % 6, (a / 6) % 6);
            break;
        case 22:
            dalk_set_chunk_malloc_max(ctx, a * 8u);
            dalk_set_chunk_cache_max(ctx, a % 5);
            break;
        default:
            dalk_set_user_limits(ctx, 1 + a, 1 + a);
            break;
    }
}

void step(Session *s, bool in_callback = false);
void on_status(dalk_struct *, uint32_t, int);

// The session of the run, for the push callbacks: the progressive pointer is
// the I/O pointer, which the program may replace.
Session *current = nullptr;

void on_info(dalk_struct *, dalk_info *) {
    Session *s = current;
    // A few calls of the program, as a caller's callback would make them.
    if (++s->depth_in_callbacks <= 2)
        for (int i = 0; i < 3 && !s->prog.done(); i++) step(s, true);
    --s->depth_in_callbacks;
}

void on_row(dalk_struct *ctx, uint8_t *row, uint32_t, int) {
    Session *s = current;
    if (row == nullptr) return;
    if (s->updated) {
        // The row holds what was announced; combining writes as much.
        uint8_t *old = fresh(&s->display, s->announced);
        std::memcpy(old, row, s->announced);
        dalk_progressive_combine_row(ctx, old, row);
    }
    if (++s->depth_in_callbacks <= 1 && !s->prog.done() && (s->prog.p[s->prog.pos] & 0xc0) == 0xc0)
        step(s, true);
    --s->depth_in_callbacks;
}

void on_end(dalk_struct *, dalk_info *) {}

// The progress callback of the pull reader (and of dalk_read_dalk): what a
// callback may do, now and then.
void on_status(dalk_struct *, uint32_t, int) {
    Session *s = current;
    if (++s->depth_in_callbacks <= 1 && !s->prog.done() && (s->prog.p[s->prog.pos] & 0xc0) == 0x80)
        step(s, true);
    --s->depth_in_callbacks;
}

// ---- a writing session ------------------------------------------------------

struct WriteSession {
    Program prog;
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr;
    Sink out;
    uint8_t *row = nullptr;
    Rows rows;     // given to dalk_set_rows, kept to the end
    Rows scratch;  // rows of dalk_write_rows
};

// Room for the widest caller row (4 x 16 bits) of the widest header the
// program can set (24 pixels), whatever the header at the time.
size_t write_row_size(WriteSession *) {
    return 24 * 8 + 16;
}

void write_step(WriteSession *w) {
    dalk_struct *ctx = w->ctx;
    const uint8_t op = w->prog.next() % 16;
    const uint8_t a = w->prog.next();
    switch (op) {
        case 0: {
            static const uint8_t kinds[][2] = {{0, 1}, {0, 8}, {0, 16}, {2, 8},  {2, 16}, {3, 2},
                                               {3, 8}, {4, 8}, {6, 8},  {6, 16}, {5, 8},  {0, 3}};
            const auto &k = kinds[a % 12];
            dalk_set_IHDR(ctx, w->info, 1 + w->prog.next() % 24, 1 + w->prog.next() % 24, k[1],
                          k[0], (a >> 4) & 1, 0, (a & 0x20) ? 64 : 0);
            break;
        }
        case 1: {
            dalk_palette_entry pal[256] = {};
            dalk_set_PLTE(ctx, w->info, pal, a);
            break;
        }
        case 2: {
            uint8_t alpha[256];
            std::memset(alpha, a, sizeof alpha);
            dalk_color16 tc = {0, a, a, a, a};
            dalk_set_tRNS(ctx, w->info, (a & 1) ? alpha : nullptr, a % 40, (a & 2) ? &tc : nullptr);
            break;
        }
        case 3:
            dalk_write_info_before_PLTE(ctx, (a & 7) == 7 ? nullptr : w->info);
            break;
        case 4:
            dalk_write_info(ctx, (a & 7) == 7 ? nullptr : w->info);
            break;
        case 5:
        case 6:
            dalk_write_row(ctx, (a & 0x40) ? nullptr : fresh(&w->row, write_row_size(w)));
            break;
        case 7: {
            const uint32_t n = a % 9;
            uint8_t **rows = w->scratch.make(n, write_row_size(w));
            dalk_write_rows(ctx, (a & 0x40) ? nullptr : rows, n);
            break;
        }
        case 8: {
            const uint32_t h = dalk_get_image_height(ctx, w->info);
            if (h == 0 || h > max_rows) break;
            if (w->rows.count == 0) w->rows.make(max_rows, write_row_size(w));
            if (a & 1)
                dalk_write_image(ctx, w->rows.rows);
            else {
                dalk_set_rows(ctx, w->info, w->rows.rows);
                dalk_write_dalk(ctx, w->info, a * 17, nullptr);
            }
            break;
        }
        case 9:
            dalk_write_end(ctx, (a & 7) == 7 ? nullptr : w->info);
            break;
        case 10:
            if (a & 1)
                dalk_write_flush(ctx);
            else
                dalk_set_flush(ctx, a % 5);
            break;
        case 11:
            dalk_set_filter(ctx, (a & 0x80) ? 64 : 0, a);
            break;
        case 12:
            if (a & 1)
                dalk_set_compression_buffer_size(ctx, (a >> 1) % 64);
            else
                dalk_set_compression_level(ctx, (a >> 1) % 12 - 1);
            break;
        case 13: {
            uint8_t data[32];
            std::memset(data, a, sizeof data);
            const uint8_t name[5] = {'p', 'r', 'I', 'v', 0};
            if (a & 1)
                dalk_write_chunk(ctx, name, data, a % 33);
            else if (a & 2)
                dalk_write_chunk_start(ctx, name, a % 33);
            else
                dalk_write_chunk_data(ctx, data, a % 33);
            break;
        }
        case 14:
            // Reading calls on a writing context.
            if (a & 1)
                dalk_read_info(ctx, w->info);
            else
                dalk_read_row(ctx, fresh(&w->row, write_row_size(w)), nullptr);
            break;
        default: {
            // The requests writers share with readers.
            switch (a % 8) {
                case 0:
                    dalk_set_filler(ctx, a, (a >> 3) & 1);
                    break;
                case 1:
                    dalk_set_packing(ctx);
                    break;
                case 2:
                    dalk_set_swap(ctx);
                    break;
                case 3:
                    dalk_set_bgr(ctx);
                    dalk_set_swap_alpha(ctx);
                    break;
                case 4:
                    dalk_set_interlace_handling(ctx);
                    break;
                case 5: {
                    dalk_sig_bits sb = {uint8_t(a % 9), 3, 4, uint8_t(a % 17), 2};
                    dalk_set_shift(ctx, &sb);
                    break;
                }
                case 6:
                    dalk_set_invert_alpha(ctx);
                    dalk_set_invert_mono(ctx);
                    break;
                default:
                    dalk_set_packswap(ctx);
                    break;
            }
            break;
        }
    }
}

void run_writer(Program prog) {
    WriteSession w;
    w.prog = prog;
    fuzz::Allocator alloc;
    alloc.budget = 64u << 20;
    w.ctx = fuzz::create_writer(&alloc);
    if (w.ctx == nullptr) std::abort();
    w.info = dalk_create_info_struct(w.ctx);
    WriteSession *volatile wp = &w;  // read after the jump
    if (setjmp(dalk_jmpbuf(w.ctx)) == 0) {
        dalk_set_write_fn(w.ctx, &w.out, Sink::write, Sink::flush);
        for (int calls = 0; calls < 48 && !wp->prog.done(); calls++) write_step(wp);
    }
    dalk_destroy_write_struct(&w.ctx, &w.info);
    w.rows.release();
    w.scratch.release();
    std::free(w.row);
    std::free(w.out.data);
    alloc.check_empty();
}

// Inside a push callback only the calls a callback may make are chosen
// (requests, row preparation, getters, record changes): a reading call there
// would feed the push reader from inside itself.
bool callback_call(uint8_t op) {
    switch (op) {
        case 1:
        case 2:
        case 8:
        case 9:
        case 10:
        case 15:
        case 16:
        case 17:
            return true;
        default:
            return false;
    }
}

void step(Session *s, bool in_callback) {
    dalk_struct *ctx = s->ctx;
    uint8_t op = s->prog.next() % 21;
    const uint8_t a = s->prog.next();
    if (in_callback && !callback_call(op)) op = 8;
    switch (op) {
        case 0:
            dalk_read_info(ctx, (a & 7) == 7 ? nullptr : s->info);
            break;
        case 1: {
            dalk_info *i = pick_info(s, a);
            dalk_read_update_info(ctx, i);
            if (i == s->info && !s->updated) {
                s->updated = true;
                s->announced = dalk_get_rowbytes(ctx, s->info);
            }
            break;
        }
        case 2:
            dalk_start_read_image(ctx);
            break;
        case 3:
        case 4: {
            const size_t n = row_size(s);
            dalk_read_row(ctx, (a & 1) ? nullptr : fresh(&s->row, n),
                          (a & 2) ? fresh(&s->display, n) : nullptr);
            break;
        }
        case 5: {
            const uint32_t n = a % 9;
            uint8_t **rows = s->scratch.make(n, row_size(s));
            dalk_read_rows(ctx, (a & 0x10) ? nullptr : rows, nullptr, n);
            break;
        }
        case 6: {
            const uint32_t h = dalk_get_image_height(ctx, s->info);
            if (h > max_rows) break;
            dalk_read_image(ctx, (a & 1) ? nullptr : s->image.make(h, row_size(s)));
            break;
        }
        case 7:
            dalk_read_end(ctx, pick_info(s, a));
            break;
        case 8:
        case 9:
        case 10:
            request(s, a);
            break;
        case 11: {
            // Rows for the header's height, each room for the widest row;
            // given once, and kept until the record is gone.
            const uint32_t h = dalk_get_image_height(ctx, s->info);
            if (h == 0 || h > max_rows) break;
            if (s->attached.count == 0) {
                const uint64_t w = dalk_get_image_width(ctx, s->info);
                s->attached.make(h, size_t((w * 64 + 7) / 8 + 8));
            }
            dalk_set_rows(ctx, s->info, (a & 1) ? nullptr : s->attached.rows);
            break;
        }
        case 12: {
            // A piece of the file in push mode.
            if (s->fed >= s->file_size) break;
            size_t n = 1 + a * 3;
            if (n > s->file_size - s->fed) n = s->file_size - s->fed;
            // The library may keep nothing of the piece once the call returns.
            uint8_t *piece = static_cast<uint8_t *>(std::malloc(n));
            if (piece == nullptr) std::abort();
            std::memcpy(piece, s->file + s->fed, n);
            s->fed += n;
            std::free(s->row);
            s->row = piece;  // released by the session should the call jump
            dalk_process_data(ctx, (a & 0x80) ? nullptr : s->info, piece, uint32_t(n));
            break;
        }
        case 13:
            dalk_set_progressive_read_fn(ctx, s, on_info, on_row, on_end);
            break;
        case 14:
            dalk_read_dalk(ctx, pick_info(s, a), a * 17, nullptr);
            break;
        case 15: {
            // Getters with null outputs wherever the header allows them.
            dalk_info *i = pick_info(s, a);
            dalk_text_record *t;
            dalk_get_text(ctx, i, (a & 4) ? nullptr : &t, nullptr);
            dalk_get_sPLT(ctx, i, nullptr);
            dalk_get_unknown_chunks(ctx, i, nullptr);
            uint32_t w, h;
            dalk_get_IHDR(ctx, i, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr);
            dalk_get_rows(ctx, i);
            break;
        }
        case 16:
            dalk_free_data(ctx, pick_info(s, a), (a & 0x10) ? DALK_OWN_ALL : (1u << (a % 15)),
                           (a & 0x20) ? -1 : 0);
            break;
        case 17: {
            dalk_palette_entry pal[256] = {};
            uint8_t alpha[256];
            std::memset(alpha, a, sizeof alpha);
            if (a & 1) dalk_set_PLTE(ctx, s->info, pal, a % 257);
            if (a & 2) dalk_set_tRNS(ctx, s->info, alpha, a % 257, nullptr);
            break;
        }
        case 18:
            if (a & 1)
                dalk_reset_zstream(ctx);
            else
                dalk_set_read_status_fn(ctx, (a & 2) ? on_status : nullptr);
            break;
        case 19:
            // Writing calls on a reading context.
            if (a & 1)
                dalk_write_row(ctx, fresh(&s->row, row_size(s)));
            else if (a & 2)
                dalk_write_flush(ctx);
            else
                dalk_write_end(ctx, s->info);
            break;
        default:
            dalk_set_read_fn(ctx, (a & 1) ? nullptr : &s->src,
                             (a & 1) ? nullptr : fuzz::Source::read);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t plen = data[size - 1] % 64;
    if (plen > size - 1) plen = size - 1;
    // Programs whose first byte is 2 mod 4 drive a writing context.
    if (plen != 0 && (data[size - 1 - plen] & 3) == 2) {
        run_writer({data + size - 1 - plen, plen, 1});
        return 0;
    }
    Session s;
    s.prog = {data + size - 1 - plen, plen, 0};
    Sink made;
    if (plen != 0 && (s.prog.p[0] & 1)) {
        s.prog.pos = 1;
        if (!make_png(&s.prog, &made)) std::abort();  // valid parameters always write
        s.file = made.data;
        s.file_size = made.size;
    } else {
        s.file = data;
        s.file_size = size - 1 - plen;
    }
    s.src = {s.file, s.file_size, 0};

    fuzz::Allocator alloc;
    alloc.budget = 64u << 20;
    s.ctx = fuzz::create_reader(&alloc);
    if (s.ctx == nullptr) std::abort();
    s.info = dalk_create_info_struct(s.ctx);
    s.end_info = dalk_create_info_struct(s.ctx);
    Session *volatile sp = &s;  // read after the jump
    current = &s;
    if (setjmp(dalk_jmpbuf(s.ctx)) == 0) {
        dalk_set_read_fn(s.ctx, &s.src, fuzz::Source::read);
        for (int calls = 0; calls < 48 && !sp->prog.done(); calls++) step(sp);
    }
    dalk_destroy_read_struct(&s.ctx, &s.info, &s.end_info);
    s.image.release();
    s.scratch.release();
    s.attached.release();
    std::free(s.row);
    std::free(s.display);
    std::free(made.data);
    alloc.check_empty();
    return 0;
}
