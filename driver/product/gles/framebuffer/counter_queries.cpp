// Counting queries: the draws of every pass that the query spans write its memory, a 32-bit counter, or for occlusion
// one 64-bit counter a core.

#include "cpom/draw_state.h"
#include "gles/context/state/state.h"
#include "gles/framebuffer/query_objects.h"
#include "gpu/descriptors/job.h"

namespace quor {
namespace {

gles_query* counter_query_create(gles_context& ctx, QueryKind kind, GLuint name, size_t bytes) {
  gles_query* query = gles_query_make(ctx, kind, name);
  if (query && failed(gles_query_take_block(*query, query->counter, bytes)))
    gles_query_release(*std::exchange(query, nullptr));
  return query;
}

// Any sample passed when a core counted one.
void gles_query_occlusion_result(gles_query& query, std::span<const uint8_t> memory) {
  for (size_t at = 0; at < memory.size(); at += gpu::kOcclusionBlockSize)
    query.result |= load_unaligned<uint64_t>(&memory[at]) != 0;
}

// The CPU adds what it captured itself (`gles_query_xfb_written_add`), so the GPU's count adds to it.
void gles_query_xfb_written_result(gles_query& query, std::span<const uint8_t> memory) {
  query.result += load_unaligned<uint32_t>(memory.data());
}

void gles_query_generated_result(gles_query& query, std::span<const uint8_t> memory) {
  query.result = load_unaligned<uint32_t>(memory.data());
}

// The counter starts from zero, and the callback reads it once the passes that write it have completed.
void begin_counter(gles_query& query, QueryResultCallback result) {
  gles_query_zero_block(query.counter);
  query.result_callback = result;
}

Result gles_query_occlusion_begin(gles_context& ctx, gles_query& query) {
  begin_counter(query, gles_query_occlusion_result);
  ctx.status.set(DrawStatus::OcclusionQuery);
  gles_draw_state_set_occlusion_address(*ctx.draw_state, query.counter.slot.address);
  gles_pack_raster_state(ctx);
  return Result::Ok;
}

// The primitive counters are written by the jobs of the draws themselves (the capture and the emulation's count), so
// their begins only clear the counter.
Result gles_query_xfb_written_begin(gles_context&, gles_query& query) {
  begin_counter(query, gles_query_xfb_written_result);
  return Result::Ok;
}

Result gles_query_generated_begin(gles_context&, gles_query& query) {
  begin_counter(query, gles_query_generated_result);
  return Result::Ok;
}

Result gles_query_occlusion_end(gles_context& ctx, gles_query&) {
  ctx.status.clear(DrawStatus::OcclusionQuery);
  gles_draw_state_set_occlusion_address(*ctx.draw_state, 0);
  gles_pack_raster_state(ctx);
  return Result::Ok;
}

Result gles_query_occlusion_attach(gles_context&, gles_query& query, cframe_frame& frame) {
  return cframe_frame_track_resource(frame, {nullptr, &query.deps, JobSlot::Fragment}, true);
}

Result gles_query_counter_attach(gles_context&, gles_query& query, cframe_frame& frame) {
  return cframe_frame_track_resource(frame, {nullptr, &query.deps, JobSlot::Geometry}, true);
}

}  // namespace

const QueryBackend kOcclusionBackend = {gles_query_occlusion_begin, gles_query_occlusion_end,
                                        gles_query_occlusion_attach};
const QueryBackend kPrimitivesWrittenBackend = {gles_query_xfb_written_begin, nullptr, gles_query_counter_attach};
const QueryBackend kPrimitivesGeneratedBackend = {gles_query_generated_begin, nullptr, gles_query_counter_attach};

// One 64-bit counter a shader core.
gles_query* gles_occlusion_query_create(gles_context& ctx, QueryKind kind, GLuint name) {
  return counter_query_create(ctx, kind, name, ctx.queries->memory->counter_block_bytes);
}

gles_query* gles_xfb_query_create(gles_context& ctx, GLuint name) {
  return counter_query_create(ctx, QueryKind::PrimitivesWritten, name, kCounterBytes);
}

gles_query* gles_primitives_query_create(gles_context& ctx, GLuint name) {
  return counter_query_create(ctx, QueryKind::PrimitivesGenerated, name, kCounterBytes);
}

void gles_counter_query_destroy(gles_query& query) {
  cmem_gpu_pool_free(query.counter.slot);
  gles_query_free(query);
}

// The primitives that the CPU knows to have been captured whole: other modes are captured by the GPU, which counts
// them.
void gles_query_xfb_written_add(gles_query& query, gpu::DrawMode mode, uint32_t count, uint32_t instances) {
  uint32_t vertices = 0;
  switch (mode) {
    case gpu::DrawMode::Points: vertices = 1; break;
    case gpu::DrawMode::Lines: vertices = 2; break;
    case gpu::DrawMode::Triangles: vertices = 3; break;
    default: return;
  }
  // In 32 bits, as the GPU counts.
  const uint32_t primitives = instances * (count / vertices);
  query.result += primitives;
}

}  // namespace quor
