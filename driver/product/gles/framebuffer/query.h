// Query objects. Each holds GPU memory from its context's pools, which the passes it spans write. Every such pass, and
// the end of the query before it in its category, is a part that the query waits for through a completion callback;
// when the last part has come, the result is computed and made available, and the query's end event is signalled. A
// query that goes while passes still write its memory lives on until they have completed.
#pragma once

#include "cframe/frame.h"
#include "gles/context/context.h"

namespace quor {

enum class QueryKind : uint8_t {
  AnySamples,
  AnySamplesConservative,
  PrimitivesWritten,
  PrimitivesGenerated,
  TimeElapsed,
  Timestamp
};

// The 32-bit counters that the GPU adds to: of the active primitives-generated query, for the emulation's passes and
// the vertex jobs that count, and of the active primitives-written query, for the capture pass. 0 when there is none.
uint64_t gles_pg_query_counter_address(const gles_context& ctx);
uint64_t gles_xfb_query_counter_address(const gles_context& ctx);
// The bytes of the memory that holds the active primitives-generated query's counter, to which a pass that binds it is
// held. 0 when there is none.
uint64_t gles_pg_query_counter_size(const gles_context& ctx);
// Counts the primitives of a draw that the CPU knows to have been captured whole: `count` vertices of `instances`
// instances in a list `mode`; other modes are captured by the GPU, which counts them. A primitives-written query must
// be active.
void gles_xfb_query_account(gles_context& ctx, gpu::DrawMode mode, uint32_t count, uint32_t instances);

// The draw status of an active query of any kind. It says which queries are active, which costs a draw less than
// looking at every kind.
constexpr Flags<DrawStatus> kActiveQueryStatus = DrawStatus::OcclusionQuery | DrawStatus::PrimitivesWrittenQuery |
                                                 DrawStatus::PrimitivesGeneratedQuery | DrawStatus::TimerQuery;

// Before a draw's jobs go into a frame while a query is active: the frame's pass writes the memory of every active
// query, and counts towards the elapsed time of an active timer query. Attaching to a pass again changes nothing.
Result gles_query_frame_attach(gles_context& ctx, cframe_frame& frame);
// The same for the timer query alone, where one is active: before any work, clears too, is recorded into a frame.
Result gles_timer_query_frame_attach(gles_context& ctx, cframe_frame& frame);

}  // namespace quor
