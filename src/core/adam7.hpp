// Adam7 geometry: which columns and rows of the image each of the seven
// passes carries. The reader, the push reader, the writer and the exported
// tables all take it from here.
#pragma once

#include <cstdint>

namespace dalk::adam7 {

inline constexpr int passes = 7;

// First column, column step, first row, row step of each pass.
struct pass_grid {
    uint32_t x0, dx, y0, dy;
};

inline constexpr pass_grid grid[passes] = {
    {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
    {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2},
};

// Of every 8 columns (first column in the high bit): those the pass
// carries, and those a display row shows it in (each pixel widened over
// the cell it stands for until later passes fill the cell in).
inline constexpr uint8_t column_mask[passes] = {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF};
inline constexpr uint8_t display_mask[passes] = {0xFF, 0x0F, 0xFF, 0x33, 0xFF, 0x55, 0xFF};

// Columns of an image `width` wide that the pass carries (0 for a narrow
// image). No sum here can wrap: the step is at most 8.
constexpr uint32_t columns(uint32_t width, int pass) {
    const pass_grid &g = grid[pass];
    return width > g.x0 ? (width - g.x0 + g.dx - 1) / g.dx : 0;
}

// Rows of an image `height` high that the pass carries.
constexpr uint32_t rows(uint32_t height, int pass) {
    const pass_grid &g = grid[pass];
    return height > g.y0 ? (height - g.y0 + g.dy - 1) / g.dy : 0;
}

// Whether image row y holds pixels of the pass (of an image that has
// columns in the pass at all).
constexpr bool row_in_pass(uint32_t y, int pass) {
    const pass_grid &g = grid[pass];
    return (y & (g.dy - 1)) == g.y0;
}

// Whether image row y lies at or below the pass's own row within its pass
// cell: a display row shows the pass there (the pass's latest row, widened
// over the cell until later passes fill it in).
constexpr bool row_shown(uint32_t y, int pass) {
    const pass_grid &g = grid[pass];
    return (y & (g.dy - 1)) >= g.y0;
}

// Bytes the image data inflates to: every row of every pass that has
// pixels, each with its filter byte (the plain image when not interlaced).
constexpr uint64_t filtered_bytes(uint32_t width, uint32_t height, uint32_t pixel_depth,
                                  bool interlaced) {
    const auto row = [pixel_depth](uint32_t w) {
        return ((uint64_t{w} * pixel_depth + 7) >> 3) + 1;
    };
    if (!interlaced) return row(width) * height;
    uint64_t total = 0;
    for (int p = 0; p < passes; p++) {
        const uint32_t w = columns(width, p), h = rows(height, p);
        if (w != 0 && h != 0) total += row(w) * h;
    }
    return total;
}

static_assert(columns(1, 1) == 0 && columns(5, 1) == 1 && columns(8, 6) == 8);
static_assert(rows(4, 2) == 0 && rows(5, 2) == 1 && rows(3, 6) == 1);

}  // namespace dalk::adam7
