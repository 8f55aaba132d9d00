// What the GPU's draw pipeline cannot do by itself is done by compute jobs that go between the draw's own jobs and
// rewrite them. The CPU waits for none of it. See docs/draw-emulation.md.
#pragma once

#include "gles/draw/draw_context.h"
#include "gles/draw/topology.h"

namespace quor {

// A draw that is ready for its jobs to be built.
struct gles_emu_draw {
  gles_draw_record& record;
  gles_draw_params& params;
  gles_topology input;   // Of the draw call.
  gles_topology output;  // Of the last stage in front of the rasteriser.
  gles_draw_block* block;
  gpu::Address command;  // Of an indirect draw.
};

// Builds the draw's own jobs and those around them. False after raising an error.
bool gles_emu_build_draw(gles_context& ctx, const gles_emu_draw& draw);

// The same for a dispatch whose workgroup counts are at `command`.
bool gles_emu_build_dispatch(gles_context& ctx, gles_draw_record& record, gles_draw_block* block, gpu::Address command);

}  // namespace quor
