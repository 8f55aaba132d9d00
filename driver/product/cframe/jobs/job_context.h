// A frame's link to the command runtime. It owns the frame's queue and memory pools, and the open batch: everything
// that one pass submits and keeps alive. Completions run on the runtime's threads, and touch only batches that are
// closed, what was submitted, and counts.
#pragma once

#include <atomic>
#include <optional>
#include <span>

#include "cframe/frame.h"
#include "cframe/jobs/frame_module.h"
#include "cmem/batch.h"
#include "cmem/gpu_pool.h"
#include "cpom/job_list.h"
#include "cpom/pool_context.h"

namespace quor {

struct cframe_job_context;
void ref_retain(cframe_job_context* jobs);
void ref_release(cframe_job_context* jobs);

inline constexpr unsigned kSlotCount = to_underlying(JobSlot::Batch) + 1;

// What will go out with the next command of a slot.
struct cframe_job_slot {
  RefPtr<cmar_event> event;
  cmar_eventlist_ptr waits;
  cmar_metadata metadata;
  cmem_array<cframe_kept_object> kept;
  cmem_array<uint64_t> external_resources;
};

// A pass's growable heap: one block whose header the shaders that allocate from it raise. The record owns the block.
struct cframe_geometry_heap {
  cframe_geometry_heap() = default;
  cframe_geometry_heap(cframe_geometry_heap&& other) noexcept : block(std::exchange(other.block, {})) {}
  cframe_geometry_heap& operator=(cframe_geometry_heap&& other) noexcept;
  ~cframe_geometry_heap();

  explicit operator bool() const { return bool(block); }

  cmem_gpu_block_handle block;
};

// A new heap from the allocator, its header written. Empty when GPU memory ran out.
cframe_geometry_heap cframe_geometry_heap_create(cmem_gpu_block_allocator& allocator);
// Whether work has raised the header's used word beyond the block. A heap that cannot be read counts as full.
bool cframe_geometry_heap_overflowed(const cmem_gpu_block_handle& block);

enum class GpuPool : uint8_t {
  General,     // Written by the CPU, read by the GPU.
  GpuWritten,  // Varyings, and jobs that other jobs patch.
};
inline constexpr unsigned kGpuPoolCount = 2;

struct cframe_job_batch {
  explicit cframe_job_batch(cframe_job_context& jobs);
  ~cframe_job_batch();

  cframe_job_slot& slot(JobSlot which) { return slots[to_underlying(which)]; }

  RefCount references;
  RefPtr<cframe_job_context> jobs;
  std::array<cframe_job_slot, kSlotCount> slots;
  RefPtr<cmar_event> last_submission;
  RefPtr<cframe_chunk_set> chunk_set;
  RefPtr<cmar_event> previous_chunk_user;
  cframe_geometry_heap geometry_heap;
  // Heaps that work of the batch outgrew. Later draws take a new one, while the jobs still to run may read these.
  cmem_array<cframe_geometry_heap> full_geometry_heaps;
  std::array<cmem_batch_set*, kGpuPoolCount> retired_memory = {};
  bool is_throttled = false;
  // Set by a submission whose work outgrew the geometry heap, and so was emptied on the GPU. What it wrote keeps its
  // earlier contents; the batch as a whole ends with OutOfGpuMemory.
  std::atomic<bool> dropped_work{false};
  // Of the submissions that found their heap full, and how many of them the thread that draws has looked at.
  std::atomic<uint32_t> geometry_heap_overflows{0};
  uint32_t geometry_heap_overflows_seen = 0;
  // Whether work made since the last submission was given the current heap. Used by the thread that draws.
  bool geometry_heap_given = false;
};

// A frame's hold on the context's scratch buffer, and the ThreadStorage record that describes it to the jobs of the
// open batch.
struct cframe_tiler_heap_context {
  RefPtr<cframe_scratch> scratch;
  unsigned highest_stack_exponent = 0;  // Asked for so far: the buffer never shrinks for the frame.
  bool needs_new_record = true;
  gpu::Address record = 0;
};

struct cframe_job_context {
  static constexpr unsigned kMaxChunkSets = 3;

  explicit cframe_job_context(cctx_context& context) : context(context) {}

  cmem_gpu_batch& pool(GpuPool which) { return pools[to_underlying(which)]; }

  RefCount references;
  cctx_context& context;
  bool is_internal = false;  // Never throttled, and without a geometry heap.
  std::array<cmem_gpu_batch, kGpuPoolCount> pools;
  gles_pool_context pool_context;  // Its identity is the job context's id, above a count of closed batches.
  cmem_gpu_block_allocator geometry_heaps;
  RefPtr<cmar_queue> queue;

  cframe_job_batch* open_batch = nullptr;
  RefPtr<cmar_event> last_wait;  // Every submission waits for it.
  std::atomic<uint32_t> batches_in_flight{0};

  cframe_tiler_heap_context heap_context;
  std::array<RefPtr<cframe_chunk_set>, kMaxChunkSets> chunk_sets;
  unsigned chunk_set_count = 1;
  unsigned next_chunk_set = 0;
};

// Ends an owner's use of the job context: the open batch, if any, is closed behind `predecessor`, which may be null,
// and the owner's reference is dropped.
void cframe_job_context_release(RefPtr<cframe_job_context> jobs, cmar_event* predecessor);
// Null when memory ran out.
RefPtr<cframe_job_context> cframe_job_context_create(cctx_context& context, unsigned chunk_set_count, bool is_internal);
// The GPU memory that the open batch has taken so far.
uint64_t cframe_job_context_memory_size(const cframe_job_context& jobs);

// All later submissions wait for the event.
Result cframe_job_context_wait_event(cframe_job_context& jobs, cmar_event& event);

// A copy of `record` in GPU memory that lives as long as the open batch. Null when memory ran out.
template <typename T>
T* cframe_job_upload(cframe_job_context& jobs, const T& record,
                     size_t alignment = gpu::FramebufferDescriptor::kAlignment) {
  void* memory = cmem_batch_alloc(jobs.pool(GpuPool::General), sizeof(T), floor_log2(alignment));
  return memory ? new (memory) T(record) : nullptr;
}

// ---- Slots. These open a batch when there is none, and give null or OutOfMemory when that fails.

// The open batch and a slot's event are answered inline: every draw asks for them several times.
cframe_job_batch* cframe_job_batch_start(cframe_job_context& jobs);
inline cframe_job_batch* cframe_job_batch_open(cframe_job_context& jobs) {
  return jobs.open_batch ? jobs.open_batch : cframe_job_batch_start(jobs);
}
cmar_event* cframe_job_slot_event_create(cframe_job_context& jobs, JobSlot slot);
inline cmar_event* cframe_job_slot_event(cframe_job_context& jobs, JobSlot slot) {
  if (jobs.open_batch) [[likely]]
    if (cmar_event* event = jobs.open_batch->slot(slot).event.get()) return event;
  return cframe_job_slot_event_create(jobs, slot);
}
cmar_eventlist* cframe_job_slot_eventlist(cframe_job_context& jobs, JobSlot slot);
// What goes out with the slot's next command besides its jobs.
cmar_metadata* cframe_job_slot_metadata(cframe_job_context& jobs, JobSlot slot);
Result cframe_job_slot_add_object(cframe_job_context& jobs, cframe_kept_object object, JobSlot slot);
// The same for an instance, which gets a reference only when the slot does not hold it already.
Result cframe_job_slot_add_instance(cframe_job_context& jobs, cobj_instance& instance, JobSlot slot);
// Moves the objects into the slot's list.
Result cframe_job_slot_add_objects(cframe_job_context& jobs, std::span<cframe_kept_object> objects, JobSlot slot);
Result cframe_job_slot_add_dependency(cframe_job_context& jobs, JobSlot slot, cmar_event* event);
// Lists the instance's imported memory, if it has any, with the slot's next command: the frame's whose job context it
// is, or the mipmap generator's.
Result cframe_frame_add_ranges(cframe_job_context& jobs, JobSlot slot, const cobj_instance& instance, bool write);

// Enqueues the chain behind the batch's earlier submissions, with all that the slot has gathered. The slot's event and
// objects follow the new command. Nothing runs before the queue is flushed.
Result cframe_job_submit(cframe_job_context& jobs, JobSlot slot, const cmar_job_chain& chain);
// Starts what has been enqueued on the frame's queue.
Result cframe_job_flush_queue(cframe_job_context& jobs);
// The open batch's latest submission; null without a batch or before its first submission.
cmar_event* cframe_job_last_event(const cframe_job_context& jobs);
// Ends a slot without a command: its event follows `predecessor`, which may be null.
void cframe_job_slot_close(cframe_job_context& jobs, JobSlot slot, cmar_event* predecessor);
// Flushes the queue and ends the open batch, if there is one. The result completes when the batch has, and never before
// `predecessor`; it is `predecessor` when there was no batch. When work of the batch was dropped because it outgrew the
// geometry heap, the result ends with OutOfGpuMemory, while the slots' events, which the resources' trackers keep,
// complete as usual: the emptied jobs wrote nothing.
RefPtr<cmar_event> cframe_job_batch_close(cframe_job_context& jobs, cmar_event* predecessor);

// ---- Heaps of the open batch

// The ring's next tiler heap, replaced by a new one when it has fewer pages, and one more use of its memory, which the
// caller gives back with cframe_chunk_set_give_back. Null when memory ran out.
RefPtr<cframe_chunk_set> cframe_chunk_set_acquire(cframe_job_context& jobs, uint64_t virtual_pages);
// The tiler's memory. Once for each batch. Empty when memory ran out.
std::optional<gpu::TilerHeap> cframe_job_tiler_range(cframe_job_context& jobs, uint64_t virtual_pages);
// Both give 0 on failure.
gpu::Address cframe_job_geometry_heap(cframe_job_context& jobs);
// Takes the context's scratch buffer as it is. OutOfMemory when there is none to be had.
Result cframe_tiler_heap_context_init(cframe_tiler_heap_context& heap, cctx_context& context);
void cframe_tiler_heap_context_term(cframe_tiler_heap_context& heap);
// The address of a ThreadStorage record, for the jobs of the open batch, of a buffer with at least this much room.
gpu::Address cframe_scratch_ensure(cframe_job_context& jobs, gles_job_storage storage);
// Writes the record of the frame's buffer into the open batch, which keeps the buffer until it has completed. 0 when
// memory ran out.
gpu::Address cframe_thread_storage_write(cframe_job_context& jobs);
// Keeps the frame's buffer until the open batch has completed.
Result cframe_scratch_keep(cframe_job_context& jobs);
// The next job that needs the record gets a new one: the old lies in memory of a batch that has ended.
void cframe_tiler_mark_stale(cframe_tiler_heap_context& heap);

// Keeps the list's blend shaders until the batch has completed.
Result cframe_job_keep_blend_shaders(cframe_job_context& jobs, const gles_job_list& list);

}  // namespace quor
