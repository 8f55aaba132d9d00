// What all frames of a context share.
#pragma once

#include <atomic>
#include <mutex>

#include "cframe/jobs/heap_chunk.h"
#include "cframe/jobs/scratch.h"
#include "cframe/module.h"
#include "cmem/linear.h"
#include "gpu/descriptors/framebuffer.h"
#include "osu/sync.h"

namespace quor {

struct cframe_program_cache;

// A quarter turn count from 0 to 3, plus this when the surface is stored upside down.
inline constexpr unsigned kUprightOrientation = 0;
inline constexpr unsigned kFlippedOrientation = 4;
inline constexpr unsigned kOrientationCount = 8;

inline constexpr cmem_flags kFrameHostMemory{MemChannel::CframeHost};

struct cframe_module {
  static constexpr unsigned kMaxBatchesInFlight = 20;
  static constexpr unsigned kMaxGeometryHeapsInFlight = 6;

  cmem_heap heap;
  cmem_pool handles;
  cmem_gpu_heap scratch_heap;
  uint64_t core_mask = 0;

  std::mutex scratch_mutex;
  RefPtr<cframe_scratch> scratch;

  std::mutex chunk_mutex;
  IntrusiveList<cframe_heap_chunk, &cframe_heap_chunk::link> cached_chunks;
  unsigned cached_chunk_count = 0;

  Semaphore batch_places{kMaxBatchesInFlight};
  Semaphore geometry_heap_places{kMaxGeometryHeapsInFlight};
  std::atomic<uint32_t> last_id{0};

  cmem_linear2 sample_position_memory;
  std::array<std::array<gpu::Address, gpu::kSamplePatternCount>, kOrientationCount> sample_positions = {};

  cframe_program_cache* programs = nullptr;

  std::atomic<uint32_t> users{1};  // Job contexts, and the module itself until its term.
  SyncObject unused;
};

inline cmem_heap& cframe_module_heap(cctx_context& context) { return context.cframe->heap; }

// The module holds one acquire of its own from its start, and its term waits until every acquire has had its release.
void cframe_frame_pool_acquire(cctx_context& context);
void cframe_frame_pool_release(cctx_context& context);
// Gives up the module's own acquire and waits for the others' releases.
void cframe_frame_pool_term(cctx_context& context);

// Bound the batches in flight. The first blocks until there is room.
void cframe_batch_throttle_acquire(cctx_context& context, bool has_geometry_heap);
void cframe_batch_throttle_release(cctx_context& context, bool has_geometry_heap);

gpu::SamplePositionTable cframe_sample_positions(gpu::SamplePattern pattern, unsigned orientation);

bool cframe_program_cache_init(cctx_context& context);
void cframe_program_cache_term(cctx_context& context);

}  // namespace quor
