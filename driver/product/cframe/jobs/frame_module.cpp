/*
 * Builds and tears down the state that a context's frames share, and counts who still uses it. The
 * set-up creates the heaps and pools and uploads one table of sample positions for each
 * orientation and pattern; when a step fails, the ordinary term cleans up. The term waits for the
 * users' releases first, since job contexts and batches lie on the module's heap, and only then
 * empties the caches and deletes the module. Two semaphores bound the batches in flight.
 */
#include "cframe/jobs/frame_module.h"

#include <span>

#include "cframe/tracker.h"

namespace quor {
namespace {

using gpu::SamplePosition;
using gpu::SamplePositionTable;

constexpr unsigned kHeapRegionSizeLog2 = 10;
constexpr unsigned kScratchRegionSizeLog2 = 15;
constexpr unsigned kSamplePositionChunkSizeLog2 = 12;
constexpr unsigned kSamplePositionAlignmentLog2 = 6;

// Entries 4 to 7 mirror y first and then make the same turns as entries 0 to 3. A sample at (1/4,
// 1/8) of the pixel goes to (1/8, 3/4) with orientation 1 and to (7/8, 3/4) with orientation 5.
SamplePosition oriented(SamplePosition position, unsigned orientation) {
  uint16_t x = position.x, y = position.y;
  uint16_t far_x = SamplePositionTable::kPixelSize - x, far_y = SamplePositionTable::kPixelSize - y;
  const SamplePosition choices[kOrientationCount] = {{x, y},     {y, far_x},     {far_x, far_y}, {far_y, x},
                                                     {x, far_y}, {far_y, far_x}, {far_x, y},     {y, x}};
  return choices[orientation];
}

Result upload_sample_positions(cctx_context& context) {
  cframe_module& module = *context.cframe;
  cmem_linear2& memory = module.sample_position_memory;
  TRY(cmem_linear2_init(memory, context, kSamplePositionChunkSizeLog2,
                        {MemChannel::CframeSamplePosition, MemFlag::ReadWrite}));
  // The two marks enclose all the tables, so a single sync after the loops covers them.
  cmem_mark* first = cmem_linear2_mark(memory);
  if (!first) return Result::OutOfMemory;
  for (unsigned orientation = 0; orientation < kOrientationCount; ++orientation) {
    for (unsigned pattern = 0; pattern < gpu::kSamplePatternCount; ++pattern) {
      void* table = cmem_linear2_alloc(memory, sizeof(SamplePositionTable), kSamplePositionAlignmentLog2);
      if (!table) return Result::OutOfMemory;
      store_unaligned(table, cframe_sample_positions(static_cast<gpu::SamplePattern>(pattern), orientation));
      module.sample_positions[orientation][pattern] = gpu_address_of(table);
    }
  }
  cmem_mark* last = cmem_linear2_mark(memory);
  if (!last) return Result::OutOfMemory;
  cmem_linear2_sync_to_gpu(*first, *last);
  return Result::Ok;
}

Result set_up(cctx_context& context) {
  cframe_module& module = *context.cframe;
  TRY(cmem_heap_init(module.heap, context, kHeapRegionSizeLog2, kFrameHostMemory));
  TRY(cmem_pool_init(module.handles, context, sizeof(cframe_handle), kFrameHostMemory));
  TRY(cmem_gpu_heap_init(module.scratch_heap, context, kScratchRegionSizeLog2,
                         {MemChannel::FrameInternal, MemFlag::GpuReadWrite}));
  const gpu::GpuProperties& properties = context.gpu_properties;
  for (unsigned group = 0; group < std::min(properties.coherency_group_count, gpu::kCoherencyGroupCount); ++group) {
    module.core_mask |= properties.group_core_masks[group];
  }
  TRY(upload_sample_positions(context));
  return cframe_program_cache_init(context) ? Result::Ok : Result::OutOfMemory;
}

}  // namespace

gpu::SamplePattern cframe_sample_pattern(unsigned samples) {
  using enum gpu::SamplePattern;
  for (gpu::SamplePattern pattern : {Rotated4, Eight, Sixteen}) {
    // Only an exact count matches, so 0 or 3 samples end up as Single.
    if (samples == 1u << sample_count_log2(pattern)) return pattern;
  }
  return Single;
}

std::array<float, 2> cframe_sample_position(unsigned samples, unsigned index) {
  std::span<const SamplePosition> pattern = gpu::sample_positions(cframe_sample_pattern(samples));
  SamplePosition position = index < pattern.size() ? pattern[index] : gpu::kSingleSample[0];
  constexpr float kPixel = SamplePositionTable::kPixelSize;
  return {position.x / kPixel, position.y / kPixel};
}

SamplePositionTable cframe_sample_positions(gpu::SamplePattern pattern, unsigned orientation) {
  SamplePositionTable table;
  std::ranges::copy(gpu::sample_positions(pattern), table.positions.begin());
  for (SamplePosition& position : table.positions) position = oriented(position, orientation);
  // Set last, so that neither the copied pattern nor the turn can change the centre.
  table.positions[SamplePositionTable::kCenter] = gpu::kSingleSample[0];
  return table;
}

bool cframe_module_init(cctx_context& context) {
  // Stored in the context before the set-up runs, because its steps reach the module through the
  // context.
  context.cframe = cmem_new<cframe_module>(cmem_default_heap(context));
  if (!context.cframe) return false;
  if (!failed(set_up(context))) return true;
  cframe_module_term(context);
  return false;
}

void cframe_module_term(cctx_context& context) {
  if (!context.cframe) return;
  // Must come first: a batch that is still completing uses the module's heap, chunk cache and
  // semaphores.
  cframe_frame_pool_term(context);
  cframe_program_cache_term(context);
  cframe_chunk_cache_term(context);
  cmem_delete(context.cframe);
  context.cframe = nullptr;
}

void cframe_frame_pool_acquire(cctx_context& context) { context.cframe->users.fetch_add(1); }

void cframe_frame_pool_release(cctx_context& context) {
  // The subtraction returns the count from before it, so 1 marks the last user. With two job
  // contexts the count is 3; the module's term makes it 2, and the second of their releases wakes
  // the term.
  if (context.cframe->users.fetch_sub(1) == 1) context.cframe->unused.set();
}

void cframe_frame_pool_term(cctx_context& context) {
  cframe_frame_pool_release(context);
  context.cframe->unused.wait();
}

// The release must get the same flag as the acquire, or the count of geometry heap places drifts.
void cframe_batch_throttle_acquire(cctx_context& context, bool has_geometry_heap) {
  context.cframe->batch_places.wait();
  if (has_geometry_heap) context.cframe->geometry_heap_places.wait();
}

void cframe_batch_throttle_release(cctx_context& context, bool has_geometry_heap) {
  if (has_geometry_heap) context.cframe->geometry_heap_places.post();
  context.cframe->batch_places.post();
}

uint32_t cframe_next_id(cctx_context& context) { return context.cframe->last_id.fetch_add(1) + 1; }

void ref_release(cframe_handle* handle) {
  if (handle->references.release()) cmem_pool_delete(handle);
}

}  // namespace quor
