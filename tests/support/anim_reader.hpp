// Reading animations through the classic interface for tests: the frames
// of a stream read in pull or push mode, each as 8-bit RGBA, composed onto
// a canvas by a small straight-alpha compositor of the test's own (it
// follows the rules of the format, independently of the library's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dalk.h"

namespace dalk_test {

struct FrameHead {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint16_t delay_num = 0, delay_den = 0;
    uint8_t dispose = 0, blend = 0;
};

struct AnimRead {
    bool animated = false;  // dalk_get_acTL said so
    uint32_t num_frames = 0, num_plays = 0;
    uint32_t width = 0, height = 0;
    std::vector<FrameHead> frames;               // each frame read whole
    std::vector<std::vector<uint8_t>> pixels;    // each frame's RGBA8 rows
    std::vector<std::vector<uint8_t>> canvases;  // the canvas shown after each frame
    std::vector<uint8_t> still;                  // pull: the IDAT image (RGBA8) when read
    bool failed = false;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<uint32_t> frame_info_calls, frame_end_calls;  // push
    uint32_t rows_outside_frames = 0;                         // push
    bool ended = false;                                       // push: end callback ran

    // RGBA8 of the last canvas at (x, y).
    std::vector<uint8_t> sample(uint32_t x, uint32_t y) const;
};

struct AnimOptions {
    // Pull: the IDAT image is read first as a still, then the frames.
    bool still_first = false;
    // Read as a caller who knows nothing of animations: the IDAT image and
    // dalk_read_end in pull mode, no frame callbacks in push mode.
    bool still_only = false;
    // Rows as stored (de-interlaced only) instead of RGBA8; nothing composed.
    bool raw = false;
    uint32_t chunk_malloc_max = 0;       // dalk_set_chunk_malloc_max when non-zero
    dalk_malloc_fn malloc_fn = nullptr;  // with mem_ptr: the allocator
    dalk_free_fn free_fn = nullptr;
    void *mem_ptr = nullptr;
};

// Pull mode: dalk_read_info, then every frame through dalk_read_frame_head
// and dalk_read_image, then dalk_read_end.
AnimRead read_anim_pull(const std::vector<uint8_t> &png, const AnimOptions &options = {});
// Push mode, the stream fed in pieces of the given sizes (cycled; empty:
// whole).
AnimRead read_anim_push(const std::vector<uint8_t> &png, const std::vector<size_t> &pieces,
                        const AnimOptions &options = {});

// The canvases shown after each frame, composed from frames and pixels:
// canvas starts transparent black; blend source replaces the region, over
// composites in straight alpha; dispose none keeps, background clears the
// region, previous restores (on the first frame it acts as background).
std::vector<std::vector<uint8_t>> compose_frames(uint32_t width, uint32_t height,
                                                 const std::vector<FrameHead> &frames,
                                                 const std::vector<std::vector<uint8_t>> &pixels);

}  // namespace dalk_test
