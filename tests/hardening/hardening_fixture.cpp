/*
 * Runs image bytes through the library's pull or push reader, or reads an image and writes it
 * again, and reduces each run to a plain record of result, error text, warnings and allocation
 * counts. Library errors leave by longjmp to a recovery point set in the entry function, so state
 * needed afterwards sits in a struct owned by that function. Both readers share the same creation,
 * row setup and final bookkeeping; the push callbacks find their state through the progressive
 * pointer. The library structs are destroyed before the allocator's live count is copied, so
 * whatever is still counted then was leaked.
 */
#include "hardening_fixture.hpp"

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "chunk_copy.hpp"

namespace dalk_test::hardening {

// ---- chains -------------------------------------------------------------------

void chain_none(dalk_struct *, dalk_info *) {}

void chain_rgba8(dalk_struct *ctx, dalk_info *info) {
    dalk_set_expand(ctx);
    dalk_set_strip_16(ctx);
    dalk_set_gray_to_rgb(ctx);
    // The filler is requested only when the color type has no alpha bit, so an image with its own
    // alpha channel keeps it.
    if (!(dalk_get_color_type(ctx, info) & DALK_COLOR_MASK_ALPHA))
        dalk_set_filler(ctx, 0xff, DALK_FILLER_TRAILING);
}

void chain_display(dalk_struct *ctx, dalk_info *info) {
    dalk_color16 *file_bg = nullptr;
    const dalk_color16 fixed = {0, 0x3000, 0x6000, 0x9000, 0x6000};
    dalk_set_expand(ctx);
    dalk_set_gamma(ctx, 2.2, 0.45455);
    // A background from the file is given in the file's own gamma, the fixed one in screen gamma,
    // hence the different gamma arguments in the two calls.
    if (dalk_get_bKGD(ctx, info, &file_bg))
        dalk_set_background(ctx, file_bg, DALK_BG_GAMMA_FILE, 1, 1.0);
    else
        dalk_set_background(ctx, &fixed, DALK_BG_GAMMA_SCREEN, 0, 1.0);
    dalk_set_strip_16(ctx);
}

void chain_gray(dalk_struct *ctx, dalk_info *) {
    const dalk_sig_bits bits = {5, 6, 5, 3, 4};
    dalk_set_rgb_to_gray_fixed(ctx, DALK_GRAY_ACTION_WARN, -1, -1);
    dalk_set_strip_alpha(ctx);
    dalk_set_invert_mono(ctx);
    dalk_set_packing(ctx);
    dalk_set_shift(ctx, &bits);
}

namespace {
// Touches exactly the bytes the row description claims.
void flip_row(dalk_struct *, dalk_row_info *ri, uint8_t *row) {
    for (uint32_t i = 0; i < ri->rowbytes; i++) row[i] = uint8_t(~row[i]);
}
}  // namespace

void chain_bytes(dalk_struct *ctx, dalk_info *) {
    dalk_set_bgr(ctx);
    dalk_set_swap(ctx);
    dalk_set_swap_alpha(ctx);
    dalk_set_invert_alpha(ctx);
    dalk_set_packswap(ctx);
    // Declares 16 bits and 4 channels, 8 bytes a pixel, whatever the row really holds. flip_row
    // goes by ri->rowbytes and does not use these numbers.
    dalk_set_user_transform_info(ctx, nullptr, 16, 4);
    dalk_set_read_user_transform_fn(ctx, flip_row);
}

void chain_dither(dalk_struct *ctx, dalk_info *info) {
    dalk_palette_entry pal[16];
    // The factors keep every component within a byte for i up to 15: the last entry is 255, 90,
    // 75. A larger palette would wrap the red component first, at i = 16.
    for (int i = 0; i < 16; i++) pal[i] = {uint8_t(i * 17), uint8_t(255 - i * 11), uint8_t(i * 5)};
    dalk_set_expand(ctx);
    dalk_set_strip_16(ctx);
    dalk_set_strip_alpha(ctx);
    // Dithering to the palette is requested only for color types with the color bit; grey images
    // just get the expand and strip requests.
    if (dalk_get_color_type(ctx, info) & DALK_COLOR_MASK_COLOR)
        dalk_set_dither(ctx, pal, 16, 8, nullptr, 1);
}

// The bit-flip test picks an entry with (pos + bit) % 6, so byte 0 bit 3 runs "gray". Changing the
// number of entries means changing that modulus as well.
const NamedChain all_chains[6] = {{"none", chain_none},       {"rgba8", chain_rgba8},
                                  {"display", chain_display}, {"gray", chain_gray},
                                  {"bytes", chain_bytes},     {"dither", chain_dither}};

// ---- reading -------------------------------------------------------------------

namespace {

// Records the error and returns to the recovery point itself, so the
// thousands of expected errors are not printed.
void quiet_error(dalk_struct *ctx, const char *msg) {
    // The message must be stored before the jump, because nothing after the longjmp runs and
    // finish later takes the error text from the reporter. The functions a jump passes over must
    // not own objects with destructors, since longjmp does not run them; the body functions
    // therefore keep only plain values, pointers and references.
    Reporter::error(ctx, msg);
    std::longjmp(dalk_jmpbuf(ctx), 1);
}

// Everything a read needs that must outlive a jump to the recovery point.
struct ReadState {
    ReadState(const ReadOptions *o, Outcome *r) : opt(o), out(r) {}
    // Both pointers are borrowed from the entry function, which outlives the read.
    const ReadOptions *opt;
    Outcome *out;
    Reporter rep;
    Allocator alloc;
    Bytes scratch, display;  // rows not kept in the image
    bool interlaced = false;
    // Stays 1 unless library de-interlacing is requested, so the pull loop can use it for every
    // image.
    int passes = 1;
    // Set only by push_end; it is how push mode tells a finished image from one still waiting for
    // data.
    bool ended = false;
};

dalk_struct *create(ReadState *st) {
    // Set before the struct is created, so that a failure can be aimed at the very first
    // allocation too.
    st->alloc.fail_at = st->opt->fail_at;
    dalk_struct *ctx =
        dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &st->rep, quiet_error, Reporter::warning,
                                  &st->alloc, Allocator::malloc_fn, Allocator::free_fn);
    if (ctx == nullptr) return nullptr;
    if (st->opt->crc_off)
        dalk_set_crc_action(ctx, DALK_CRC_ACTION_QUIET_USE, DALK_CRC_ACTION_QUIET_USE);
    if (st->opt->keep_unknown) dalk_set_keep_unknown_chunks(ctx, DALK_KEEP_ALWAYS, nullptr, 0);
    // A width_max of 0 leaves both limits at the library's defaults, even if height_max is set.
    if (st->opt->width_max != 0) dalk_set_user_limits(ctx, st->opt->width_max, st->opt->height_max);
    if (st->opt->no_chunk_limits) {
        dalk_set_chunk_malloc_max(ctx, 0);
        dalk_set_chunk_cache_max(ctx, 0);
    }
    // A negative value means "not given". These two explicit limits come after no_chunk_limits, so
    // when both are set the explicit value replaces the 0; an explicit 0 is passed on as well.
    if (st->opt->chunk_malloc_max >= 0)
        dalk_set_chunk_malloc_max(ctx, uint32_t(st->opt->chunk_malloc_max));
    if (st->opt->chunk_cache_max >= 0)
        dalk_set_chunk_cache_max(ctx, uint32_t(st->opt->chunk_cache_max));
    return ctx;
}

// Requests the chain, prepares the rows and records the output format.
void setup_rows(dalk_struct *ctx, dalk_info *info, ReadState *st) {
    // The order matters: the chain and the interlace request must precede the update, and the
    // format is queried after it, so that rowbytes, color type and depth describe the transformed
    // rows the buffers must hold.
    st->opt->chain(ctx, info);
    if (st->opt->deinterlace) st->passes = dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    Outcome &o = *st->out;
    o.width = dalk_get_image_width(ctx, info);
    o.height = dalk_get_image_height(ctx, info);
    o.rowbytes = dalk_get_rowbytes(ctx, info);
    o.color_type = dalk_get_color_type(ctx, info);
    o.bit_depth = dalk_get_bit_depth(ctx, info);
    // Set once all the format fields are filled, so a failure in the chain or the update leaves it
    // unset.
    o.got_info = true;
    st->interlaced = dalk_get_interlace_type(ctx, info) != 0;
    // Computed in 64 bits because a damaged header can claim huge sizes: 65536 rows of 65536 bytes
    // would wrap to 0 in 32 bits and pass the limit. If the image is over the limit, or its passes
    // are not being merged, pixels stays empty, and the readers take that as "do not keep rows".
    const uint64_t bytes = uint64_t(o.height) * o.rowbytes;
    if (bytes <= st->opt->max_image && (st->opt->deinterlace || !st->interlaced))
        o.pixels.assign(bytes, 0);
    // Rows not kept still need a whole output row to land in.
    if (o.rowbytes <= st->opt->max_image) {
        // When even one row is over the limit, scratch keeps size 0, and pull_body recognises that
        // by comparing its size with rowbytes.
        st->scratch.assign(o.rowbytes, 0);
        st->display.assign(o.rowbytes, 0);
    }
}

void count_chunks(dalk_struct *ctx, dalk_info *info, Outcome *o) {
    // The counts are added, not assigned, so that pull mode can total the chunks found before and
    // after the image data from its two info structs.
    if (info == nullptr) return;
    o->unknown_count += dalk_get_unknown_chunks(ctx, info, nullptr);
    o->text_count += dalk_get_text(ctx, info, nullptr, nullptr);
}

// Rows of every non-empty pass of an interlaced image read without
// library de-interlacing.
uint64_t pass_rows(uint32_t width, uint32_t height) {
    // For an 8x8 image the seven passes give 1, 1, 1, 2, 2, 4 and 4 rows, 15 in all.
    uint64_t rows = 0;
    for (int p = 0; p < 7; p++) {
        // A pass whose first column or row lies outside the image has no rows. A 1x1 image thus
        // has only the first pass, with (1 - 0 + 8 - 1) / 8 = 1 row. The test also keeps the
        // subtraction below from going under zero.
        if (width <= uint32_t(dalk_pass_start[p]) || height <= uint32_t(dalk_pass_ystart[p]))
            continue;
        rows +=
            (uint64_t(height) - dalk_pass_ystart[p] + dalk_pass_yinc[p] - 1) / dalk_pass_yinc[p];
    }
    return rows;
}

void pull_body(dalk_struct *ctx, dalk_info *info, dalk_info *end_info, ReadState *st) {
    dalk_read_info(ctx, info);
    setup_rows(ctx, info, st);
    Outcome &o = *st->out;
    // The result stays not ok, although this path records no error message.
    if (st->scratch.size() != o.rowbytes) return;  // no room for even one row
    if (st->interlaced && !st->opt->deinterlace) {
        const uint64_t rows = pass_rows(o.width, o.height);
        // Pass rows differ in width and are not kept; each one overwrites the last in scratch,
        // which is big enough for a full-width row.
        for (uint64_t i = 0; i < rows; i++) dalk_read_row(ctx, st->scratch.data(), nullptr);
    } else {
        // Each pass goes over the same row buffers again, so the pixels of later passes are merged
        // with those already there. The offset is computed in size_t to avoid a 32-bit wrap.
        for (int p = 0; p < st->passes; p++)
            for (uint32_t y = 0; y < o.height; y++) {
                uint8_t *row = o.pixels.empty() ? st->scratch.data()
                                                : o.pixels.data() + size_t(y) * o.rowbytes;
                // The display row gets the spread pixels of each pass.
                dalk_read_row(ctx, row, st->passes > 1 ? st->display.data() : nullptr);
            }
    }
    // Reading the end is part of the verdict: ok is set last, so an error in the trailing chunks
    // also leaves it false.
    dalk_read_end(ctx, end_info);
    count_chunks(ctx, info, &o);
    count_chunks(ctx, end_info, &o);
    o.ok = true;
}

// Must run after the structs are destroyed, otherwise memory they still own would count as live.
void finish(ReadState *st, Outcome *o) {
    // The last recorded error wins. With none recorded, text already in the outcome, such as
    // "creation failed", is kept.
    if (!o->ok && !st->rep.errors.empty()) o->error = st->rep.errors.back();
    o->warnings = st->rep.warnings;
    o->live = st->alloc.live;
    o->calls = st->alloc.calls;
    o->peak_bytes = st->alloc.peak_bytes;
}

}  // namespace

Outcome pull_read(const Bytes &file, const ReadOptions &opt) {
    Outcome o;
    ReadState st(&opt, &o);
    MemSource src(file);
    dalk_struct *ctx = create(&st);
    dalk_info *info = ctx != nullptr ? dalk_create_info_struct(ctx) : nullptr;
    dalk_info *end_info = info != nullptr ? dalk_create_info_struct(ctx) : nullptr;
    if (end_info != nullptr) {
        // Returns 0 when the recovery point is set and 1 when quiet_error jumps back. In both
        // cases control reaches the destroy call below, which also releases a partly finished
        // creation.
        if (setjmp(dalk_jmpbuf(ctx)) == 0) {
            dalk_set_read_fn(ctx, &src, MemSource::read);
            pull_body(ctx, info, end_info, &st);
        }
    } else {
        o.error = "creation failed";
    }
    if (ctx != nullptr) dalk_destroy_read_struct(&ctx, &info, &end_info);
    finish(&st, &o);
    return o;
}

namespace {

// Called by the library once the header data is in, while dalk_process_data is still running; an
// error raised in setup_rows jumps out to push_read.
void push_info(dalk_struct *ctx, dalk_info *info) {
    setup_rows(ctx, info, static_cast<ReadState *>(dalk_get_progressive_ptr(ctx)));
}

void push_row(dalk_struct *ctx, uint8_t *row, uint32_t row_number, int pass) {
    auto *st = static_cast<ReadState *>(dalk_get_progressive_ptr(ctx));
    Outcome &o = *st->out;
    // The row number becomes an offset into pixels below, so it is checked first. A bad value
    // fails the test and the row is dropped, but the read goes on.
    if (pass < 0 || pass > 6 || row_number >= o.height) {
        ADD_FAILURE() << "row " << row_number << " of pass " << pass << " in a " << o.width << "x"
                      << o.height << " image";
        return;
    }
    // A null row brings no new pixels, so what earlier passes left in the image stays.
    if (row == nullptr) return;
    // Every row delivered must hold a whole output row.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < o.rowbytes; i++) sum += row[i];
    (void)sum;
    // Combining, rather than copying, lays only this pass's pixels over the row. That needs the
    // earlier content, which starts as the zeros assigned in setup_rows.
    if (!o.pixels.empty())
        dalk_progressive_combine_row(ctx, o.pixels.data() + size_t(row_number) * o.rowbytes, row);
}

void push_end(dalk_struct *ctx, dalk_info *info) {
    auto *st = static_cast<ReadState *>(dalk_get_progressive_ptr(ctx));
    st->ended = true;
    count_chunks(ctx, info, st->out);
}

void push_body(dalk_struct *ctx, dalk_info *info, Bytes *copy, ReadState *st) {
    dalk_set_progressive_read_fn(ctx, st, push_info, push_row, push_end);
    // A piece of 0 means the whole file in one call. With 100 bytes and a piece of 13, seven full
    // pieces are followed by one of 9. An empty file never enters the loop, so the zero step does
    // no harm.
    const size_t piece = st->opt->piece == 0 ? copy->size() : st->opt->piece;
    for (size_t pos = 0; pos < copy->size(); pos += piece) {
        const size_t n = std::min(piece, copy->size() - pos);
        dalk_process_data(ctx, info, copy->data() + pos, uint32_t(n));
    }
    st->out->ok = st->ended;
    // Running out of input is no error to the push reader, so a message is added here; without it
    // a cut file would fail with an empty error text.
    if (!st->ended) st->rep.errors.push_back("(waiting for more data)");
}

}  // namespace

Outcome push_read(const Bytes &file, const ReadOptions &opt) {
    Outcome o;
    ReadState st(&opt, &o);
    Bytes copy = file;  // the library may not keep pointers into a piece
    dalk_struct *ctx = create(&st);
    dalk_info *info = ctx != nullptr ? dalk_create_info_struct(ctx) : nullptr;
    if (info != nullptr) {
        // An error in any piece jumps back here and skips the remaining pieces, leaving ok false.
        if (setjmp(dalk_jmpbuf(ctx)) == 0) push_body(ctx, info, &copy, &st);
    } else {
        o.error = "creation failed";
    }
    if (ctx != nullptr) dalk_destroy_read_struct(&ctx, &info, nullptr);
    finish(&st, &o);
    return o;
}

std::string describe(const Outcome &o) {
    std::string s = o.ok ? "read" : "failed: '" + o.error + "'";
    s += ", " + std::to_string(o.width) + "x" + std::to_string(o.height) +
         " rowbytes=" + std::to_string(o.rowbytes) + ", " + std::to_string(o.warnings.size()) +
         " warnings, " + std::to_string(o.calls) + " allocations, " + std::to_string(o.live) +
         " live";
    return s;
}

// ---- writing -------------------------------------------------------------------

namespace {

// Belongs to the writer alone. write_copy reads the source with a separate reporter and without
// this allocator, so the reported counts and fail_at concern only the write.
struct WriteState {
    Reporter rep;
    Allocator alloc;
    MemSink sink;
};

// Read chains whose rows the writer can take back with its own requests.
void write_read_chain(dalk_struct *ctx, dalk_info *info, int variant) {
    // Each request here has its counterpart in write_body, which turns the rows back into the
    // file's layout. The two lists must be changed together.
    if (variant == 2) {
        dalk_set_bgr(ctx);
        dalk_set_swap(ctx);
        dalk_set_swap_alpha(ctx);
        dalk_set_invert_alpha(ctx);
    } else if (variant == 3) {
        dalk_set_packing(ctx);
        dalk_set_packswap(ctx);
        // Asked before the update, so this is the file's own format. write_body tests the same
        // condition on the saved header; if the two differed, the writer would expect another
        // pixel size than the rows have. Grey of 4 bits, for example, is unpacked but gets no
        // filler.
        const int ct = dalk_get_color_type(ctx, info);
        if (ct == DALK_COLOR_TYPE_RGB ||
            (ct == DALK_COLOR_TYPE_GRAY && dalk_get_bit_depth(ctx, info) >= 8))
            dalk_set_filler(ctx, 0xff, DALK_FILLER_LEADING);
    }
}
// A Chain receives only the two structs, so these wrappers fix the variant number.
void chain_write_variant2(dalk_struct *ctx, dalk_info *info) {
    write_read_chain(ctx, info, 2);
}
void chain_write_variant3(dalk_struct *ctx, dalk_info *info) {
    write_read_chain(ctx, info, 3);
}

}  // namespace

// Variant 1 gets no read chain because it changes only the writer's settings, not the row layout.
Chain write_variant_chain(int variant) {
    return variant == 2 ? chain_write_variant2 : variant == 3 ? chain_write_variant3 : chain_none;
}

namespace {

// r/ri: the first read with its chunk data; header: the file's own IHDR.
void write_body(dalk_struct *r, dalk_info *ri, dalk_info *header, dalk_struct *w, dalk_info *wi,
                WriteState *st, int variant, uint8_t **rows) {
    dalk_set_write_fn(w, &st->sink, MemSink::write, MemSink::flush);
    uint32_t width, height;
    int depth, color_type, interlace, comp, filter;
    dalk_get_IHDR(r, header, &width, &height, &depth, &color_type, &interlace, &comp, &filter);
    if (variant == 1) {
        static const double weights[3] = {0.25, 0.5, 1.0};
        static const double costs[5] = {1.0, 1.2, 1.0, 1.5, 2.0};
        // Overrides the file's own interlacing, so non-interlaced sources are written in passes
        // too.
        interlace = DALK_INTERLACE_ADAM7;
        dalk_set_filter(w, 0, DALK_FILTER_ALL);
        dalk_set_filter_heuristics(w, DALK_HEURISTIC_WEIGHTED, 3, weights, costs);
        // A tiny output buffer and a flush every 2 rows make the compressed data leave in many
        // small portions.
        dalk_set_compression_buffer_size(w, 64);
        dalk_set_flush(w, 2);
    }
    dalk_set_IHDR(w, wi, width, height, depth, color_type, interlace, 0, 0);
    // The chunks must be in wi before dalk_write_info, which writes those that precede the image
    // data.
    copy_all_chunks(r, ri, w, wi);
    dalk_write_info(w, wi);
    // Requests made now apply to the rows only.
    if (variant == 2) {
        dalk_set_bgr(w);
        dalk_set_swap(w);
        dalk_set_swap_alpha(w);
        dalk_set_invert_alpha(w);
    } else if (variant == 3) {
        dalk_set_packing(w);
        dalk_set_packswap(w);
        if (color_type == DALK_COLOR_TYPE_RGB || (color_type == DALK_COLOR_TYPE_GRAY && depth >= 8))
            dalk_set_filler(w, 0, DALK_FILLER_LEADING);
    }
    dalk_write_image(w, rows);
    dalk_write_end(w, wi);
}

}  // namespace

WriteOutcome write_copy(const Bytes &file, int variant, uint64_t fail_at) {
    WriteOutcome res;
    // The image, read as the variant's writer requests expect it; the
    // record keeps the chunk data. Read with the header's own format.
    Reporter rrep;
    MemSource src(file);
    dalk_struct *r =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, &rrep, quiet_error, Reporter::warning);
    dalk_info *ri = dalk_create_info_struct(r);
    // Declared before the recovery point, so that a jump back to it does not skip their
    // destructors.
    Bytes pixels;
    std::vector<uint8_t *> rows;
    dalk_info *header = dalk_create_info_struct(r);  // format of the file, before update
    if (setjmp(dalk_jmpbuf(r)) != 0) {
        res.error = "first read: " + (rrep.errors.empty() ? std::string("?") : rrep.errors.back());
        dalk_destroy_read_struct(&r, &ri, &header);
        return res;
    }
    dalk_set_read_fn(r, &src, MemSource::read);
    dalk_set_keep_unknown_chunks(r, DALK_KEEP_IF_SAFE, nullptr, 0);
    dalk_read_info(r, ri);
    uint32_t width, height;
    int depth, color_type, il, comp, filter;
    dalk_get_IHDR(r, ri, &width, &height, &depth, &color_type, &il, &comp, &filter);
    // Saves the format now, because the update below rewrites these fields in ri to describe the
    // transformed rows.
    dalk_set_IHDR(r, header, width, height, depth, color_type, il, comp, filter);
    write_variant_chain(variant)(r, ri);
    dalk_set_interlace_handling(r);
    dalk_read_update_info(r, ri);
    const uint32_t rowbytes = dalk_get_rowbytes(r, ri);
    pixels.assign(size_t(height) * rowbytes, 0);
    // The row pointers point into pixels, which must not be resized while they are in use.
    for (uint32_t y = 0; y < height; y++) rows.push_back(pixels.data() + size_t(y) * rowbytes);
    dalk_read_image(r, rows.data());
    // Passing ri again collects the chunks after the image in the same record, so one
    // copy_all_chunks call covers both groups.
    dalk_read_end(r, ri);

    WriteState st;
    st.alloc.fail_at = fail_at;
    dalk_struct *w =
        dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, &st.rep, quiet_error, Reporter::warning,
                                   &st.alloc, Allocator::malloc_fn, Allocator::free_fn);
    dalk_info *wi = w != nullptr ? dalk_create_info_struct(w) : nullptr;
    if (wi != nullptr) {
        // The writer has a recovery point of its own, so a failed write still reaches the cleanup
        // and the result fields below.
        if (setjmp(dalk_jmpbuf(w)) == 0) {
            // The chunk data comes from the first read's record; its header
            // fields were rewritten by the update, so the file's come from
            // `header`.
            write_body(r, ri, header, w, wi, &st, variant, rows.data());
            res.ok = true;
        } else if (!st.rep.errors.empty()) {
            res.error = st.rep.errors.back();
        }
    } else {
        res.error = "creation failed";
    }
    if (w != nullptr) dalk_destroy_write_struct(&w, &wi);
    res.live = st.alloc.live;
    res.calls = st.alloc.calls;
    // Taken on failure as well, so it then holds whatever was written before the error.
    res.png = st.sink.bytes;
    res.pixels = pixels;
    // The reader has to live until the write is over, since write_body takes the header and chunk
    // data from it.
    dalk_destroy_read_struct(&r, &ri, &header);
    return res;
}

// A zlib stream of `prefix` followed by `count` bytes of `fill`, made in
// pieces.
Bytes compressed_run(const Bytes &prefix, uint8_t fill, size_t count) {
    z_stream zs{};
    // Run-length matching only: as small as the best level, and fast.
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) std::abort();
    // The whole output must fit, as the buffer never grows. Deflate packs a long run by up to
    // about 1000 to 1, so a 64 MiB run needs roughly 65 KB while a 64th of the bound already gives
    // 1 MiB; the constant covers short runs and the prefix.
    Bytes out(deflateBound(&zs, count + prefix.size()) / 64 + 65536);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    Bytes in = prefix;
    zs.next_in = in.data();
    zs.avail_in = uInt(in.size());
    deflate(&zs, Z_NO_FLUSH);
    const Bytes block(1u << 20, fill);
    for (size_t left = count; left != 0;) {
        // Blocks of at most 1 MiB keep avail_in within uInt even when count is not: 2.5 MiB goes
        // in as 1, 1 and 0.5. A count of 0 skips the loop.
        const size_t n = std::min(left, block.size());
        // The cast is needed where zlib declares next_in as non-const; deflate only reads the
        // input, so the block can be reused.
        zs.next_in = const_cast<Bytef *>(block.data());
        zs.avail_in = uInt(n);
        // Input left over would mean that the output buffer is full.
        if (deflate(&zs, Z_NO_FLUSH) != Z_OK || zs.avail_in != 0) std::abort();
        left -= n;
    }
    // Everything still pending must come out in this one call; any other result means the buffer
    // was too small.
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace dalk_test::hardening
