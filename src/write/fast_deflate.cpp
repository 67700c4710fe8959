// The fast compression engine: image data deflated by ISA-L's streaming
// isal_deflate (zlib format) instead of zlib, and the engine's settings.
#include "write/write.hpp"

#ifdef DALK_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

#ifdef DALK_HAVE_ISAL

// ISA-L's levels 0-3 for zlib's 0-9: ISA-L level 1 is the fast engine's
// default (zlib's default and middle levels), the higher levels serve
// callers who asked for more compression, level 0 those who asked for less.
uint32_t isal_level(int zlib_level) {
    if (zlib_level < 0) return 1;
    if (zlib_level <= 2) return 0;
    if (zlib_level <= 6) return 1;
    if (zlib_level <= 8) return 2;
    return 3;
}

uint32_t level_buffer_size(uint32_t level) {
    switch (level) {
        case 0:
            return ISAL_DEF_LVL0_DEFAULT;
        case 1:
            return ISAL_DEF_LVL1_DEFAULT;
        case 2:
            return ISAL_DEF_LVL2_DEFAULT;
        default:
            return ISAL_DEF_LVL3_DEFAULT;
    }
}

// The stream and its level buffer, in one block sized for the largest
// level so that it serves every image of the context.
constexpr uint32_t fast_block_size =
    (sizeof(isal_zstream) + 63) / 64 * 64 + uint32_t{ISAL_DEF_LVL3_DEFAULT};

isal_zstream *fast_stream(dalk_struct *ctx) {
    return static_cast<isal_zstream *>(ctx->engines.fast_stream);
}

// Resets the stream for a new image with the context's settings.
void restart(dalk_struct *ctx) {
    isal_zstream *zs = fast_stream(ctx);
    isal_deflate_init(zs);
    zs->level = isal_level(ctx->deflate.compression_level);
    zs->level_buf = reinterpret_cast<uint8_t *>(ctx->engines.fast_stream) +
                    (sizeof(isal_zstream) + 63) / 64 * 64;
    zs->level_buf_size = level_buffer_size(zs->level);
    zs->gzip_flag = IGZIP_ZLIB;
    // 0 is ISA-L's 32K window; a smaller one was asked for explicitly.
    zs->hist_bits = (ctx->flags & DALK_FLAG_CUSTOM_WINDOW) && ctx->deflate.window_bits >= 9 &&
                            ctx->deflate.window_bits < 15
                        ? static_cast<uint16_t>(ctx->deflate.window_bits)
                        : 0;
    zs->flush = NO_FLUSH;
}

[[noreturn]] void fast_failure(dalk_struct *ctx) {
    dalk_error(ctx, "ISA-L deflate error");
}

// Runs the stream until its input is taken, sending each full compression
// buffer as an IDAT; with `until_done`, also until the output room is not
// used up (a flush or the end complete). The place in the compression buffer
// stays in the zlib stream's next_out/avail_out for both engines, so that a
// new buffer size set between rows keeps the pending bytes either way.
void run(dalk_struct *ctx, bool until_done) {
    isal_zstream *zs = fast_stream(ctx);
    z_stream *out = &ctx->zs.zstream;
    for (;;) {
        zs->next_out = out->next_out;
        zs->avail_out = out->avail_out;
        const int ret = isal_deflate(zs);
        ctx->kernels.settle_vectors();
        out->next_out = zs->next_out;
        out->avail_out = zs->avail_out;
        if (ret != COMP_OK) fast_failure(ctx);
        if (out->avail_out == 0) {
            dalk::write_IDAT(ctx, ctx->zs.compression_buffer, ctx->zs.compression_buffer_size);
            out->next_out = ctx->zs.compression_buffer;
            out->avail_out = ctx->zs.compression_buffer_size;
            continue;
        }
        if (zs->avail_in == 0 &&
            (!until_done || !zs->end_of_stream || zs->internal_state.state == ZSTATE_END))
            return;
    }
}

// Sends what the compression buffer holds.
void drain(dalk_struct *ctx) {
    z_stream *out = &ctx->zs.zstream;
    const uint32_t used = ctx->zs.compression_buffer_size - out->avail_out;
    if (used != 0) dalk::write_IDAT(ctx, ctx->zs.compression_buffer, used);
    out->next_out = ctx->zs.compression_buffer;
    out->avail_out = ctx->zs.compression_buffer_size;
}

#endif  // DALK_HAVE_ISAL

}  // namespace

void dalk_set_compression_engine(dalk_struct *ctx, int engine) {
    if (ctx == nullptr) return;
    if (engine != DALK_ENGINE_ZLIB && engine != DALK_ENGINE_FAST) {
        dalk_warning(ctx, "Unknown compression engine");
        return;
    }
    // The engine is chosen with the stream, when IHDR is written.
    if (ctx->mode & DALK_MODE_HAVE_IHDR) {
        dalk_warning(ctx, "Compression engine must be set before dalk_write_info");
        return;
    }
#ifndef DALK_HAVE_ISAL
    if (engine == DALK_ENGINE_FAST)
        dalk_warning(ctx, "Fast compression engine not built in; using zlib at level 1");
#endif
    ctx->engines.compression = static_cast<uint8_t>(engine);
}

namespace dalk {

// Without filters chosen by the caller, the fast engine chooses among all
// five for images of whole bytes, sampling rows as next_row_filters does
// (without ISA-L, zlib's stand-in chooses for every row). Palette and
// sub-byte images keep None, as with zlib.
uint8_t fast_filters(int color_type, int bit_depth) {
    if (color_type == DALK_COLOR_TYPE_PALETTE || bit_depth < 8) return DALK_FILTER_NONE;
    return DALK_FILTER_ALL;
}

void begin_fast_deflate(dalk_struct *ctx) {
    ctx->engines.fast_active = 0;
    ctx->engines.sampled_row = 1;
    ctx->engines.set_filters = ctx->filter.enabled_filters;
    ctx->engines.rows_seen = 0;
    std::memset(ctx->engines.filter_wins, 0, sizeof ctx->engines.filter_wins);
    if (ctx->engines.compression != DALK_ENGINE_FAST) return;
#ifdef DALK_HAVE_ISAL
    if (ctx->engines.fast_stream == nullptr)
        ctx->engines.fast_stream = dalk_malloc(ctx, fast_block_size);
    // A caller who asked for null results still cannot compress into nothing.
    if (ctx->engines.fast_stream == nullptr) dalk_error(ctx, "Out of Memory!");
    restart(ctx);
    ctx->engines.fast_active = 1;
#endif
}

#ifdef DALK_HAVE_ISAL

namespace {

// The filter choice for the row after `type`'s (see engine_state). Choosing
// per row among all five filters by their sums of magnitudes makes files
// smaller than any one filter for every image, but costs more than ISA-L's
// deflate on screenshots; choosing so for every other row, the rest taking
// the filter chosen most often, measures 1.12x the default engine's size
// (median over photos and screenshots) in 0.10x its time.
void next_row_filters(dalk_struct *ctx, uint8_t type) {
    constexpr uint32_t sample_every = 2, first_rows = 8;
    engine_state &en = ctx->engines;
    if (ctx->filter.enabled_filters != en.set_filters) {
        en.filter_sampling = 0;  // the caller has chosen since
        return;
    }
    if (en.sampled_row && type < 5) en.filter_wins[type]++;
    en.rows_seen++;
    en.sampled_row = en.rows_seen < first_rows || en.rows_seen % sample_every == 0;
    uint32_t best = 0;
    for (uint32_t t = 1; t < 5; t++)
        if (en.filter_wins[t] > en.filter_wins[best]) best = t;
    en.set_filters =
        en.sampled_row ? DALK_FILTER_ALL : static_cast<uint8_t>(DALK_FILTER_NONE << best);
    ctx->filter.enabled_filters = en.set_filters;
}

}  // namespace

void fast_deflate(dalk_struct *ctx, const uint8_t *data, uint32_t length) {
    if (ctx->engines.filter_sampling) next_row_filters(ctx, data[0]);
    isal_zstream *zs = fast_stream(ctx);
    zs->next_in = const_cast<uint8_t *>(data);
    zs->avail_in = length;
    run(ctx, false);
}

void fast_flush(dalk_struct *ctx) {
    isal_zstream *zs = fast_stream(ctx);
    zs->next_in = nullptr;
    zs->avail_in = 0;
    zs->flush = SYNC_FLUSH;
    run(ctx, true);
    zs->flush = NO_FLUSH;
    drain(ctx);
}

void fast_finish(dalk_struct *ctx) {
    isal_zstream *zs = fast_stream(ctx);
    zs->next_in = nullptr;
    zs->avail_in = 0;
    zs->end_of_stream = 1;
    run(ctx, true);
    drain(ctx);
    // Ready for the next image of the context, which gets the engine's
    // own filter choice again.
    restart(ctx);
    if (ctx->engines.filter_sampling) ctx->filter.enabled_filters = 0;
}

#else

void fast_deflate(dalk_struct *, const uint8_t *, uint32_t) {}
void fast_flush(dalk_struct *) {}
void fast_finish(dalk_struct *) {}

#endif

}  // namespace dalk
