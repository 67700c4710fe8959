// Row geometry on read: sizing and allocating the row buffers once per
// image, and stepping through the rows and Adam7 passes.
#include "core/adam7.hpp"
#include "read/read.hpp"
#include "transform/transform.hpp"

namespace dalk {

namespace {

constexpr uint32_t row_head = 32;   // bytes before row_buffer in row_allocation
constexpr uint32_t row_slack = 64;  // row_head plus as many after the row
// Inflating ahead by this much beyond a row lets zlib work in large calls.
constexpr uint64_t ahead_slack = 64 * 1024;

void set_pass_width(dalk_struct *ctx) {
    ctx->geom.pass_width = adam7::columns(ctx->geom.width, ctx->geom.pass);
    // Never wider than the full row, whose size was checked to fit.
    ctx->geom.pass_rowbytes = rowbytes_for(ctx->geom.pass_width, ctx->geom.pixel_depth) + 1;
}

[[noreturn]] void row_too_large(dalk_struct *ctx) {
    dalk_error(ctx, "Row has too many bytes to allocate in memory.");
}

}  // namespace

void prepare_rows(dalk_struct *ctx) {
    ctx->zs.zstream.avail_in = 0;
    ctx->zs.zstream.next_in = nullptr;

    // Pass geometry.
    if (ctx->geom.interlaced) {
        ctx->geom.pass = 0;
        if (ctx->transformations & DALK_XF_DEINTERLACE)
            ctx->geom.num_rows = ctx->geom.height;  // every pass walks all image rows
        else
            ctx->geom.num_rows = adam7::rows(ctx->geom.height, 0);
    } else {
        ctx->geom.num_rows = ctx->geom.height;
    }

    // Every size below is checked in 64 bits before anything is allocated:
    // with raised size limits a row (the file's, or the widest the
    // transformations make) may not fit the 32-bit sizes the rows use.
    const uint64_t file_row = rowbytes_for_64(ctx->geom.width, ctx->geom.pixel_depth);
    if (file_row + 1 > UINT32_MAX) row_too_large(ctx);
    ctx->geom.rowbytes = uint32_t(file_row);  // the header's 32-bit value may have wrapped
    if (ctx->geom.interlaced) {
        set_pass_width(ctx);
    } else {
        ctx->geom.pass_width = ctx->geom.width;
        ctx->geom.pass_rowbytes = ctx->geom.rowbytes + 1;
    }

    // Room for the widest transformed row, at a width raised to a multiple of
    // 8 so that expand_interlaced_row may write whole pass cells.
    const uint64_t depth = max_transformed_pixel_depth(ctx);
    const uint64_t width8 = (uint64_t{ctx->geom.width} + 7) & ~uint64_t{7};
    const uint64_t row = (width8 * depth + 7) / 8 + (depth + 7) / 8 + 1;
    // A palette image whose PLTE was taken by the unknown-chunk path has no
    // palette: give it a zero-filled stand-in inside the row allocation, so
    // that the transformations read every index as black (as they read
    // indices beyond a short palette) instead of through a null pointer.
    const bool stand_in_palette =
        ctx->geom.color_type == DALK_COLOR_TYPE_PALETTE && ctx->xf.palette == nullptr;
    const uint64_t palette_bytes = stand_in_palette ? 256 * sizeof(dalk_palette_entry) : 0;
    const uint64_t total = row + row_slack + palette_bytes;
    if (total > UINT32_MAX) row_too_large(ctx);

    ctx->rows.row_allocation = static_cast<uint8_t *>(dalk_malloc(ctx, uint32_t(total)));
    if (ctx->rows.row_allocation == nullptr) dalk_error(ctx, "Out of Memory!");
    std::memset(ctx->rows.row_allocation, 0, size_t(total));
    ctx->rows.row_buffer = ctx->rows.row_allocation + row_head;
    if (stand_in_palette)
        ctx->xf.palette =
            reinterpret_cast<dalk_palette_entry *>(ctx->rows.row_allocation + row + row_slack);

    ctx->rows.previous_row = static_cast<uint8_t *>(dalk_malloc(ctx, ctx->geom.rowbytes + 1));
    if (ctx->rows.previous_row == nullptr) dalk_error(ctx, "Out of Memory!");
    std::memset(ctx->rows.previous_row, 0, size_t{ctx->geom.rowbytes} + 1);

    // The staging buffer for inflating ahead: a row and 64 KiB more, never
    // more than the whole image data.
    const uint64_t image_data = adam7::filtered_bytes(ctx->geom.width, ctx->geom.height,
                                                      ctx->geom.pixel_depth, ctx->geom.interlaced);
    uint64_t ahead = file_row + 1 + ahead_slack;
    if (ahead > UINT32_MAX) ahead = file_row + 1;
    if (ahead > image_data) ahead = image_data;
    ctx->ahead.image_data_left = image_data;
    start_image_stream(ctx);
    ctx->ahead.ahead_pos = ctx->ahead.ahead_fill = 0;
    ctx->ahead.ahead_prev = 0;
    ctx->ahead.ahead_error = 0;
    ctx->ahead.ahead_size = uint32_t(ahead);
    if (ahead != 0) {
        ctx->ahead.inflate_ahead = static_cast<uint8_t *>(dalk_malloc(ctx, uint32_t(ahead)));
        if (ctx->ahead.inflate_ahead == nullptr) dalk_error(ctx, "Out of Memory!");
    }

    // The tables come after the rows (so the stand-in palette exists when
    // they are built); they do not change the row sizes above.
    prepare_read_transforms(ctx);

    ctx->flags |= DALK_FLAG_ROWS_READY;
}

bool advance_row(dalk_struct *ctx) {
    ctx->geom.row_number++;
    if (ctx->geom.row_number < ctx->geom.num_rows) return false;
    if (!ctx->geom.interlaced) return true;

    ctx->geom.row_number = 0;
    // The whole row: the next pass may be wider than this one.
    std::memset(ctx->rows.previous_row, 0, size_t{ctx->geom.rowbytes} + 1);
    ctx->ahead.ahead_prev = 0;  // a pass starts against a row of zeros
    for (;;) {
        ctx->geom.pass++;
        if (ctx->geom.pass >= adam7::passes) return true;
        set_pass_width(ctx);
        // A pass without columns carries no data. The push reader passes
        // over it even when it de-interlaces (its row callback only ever
        // saw passes with pixels); the pull reader's caller reads the rows
        // of every pass, so the pull reader walks it.
        if (ctx->geom.pass_width == 0 && ctx->feed.push) continue;
        if (ctx->transformations & DALK_XF_DEINTERLACE) return false;
        ctx->geom.num_rows = adam7::rows(ctx->geom.height, ctx->geom.pass);
        if (ctx->geom.pass_width != 0 && ctx->geom.num_rows != 0) return false;
    }
}

void finish_row(dalk_struct *ctx) {
    if (advance_row(ctx)) drain_image_data(ctx);
}

}  // namespace dalk
