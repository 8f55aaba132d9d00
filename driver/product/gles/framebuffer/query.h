// Query objects. Each owns GPU memory that the draws it spans write as a tracked resource, so its result is ready when
// that memory has no writers left.
#pragma once

#include "cframe/frame.h"
#include "gles/context/context.h"

namespace quor {

struct gles_draw_record;

enum class QueryKind : uint8_t {
  AnySamples,
  AnySamplesConservative,
  PrimitivesWritten,
  PrimitivesGenerated,
  TimeElapsed,
  Timestamp
};

// The 32-bit counter of the active primitives-written or primitives-generated query; 0 when there is none.
uint64_t gles_query_counter_address(const gles_context& ctx, QueryKind kind);
// Counts the primitives of a draw that the CPU knows to have been captured whole: `count` vertices of `instances`
// instances in a list `mode`; other modes are captured by the GPU, which counts them. A primitives-written query must
// be active.
void gles_xfb_query_account(gles_context& ctx, gpu::DrawMode mode, uint32_t count, uint32_t instances);

// The draw writes the memory of the active counting queries.
void gles_query_add_resources(gles_context& ctx, gles_draw_record& draw);
// Before work is recorded into a frame while DrawStatus::TimerQuery is set: its pass counts towards the elapsed time.
Result gles_timer_query_frame_attach(gles_context& ctx, cframe_frame& frame);

}  // namespace quor
