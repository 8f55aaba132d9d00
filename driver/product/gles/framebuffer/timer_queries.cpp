// Timer queries: each pass that the query spans writes its start and end times into the next free `PassTimes` of the
// query's chunks, and the end of the query stops the passes that are still open.

#include <ratio>

#include "gles/framebuffer/framebuffer.h"
#include "gles/framebuffer/query_objects.h"
#include "gpu/descriptors/job.h"

namespace quor {
namespace {

// The times that passes write are ticks of the GPU's timestamp counter.
using NanosecondsPerTick = std::ratio_divide<std::ratio<1, gpu::kTimestampHertz>, std::nano>;
constexpr uint64_t ticks_to_nanoseconds(uint64_t ticks) {
  return ticks * NanosecondsPerTick::num / NanosecondsPerTick::den;
}

// What a pass writes for a timer query. A pass without fragment jobs leaves their two zero.
struct PassTimes {
  uint64_t geometry_start, geometry_end, fragment_start, fragment_end;
};

// A zeroed chunk of pass times more.
Result add_timer_block(gles_query& query) {
  gles_query_block block;
  TRY(gles_query_take_block(query, block, kTimerChunkBytes));
  if (Result pushed = query.timer_blocks.push_back(block); failed(pushed)) {
    cmem_gpu_pool_free(block.slot);
    return pushed;
  }
  return Result::Ok;
}

// Back to one zeroed chunk, into whose first slot the next pass writes.
void gles_query_timer_reset(gles_query& query) {
  while (query.timer_blocks.size() > 1) {
    cmem_gpu_pool_free(query.timer_blocks.back().slot);
    query.timer_blocks.pop_back();
  }
  gles_query_block& first = query.timer_blocks[0];
  gles_query_zero_block(first);
  first.used = 0;
}

// Ticks are summed in 64 bits before they become nanoseconds, so that no fine bits are lost.
void gles_query_timer_result(gles_query& query, std::span<const uint8_t> memory) {
  if (query.kind == QueryKind::Timestamp) {
    query.result = ticks_to_nanoseconds(load_unaligned<PassTimes>(memory.data()).geometry_start);
    return;
  }
  for (size_t at = 0; at < memory.size(); at += sizeof(PassTimes)) {
    auto times = load_unaligned<PassTimes>(&memory[at]);
    query.result +=
        ticks_to_nanoseconds(times.geometry_end - times.geometry_start + times.fragment_end - times.fragment_start);
  }
}

Result gles_query_timer_begin(gles_context& ctx, gles_query& query) {
  gles_query_timer_reset(query);
  query.result_callback = gles_query_timer_result;
  query.timer_key = ++ctx.queries->last_timer_key;
  cframe_frame* frame = gles_draw_framebuffer(ctx).frame ? gles_draw_framebuffer(ctx).frame : gles_compute_frame(ctx);
  return frame ? gles_timer_query_attach_to_frame(ctx, query, *frame) : Result::OutOfMemory;
}

Result gles_query_timer_end(gles_context& ctx, gles_query& query) {
  gles_fb_state& state = *ctx.framebuffers;
  for (cframe_frame* frame : {state.draw->frame, state.default_draw.frame, state.compute_frame.get()}) {
    unsigned unused;
    if (frame) TRY(cframe_frame_query_write(*frame, nullptr, 0, query.timer_key, false, unused));
  }
  return Result::Ok;
}

}  // namespace

const QueryBackend kTimerBackend = {gles_query_timer_begin, gles_query_timer_end, nullptr};

// The first chunk of pass times; a query that spans more passes than it holds takes more as it goes.
gles_query* gles_timer_query_create(gles_context& ctx, QueryKind kind, GLuint name) {
  gles_query* query = gles_query_make(ctx, kind, name);
  if (query && failed(add_timer_block(*query))) gles_query_release(*std::exchange(query, nullptr));
  return query;
}

void gles_timer_query_destroy(gles_query& query) {
  for (gles_query_block& block : query.timer_blocks) cmem_gpu_pool_free(block.slot);
  gles_query_free(query);
}

Result gles_query_timer_attach(gles_context&, gles_query& query, cframe_frame& frame) {
  if (query.timer_blocks.back().used == kTimerChunkBytes) TRY(add_timer_block(query));
  gles_query_block& chunk = query.timer_blocks.back();
  const cframe_resource memory{nullptr, &query.deps, JobSlot::Both};
  unsigned slots_taken;
  TRY(cframe_frame_query_write(frame, &memory, chunk.slot.address + chunk.used, query.timer_key, true, slots_taken));
  if (slots_taken) chunk.used += sizeof(PassTimes);
  return Result::Ok;
}

}  // namespace quor
