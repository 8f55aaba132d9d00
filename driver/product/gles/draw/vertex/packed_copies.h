// A large indexed draw that is repeated from static buffers gets a copy of just the vertices that it uses: interleaved,
// in the order of their first use, and no more precise than the shader. A worker thread makes the copy meanwhile.
#pragma once

#include <atomic>
#include <memory>

#include "cpom/draw_params.h"

namespace quor {

struct gles_context;
struct gles_draw_record;
struct gles_linked_program;

// What a context's copies cost. They share it, since their jobs may outlive the context.
struct gles_vertex_pack_owner {
  std::atomic<uint64_t> total = 0;    // Bytes of GPU memory.
  std::atomic<uint64_t> pending = 0;  // Indices that jobs have still to go through.
  uint64_t frame_identity = 0;
  uint32_t jobs_in_frame = 0;
};

// For a direct draw whose indices have been prepared. True when a copy serves it: then the primary draw state has the
// copy's attributes, and `params` its vertices.
bool gles_vertex_pack_prepare(gles_context& ctx, gles_draw_record& draw, const gles_linked_program& program,
                              gles_draw_params& params);

}  // namespace quor
