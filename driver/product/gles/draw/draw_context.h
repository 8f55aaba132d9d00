// What a context keeps for its draws and dispatches.
#pragma once

#include "cframe/frame.h"
#include "cpom/draw_state.h"
#include "gles/context/context.h"
#include "gles/context/draw_record.h"
#include "gles/draw/vertex/index_ranges.h"
#include "gles/draw/vertex/packed_copies.h"

namespace quor {

struct gles_buffer_record;

struct gles_draw_context {
  gles_draw_record record;
  std::array<gles_vertex_range, kMaxIndexRanges> index_ranges;
  // Of a draw whose vertices are shaded in runs: the vertices that its indices name, then the place of each run's
  // first vertex; and the runs.
  std::vector<uint32_t> named_vertices;
  std::vector<gles_vertex_run> vertex_runs;
  std::shared_ptr<gles_vertex_pack_owner> pack_owner;  // Made with the first packed copy.
  gles_draw_state secondary_state;                     // For the driver's own programs.
};

// The primary draw state takes its memory from the frame that the draw goes to. Every draw calls it, so it is inline.
inline void gles_draw_set_frame(gles_context& ctx, gles_draw_record& draw) {
  gles_draw_state_set_frame_context(*ctx.draw_state, &cframe_frame_get_pool_context(*draw.frame));
}

// Checks that the buffer holds a command of `size` bytes at `offset`, and adds it to the draw. Gives the command's
// address, or 0 after raising an error.
gpu::Address gles_validate_indirect_offset(gles_context& ctx, gles_draw_record& draw, gles_buffer_record* buffer,
                                           GLintptr offset, uint32_t size);

}  // namespace quor
