// Differential fuzzing of the image data's engines at the row level: the
// same file read with zlib and with ISA-L, in pull mode and in push mode
// (pieces sized from the input), must deliver the same rows and the same
// verdict: read to the end, or the same error where both engines describe
// the fault alike. Only the disagreements the engines cannot avoid on
// damaged data are let through (see inherent below).
//
// Input: a PNG file whose first byte stands for the signature's first and
// bounds the push pieces to 1 << (byte0 & 15) bytes. CRCs are not checked,
// so that damaged image data reaches the inflater.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal.hpp"
#include "fuzz_common.hpp"
#include "read/inflate_engine.hpp"

namespace {

constexpr uint32_t max_side = 1024;
constexpr size_t max_rows_bytes = 4u << 20;

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<std::vector<uint8_t>> rows;  // in delivery order
};

struct Recorder {
    Outcome *o;
    uint32_t rowbytes = 0;
    size_t bytes = 0;
    void add(const uint8_t *row) {
        bytes += rowbytes;
        if (bytes > max_rows_bytes) std::abort();  // bounded by the size limits
        o->rows.emplace_back(row, row + rowbytes);
    }
};

void record_error(dalk_struct *ctx, const char *msg) {
    auto *o = static_cast<Outcome *>(dalk_get_error_ptr(ctx));
    o->error = msg;
    std::longjmp(dalk_jmpbuf(ctx), 1);
}

dalk_struct *reader(fuzz::Allocator *alloc, Outcome *o, uint8_t kind) {
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, o, record_error, fuzz::silent_warning,
                                  alloc, fuzz::Allocator::malloc_fn, fuzz::Allocator::free_fn);
    if (ctx == nullptr) std::abort();
    ctx->image_engine.zlib_only = kind == dalk::inflate_engine_zlib;
    dalk_set_crc_action(ctx, DALK_CRC_ACTION_QUIET_USE, DALK_CRC_ACTION_QUIET_USE);
    dalk_set_user_limits(ctx, max_side, max_side);
    return ctx;
}

Outcome pull(const uint8_t *file, size_t size, uint8_t kind) {
    Outcome o;
    fuzz::Allocator alloc;
    dalk_struct *ctx = reader(&alloc, &o, kind);
    dalk_info *info = dalk_create_info_struct(ctx);
    fuzz::Source src{file, size, 0};
    std::vector<uint8_t> row;
    Recorder rec{&o};
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_read_fn(ctx, &src, fuzz::Source::read);
        dalk_read_info(ctx, info);
        const int passes = dalk_set_interlace_handling(ctx);
        dalk_read_update_info(ctx, info);
        rec.rowbytes = uint32_t(dalk_get_rowbytes(ctx, info));
        row.resize(rec.rowbytes + 1);
        const uint32_t height = dalk_get_image_height(ctx, info);
        for (int p = 0; p < passes; p++)
            for (uint32_t y = 0; y < height; y++) {
                dalk_read_row(ctx, row.data(), nullptr);
                rec.add(row.data());
            }
        dalk_read_end(ctx, nullptr);
        o.ok = true;
    }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    alloc.check_empty();
    return o;
}

void on_info(dalk_struct *ctx, dalk_info *info) {
    auto *rec = static_cast<Recorder *>(dalk_get_progressive_ptr(ctx));
    dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    rec->rowbytes = uint32_t(dalk_get_rowbytes(ctx, info));
}

void on_row(dalk_struct *ctx, uint8_t *row, uint32_t, int) {
    if (row != nullptr) static_cast<Recorder *>(dalk_get_progressive_ptr(ctx))->add(row);
}

void on_end(dalk_struct *ctx, dalk_info *) {
    static_cast<Recorder *>(dalk_get_progressive_ptr(ctx))->o->ok = true;
}

Outcome push(const uint8_t *file, size_t size, uint8_t kind, uint32_t max_piece) {
    Outcome o;
    fuzz::Allocator alloc;
    dalk_struct *ctx = reader(&alloc, &o, kind);
    dalk_info *info = dalk_create_info_struct(ctx);
    Recorder rec{&o};
    uint32_t rng = 0x9e3779b9u ^ max_piece;
    // The library may not keep pointers into a piece after the call.
    std::vector<uint8_t> piece;
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        dalk_set_progressive_read_fn(ctx, &rec, on_info, on_row, on_end);
        size_t pos = 0;
        while (pos < size) {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            size_t n = 1 + rng % max_piece;
            if (n > size - pos) n = size - pos;
            piece.assign(file + pos, file + pos + n);
            dalk_process_data(ctx, info, piece.data(), uint32_t(n));
            pos += n;
        }
        // Input that stops before the end reads as cut short.
        if (!o.ok) o.error = "(input ended)";
    }
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    alloc.check_empty();
    return o;
}

bool one_of(const std::string &msg, std::initializer_list<const char *> list) {
    for (const char *s : list)
        if (msg == s) return true;
    return false;
}

// Faults ISA-L describes in words of its own (a bad block header of any
// kind, a bad code); for them zlib's text is not expected from it.
bool isal_own_words(const std::string &msg) {
    return one_of(msg, {"invalid block header", "invalid literal/length or distance code",
                        "invalid compressed data"});
}

// zlib refuses a dynamic block whose code lengths leave codes unused; ISA-L
// takes such a set and fails only on a code it cannot decode, or on the
// check value, or not at all when the unused codes never occur. No encoder
// writes such a block.
bool zlib_code_set_fault(const std::string &msg) {
    return one_of(msg, {"invalid code lengths set", "invalid literal/lengths set",
                        "invalid distances set", "invalid code -- missing end-of-block"});
}

bool is_prefix(const Outcome &a, const Outcome &b) {
    if (a.rows.size() > b.rows.size()) return false;
    for (size_t i = 0; i < a.rows.size(); i++)
        if (a.rows[i] != b.rows[i]) return false;
    return true;
}

// zlib's verdict on the image stream alone: the data of every IDAT chunk
// (as far as the file goes) inflated in one piece; "" when it ends well or
// is cut short.
std::string stream_fault(const uint8_t *file, size_t size) {
    std::vector<uint8_t> z;
    for (size_t pos = 8; pos + 8 <= size;) {
        const uint32_t n = uint32_t(file[pos]) << 24 | uint32_t(file[pos + 1]) << 16 |
                           uint32_t(file[pos + 2]) << 8 | file[pos + 3];
        const size_t take = std::min<size_t>(n, size - pos - 8);
        if (std::memcmp(file + pos + 4, "IDAT", 4) == 0)
            z.insert(z.end(), file + pos + 8, file + pos + 8 + take);
        if (take < n) break;
        pos += 12 + size_t(n);
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) std::abort();
    std::vector<uint8_t> out(1 << 16);
    zs.next_in = z.data();
    zs.avail_in = uInt(z.size());
    std::string fault;
    for (;;) {
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_OK) continue;
        if (ret == Z_DATA_ERROR && zs.msg != nullptr) fault = zs.msg;
        break;
    }
    inflateEnd(&zs);
    return fault;
}

// The disagreements the engines cannot avoid (z: zlib's outcome, i: ISA-L's;
// fault: zlib's verdict on the stream alone). Where the deflate data has a
// fault, both fail on the same rows, but not always after the same number:
// ISA-L holds back the last symbol or two of an input piece until more input
// comes, so a fault in the next piece can come with the row zlib completed
// before it (one row fewer, or more for tiny rows); and it checks distances
// reaching back before the stream's start, and distance codes the format
// leaves unused, later than zlib (it decodes ahead in batches), and takes
// code sets zlib refuses for leaving codes unused (no encoder writes those),
// so past those faults it may deliver more rows, or read the image to its
// end when the fault never bites.
//
// A stream cut short (no fault in zlib's eyes) may be judged by ISA-L as
// soon as its input runs out: a dynamic block header whose code-length code
// is empty, which zlib refuses only once it has read all the lengths, and a
// code of an incomplete distance set cut off by the end. Both fail, ISA-L
// with zlib's rows or fewer.
bool inherent(const Outcome &z, const Outcome &i, const std::string &fault) {
    if (z.ok) return false;
    if (fault.empty()) return !i.ok && is_prefix(i, z);
    const bool late = zlib_code_set_fault(fault) ||
                      one_of(fault, {"invalid distance too far back", "invalid distance code"});
    if (i.ok) return late && is_prefix(z, i);
    return is_prefix(z, i) || is_prefix(i, z);
}

[[noreturn]] void differ(const char *mode, const Outcome &z, const Outcome &i,
                         const std::string &fault) {
    std::fprintf(stderr, "%s: the stream's fault \"%s\"\n", mode, fault.c_str());
    std::fprintf(stderr,
                 "%s: engines differ: zlib %s \"%s\", %zu rows; ISA-L %s \"%s\", %zu rows\n", mode,
                 z.ok ? "ok" : "failed", z.error.c_str(), z.rows.size(), i.ok ? "ok" : "failed",
                 i.error.c_str(), i.rows.size());
    for (size_t r = 0; r < z.rows.size() && r < i.rows.size(); r++)
        if (z.rows[r] != i.rows[r]) {
            std::fprintf(stderr, "  first different row: %zu\n", r);
            break;
        }
    std::abort();
}

void compare(const char *mode, const Outcome &z, const Outcome &i, const std::string &fault) {
    if (inherent(z, i, fault)) return;
    if (z.ok != i.ok || z.rows != i.rows) differ(mode, z, i, fault);
    if (!z.ok && z.error != i.error && !isal_own_words(i.error)) differ(mode, z, i, fault);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || !dalk::inflate_engine_available(dalk::inflate_engine_isal)) return 0;
    const uint32_t max_piece = 1u << (data[0] & 15);
    uint8_t *file = fuzz::file_copy(data, size, 1);
    const std::string fault = stream_fault(file, size);
    compare("pull", pull(file, size, dalk::inflate_engine_zlib),
            pull(file, size, dalk::inflate_engine_isal), fault);
    compare("push", push(file, size, dalk::inflate_engine_zlib, max_piece),
            push(file, size, dalk::inflate_engine_isal, max_piece), fault);
    std::free(file);
    return 0;
}
