// The image data: one zlib stream over all IDAT chunks, inflated several
// rows at a time into a staging buffer and handed out a row at a time, then
// drained and checked.
#include "read/inflate_engine.hpp"
#include "read/read.hpp"

namespace dalk {

namespace {

// Refills the inflate input from the IDAT chunks once it has run dry,
// stepping over finished (and zero-length) IDAT chunks.
void pull_image_data(dalk_struct *ctx) {
    z_stream *zs = &ctx->zs.zstream;
    while (ctx->stream.idat_remaining == 0) {
        // A tolerated CRC mismatch only warns.
        if (!ctx->stream.idat_chunk_done) finish_chunk(ctx, 0);
        ctx->stream.idat_chunk_done = 0;
        ctx->stream.idat_remaining = read_chunk_header(ctx);
        // A frame's data goes on in fdAT chunks, each after its sequence
        // number.
        const uint8_t *type = ctx->anim.fdat ? dalk_fdAT : dalk_IDAT;
        if (!chunk_is(ctx->stream.chunk_name, type)) dalk_error(ctx, "Not enough image data");
        if (ctx->anim.fdat)
            ctx->stream.idat_remaining = take_fdat_sequence(ctx, ctx->stream.idat_remaining);
    }
    uint32_t n = ctx->stream.idat_remaining;
    if (n > ctx->zs.compression_buffer_size) n = ctx->zs.compression_buffer_size;
    read_chunk_data(ctx, ctx->zs.compression_buffer, n);
    ctx->stream.idat_remaining -= n;
    zs->next_in = ctx->zs.compression_buffer;
    zs->avail_in = n;
}

[[noreturn]] void zlib_failure(dalk_struct *ctx, const char *fallback) {
    const char *msg = ctx->zs.zstream.msg;
    dalk_error(ctx, msg != nullptr ? msg : fallback);
}

void mark_stream_ended(dalk_struct *ctx) {
    ctx->mode |= DALK_MODE_AFTER_IDAT;
    ctx->flags |= DALK_FLAG_STREAM_ENDED;
}

}  // namespace

namespace {

// One call of the ISA-L engine on the pointers zs carries for the image
// stream; it checks the Adler-32 trailer itself. The readers treat both
// engines alike (rows complete before a fault are delivered, the fault is
// raised at the first incomplete row), which gives the same rows and
// verdicts on valid data. On damaged data the engines can stop at different
// rows: ISA-L holds back the last symbols of an input piece, meets some
// faults later (distances before the stream's start, unused distance codes,
// code sets zlib refuses), and judges some streams cut short as faulty.
// fuzz/fuzz_read_engines.cpp spells out each case.
int inflate_image_isal(dalk_struct *ctx) {
    z_stream *zs = &ctx->zs.zstream;
    auto *e = static_cast<inflate_engine *>(ctx->image_engine.isal);
    e->next_in = zs->next_in;
    e->avail_in = zs->avail_in;
    e->next_out = zs->next_out;
    e->avail_out = zs->avail_out;
    const int ret = inflate_engine_run(e);
    zs->next_in = const_cast<Bytef *>(e->next_in);
    zs->avail_in = e->avail_in;
    zs->next_out = e->next_out;
    zs->avail_out = e->avail_out;
    if (e->msg != nullptr) zs->msg = const_cast<char *>(e->msg);
    return ret;
}

}  // namespace

void start_image_stream(dalk_struct *ctx) {
    ctx->image_engine.active = 0;
    ctx->ahead.image_adler = 1;
    if (ctx->zs.inflate_ready && !ctx->image_engine.zlib_only &&
        inflate_engine_available(inflate_engine_isal)) {
        auto *e = static_cast<inflate_engine *>(ctx->image_engine.isal);
        if (e == nullptr) {
            // Held by the context before anything can fail, so that the
            // teardown releases it; out of memory is an error, as for the
            // row buffers.
            e = static_cast<inflate_engine *>(dalk_malloc(ctx, sizeof *e));
            *e = inflate_engine{};
            ctx->image_engine.isal = e;
        }
        const int ret =
            e->ready ? inflate_engine_reset(e) : inflate_engine_init(ctx, e, inflate_engine_isal);
        if (ret != Z_OK) dalk_error(ctx, "Out of Memory!");
        ctx->image_engine.active = 1;
        ctx->ahead.image_check = 0;
        ctx->zs.zstream.msg = nullptr;
        return;
    }
    // zlib's own check is off: the library checks the stream, faster.
    ctx->ahead.image_check = ctx->zs.inflate_ready && inflateValidate(&ctx->zs.zstream, 0) == Z_OK;
}

void release_image_engine(dalk_struct *ctx) {
    auto *e = static_cast<inflate_engine *>(ctx->image_engine.isal);
    if (e == nullptr) return;
    inflate_engine_end(ctx, e);
    dalk_free(ctx, e);
    ctx->image_engine.isal = nullptr;
    ctx->image_engine.active = 0;
}

int inflate_image(dalk_struct *ctx) {
    if (ctx->image_engine.active) return inflate_image_isal(ctx);
    z_stream *zs = &ctx->zs.zstream;
    const uInt in_before = zs->avail_in;
    uint8_t *const out = zs->next_out;
    const uInt out_before = zs->avail_out;
    int ret = inflate(zs, Z_PARTIAL_FLUSH);
    if (!ctx->ahead.image_check) return ret;
    const uInt produced = out_before - zs->avail_out;
    if (produced != 0)
        ctx->ahead.image_adler = ctx->kernels.adler32(ctx->ahead.image_adler, out, produced);
    const uInt consumed = in_before - zs->avail_in;
    uint8_t *tail = ctx->ahead.image_tail;
    if (consumed >= 4) {
        std::memcpy(tail, zs->next_in - 4, 4);
    } else if (consumed != 0) {
        std::memmove(tail, tail + consumed, 4 - consumed);
        std::memcpy(tail + 4 - consumed, zs->next_in - consumed, consumed);
    }
    if (ret == Z_STREAM_END) {
        // zlib has just consumed the trailer: the last four bytes.
        ctx->ahead.image_check = 0;
        if (read_be_uint32(tail) != ctx->ahead.image_adler) {
            zs->msg = const_cast<char *>("incorrect data check");
            return Z_DATA_ERROR;
        }
    }
    return ret;
}

void image_check_done(dalk_struct *ctx) {
    ctx->image_engine.active = 0;
    ctx->ahead.image_check = 0;
    if (ctx->zs.inflate_ready) inflateValidate(&ctx->zs.zstream, 1);
}

namespace {

// Fills the staging buffer until it holds at least `need` bytes (a row),
// inflating as far ahead as it has room, never past the image's last row.
// Rows completed before a zlib failure are still handed out: the failure is
// raised for the first row it leaves incomplete, as a reader inflating one
// row at a time would.
void inflate_ahead(dalk_struct *ctx, uint32_t need) {
    if (ctx->ahead.ahead_error != 0) zlib_failure(ctx, "Decompression error");
    // The stream ended with an earlier row: this one cannot be completed
    // (rather than looking for image data in the chunks that follow).
    if (ctx->flags & DALK_FLAG_STREAM_ENDED) dalk_error(ctx, "Not enough image data");
    if (ctx->zs.compression_buffer == nullptr || ctx->zs.compression_buffer_size == 0)
        dalk_error(ctx, "Out of Memory!");
    compact_staging(ctx);
    uint64_t limit = uint64_t{ctx->ahead.ahead_fill} + ctx->ahead.image_data_left;
    if (limit > ctx->ahead.ahead_size) limit = ctx->ahead.ahead_size;
    // More than the image holds was asked for (not reachable through the
    // driver, which stops at the last row).
    if (limit < need) dalk_error(ctx, "Extra compressed data");

    z_stream *zs = &ctx->zs.zstream;
    while (ctx->ahead.ahead_fill < need) {
        // zlib may hold output of input it has already taken (a long match
        // at the end of the data), so it is asked first; only when it can
        // make no progress is more image data pulled. Pulling first would
        // look for IDAT where the image has already ended.
        const int ret = inflate_ahead_step(ctx);
        const uint32_t fill = ctx->ahead.ahead_fill;
        if (ret == Z_BUF_ERROR && zs->avail_in == 0) {
            if (fill >= need) break;
            pull_image_data(ctx);
            continue;
        }
        if (ret == Z_STREAM_END) {
            // The stream may end together with the last row and still have
            // bytes after it in its IDAT chunk: the row is complete and the
            // surplus is reported as a warning when the image is drained.
            // Only a stream that ends inside a row is an error here.
            mark_stream_ended(ctx);
            if (fill < need) dalk_error(ctx, "Not enough image data");
            break;
        }
        if (ret != Z_OK) {
            if (fill <= need) zlib_failure(ctx, "Decompression error");
            ctx->ahead.ahead_error = ret;
            break;
        }
    }
}

}  // namespace

int inflate_ahead_step(dalk_struct *ctx) {
    z_stream *zs = &ctx->zs.zstream;
    uint64_t room = ctx->ahead.ahead_size - ctx->ahead.ahead_fill;
    if (room > ctx->ahead.image_data_left) room = ctx->ahead.image_data_left;
    zs->next_out = ctx->ahead.inflate_ahead + ctx->ahead.ahead_fill;
    zs->avail_out = uInt(room);
    const int ret = inflate_image(ctx);
    const uint32_t produced = uint32_t(room - zs->avail_out);
    ctx->ahead.ahead_fill += produced;
    ctx->ahead.image_data_left -= produced;
    zs->next_out = nullptr;
    zs->avail_out = 0;
    return ret;
}

void compact_staging(dalk_struct *ctx) {
    const uint32_t pos = ctx->ahead.ahead_pos;
    if (pos == 0) return;
    uint8_t *ahead = ctx->ahead.inflate_ahead;
    // The row just before the unread bytes is the next row's previous row,
    // already unfiltered in place: it is kept before the move overwrites
    // it. Within a pass every row has the same size.
    if (ctx->ahead.ahead_prev) {
        const uint32_t need = ctx->geom.pass_rowbytes;
        std::memcpy(ctx->rows.previous_row, ahead + pos - need, need);
        ctx->ahead.ahead_prev = 0;
    }
    const uint32_t rest = ctx->ahead.ahead_fill - pos;
    if (rest != 0) std::memmove(ahead, ahead + pos, rest);
    ctx->ahead.ahead_pos = 0;
    ctx->ahead.ahead_fill = rest;
}

void unfilter_staged_row(dalk_struct *ctx, uint8_t *data) {
    // Against the row before it in the staging buffer, or previous_row
    // after a compaction or at a pass's start: no copy of the previous row
    // is made per row.
    const uint8_t *prev =
        ctx->ahead.ahead_prev ? data - ctx->geom.pass_rowbytes : ctx->rows.previous_row;
    if (data[0] != 0) unfilter_row(ctx, &ctx->geom.row_info, data + 1, prev + 1, data[0]);
    ctx->ahead.ahead_prev = 1;
}

uint8_t *next_row_data(dalk_struct *ctx) {
    if (!(ctx->mode & DALK_MODE_HAVE_IDAT)) dalk_error(ctx, "Invalid attempt to read row data");
    const uint32_t need = ctx->geom.pass_rowbytes;
    // After a zlib failure a row ending exactly where the output stopped is
    // not handed out: asked for that row alone, zlib would have met the
    // failure before returning it.
    const uint32_t left = ctx->ahead.ahead_fill - ctx->ahead.ahead_pos;
    if (left < need || (ctx->ahead.ahead_error != 0 && left == need)) inflate_ahead(ctx, need);
    uint8_t *row = ctx->ahead.inflate_ahead + ctx->ahead.ahead_pos;
    ctx->ahead.ahead_pos += need;
    return row;
}

void drain_image_data(dalk_struct *ctx) {
    z_stream *zs = &ctx->zs.zstream;
    if (!(ctx->flags & DALK_FLAG_STREAM_ENDED)) {
        uint8_t scratch[1];
        zs->next_out = scratch;
        zs->avail_out = 1;
        for (;;) {
            int ret = inflate_image(ctx);
            if (ret == Z_BUF_ERROR && zs->avail_in == 0) {
                pull_image_data(ctx);  // nothing held back: more data needed
                continue;
            }
            if (ret == Z_STREAM_END) {
                if (zs->avail_out == 0 || zs->avail_in != 0 || ctx->stream.idat_remaining != 0)
                    dalk_warning(ctx, "Extra compressed data");
                mark_stream_ended(ctx);
                break;
            }
            if (ret != Z_OK) zlib_failure(ctx, "Decompression Error");
            if (zs->avail_out == 0) {
                dalk_warning(ctx, "Extra compressed data.");
                mark_stream_ended(ctx);
                break;
            }
        }
        zs->next_out = nullptr;
        zs->avail_out = 0;
    }
    if (ctx->stream.idat_remaining != 0 || zs->avail_in != 0)
        dalk_warning(ctx, "Extra compression data");
    inflateReset(zs);
    image_check_done(ctx);
    zs->avail_in = 0;
    zs->next_in = nullptr;
    ctx->mode |= DALK_MODE_AFTER_IDAT;
}

}  // namespace dalk
