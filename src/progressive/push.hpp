// Push-mode reader internals: the input buffers, the state machine and row
// delivery. The chunk dispatch and readers, CRC handling, unknown-chunk
// handling, unfiltering and the row pipeline are the sequential reader's.
#pragma once

#include "core/internal.hpp"

namespace dalk {

// States of push_state.
inline constexpr int32_t DALK_PUSH_SIGNATURE = 0;
inline constexpr int32_t DALK_PUSH_CHUNK = 1;
inline constexpr int32_t DALK_PUSH_IMAGE_DATA = 2;
inline constexpr int32_t DALK_PUSH_SKIP = 3;
inline constexpr int32_t DALK_PUSH_DONE = 6;

// ---- input (push_input.cpp) ----
void push_start_input(dalk_struct *ctx, uint8_t *buffer, uint32_t size);
// The read function of push mode: never fails, never waits; callers first
// make sure bytes_available covers what they take.
void push_take_input(dalk_struct *ctx, uint8_t *dst, size_t length);
// Keeps every unread byte for the next call and ends this one.
void push_save_input(dalk_struct *ctx);
// Reads the header of the next chunk unless one is held; false when fewer
// than 8 bytes are available (the input was saved).
bool push_chunk_header(dalk_struct *ctx);
// True when the held chunk's data and CRC are all available; otherwise the
// input is saved.
bool push_have_whole_chunk(dalk_struct *ctx);

// ---- state steps ----
void push_dispatch(dalk_struct *ctx, dalk_info *info);
void push_read_signature(dalk_struct *ctx, dalk_info *info);
void push_read_chunk(dalk_struct *ctx, dalk_info *info);
void push_skip_chunk(dalk_struct *ctx);
void push_read_image_data(dalk_struct *ctx);

// ---- image rows (push_rows.cpp) ----
void push_inflate_image_data(dalk_struct *ctx, uint8_t *bytes, uint32_t n);
// Unfilters, transforms and delivers the row at `data`: in the staging
// buffer, or in row_buffer when it was inflated there.
void push_process_row(dalk_struct *ctx, uint8_t *data);

}  // namespace dalk
