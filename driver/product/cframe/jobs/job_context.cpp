/*
 * Gathers a job context's GPU work into batches and keeps what the work needs alive until the GPU
 * is done with it. Callers fill the slots of the open batch with waits, kept objects, metadata and
 * imported memory; a submit turns one slot into a command and moves its event and objects into a
 * Submission, which lives until the command completes. Closing the batch settles the leftover
 * events, retires the pools' memory and registers the batch's own completion. A completion may run
 * inside the call that registers it, so what is needed afterwards must be held separately.
 */
#include "cframe/jobs/job_context.h"

#include <algorithm>

#include "cblend/blend_cache.h"
#include "cctx/context.h"

namespace quor {
namespace {

constexpr unsigned kGeneralChunkSizeLog2 = 15;
constexpr unsigned kGpuWrittenChunkSizeLog2 = 17;
constexpr uint32_t kGeometryHeapSize = 512 * kMiB;
constexpr uint32_t kGeometryHeapHeaderSize = 64;

void release_batch(cframe_job_batch* batch) {
  if (!batch->references.release()) return;
  // The batch lies on the module's heap, which the job context keeps alive.
  RefPtr<cframe_job_context> jobs = batch->jobs;
  // The destructor drops the batch's own reference to the job context, so the local one has to
  // last until the memory is back on the heap. If it is the last, the job context goes when this
  // function returns.
  cmem_delete(batch);
}

// Runs the callback when the event completes; when the runtime cannot take one, here, after waiting.
void on_completion(cframe_job_context& jobs, cmar_event* event, cmar_event_callback callback, void* data) {
  // In this case and in the fallback below, the callback has already run when this function
  // returns. Callers must therefore treat `data` as gone after the call.
  if (!event) return callback(nullptr, EventStatus::Complete, data);
  if (!failed(cmar_event_add_callback(*event, callback, data))) return;
  // Commands still sitting in the queue must be sent off before this thread blocks on one of them.
  cframe_job_flush_queue(jobs);
  callback(event, cmar_event_wait(*event), data);
}

// Null for a missing event as well as for one that has ended, so callers need no wait in either
// case.
cmar_event* unless_over(cmar_event* event) {
  return event && !is_final(cmar_event_get_status(*event)) ? event : nullptr;
}

// From now on `event` is no longer queued, and stands for `command`.
void hand_over(cmar_event& event, cmar_event* command) {
  if (command) cmar_event_set_child(event, command);
  cmar_event_signal(event, EventStatus::Submitted);
}

void signal_follower(cmar_event*, EventStatus status, void* follower) {
  // Adopts the reference that cframe_job_slot_close leaked for it, and drops it after the signal.
  cmar_event_signal(*RefPtr<cmar_event>::adopt(static_cast<cmar_event*>(follower)), status);
}

// An event behind both. Without memory for one, it waits for the second here.
RefPtr<cmar_event> join(cframe_job_context& jobs, cmar_event* first, cmar_event* second) {
  // With at most one event left to wait for, no new one is made. The result is null when there is
  // no first event and the second is missing or over.
  if (!first || !unless_over(second)) return RefPtr(first ? first : unless_over(second));
  cmar_event* both[] = {first, second};
  RefPtr<cmar_event> joined;
  if (!failed(
          cmar_enqueue_command_array(*jobs.queue, jobs.context.gl_executor, both, nullptr, &joined, WaitKind::Order))) {
    return joined;
  }
  // Once the second has ended, the first alone stands for both.
  cmar_event_wait(*second);
  return RefPtr(first);
}

// Heaps set aside as full count too, since the batch holds them until it is deleted. The answer no
// longer changes after the close, so the throttle's acquire and release agree.
bool has_geometry_heap(const cframe_job_batch& batch) {
  return batch.geometry_heap || !batch.full_geometry_heaps.empty();
}

// What a submitted command holds until it completes.
struct Submission {
  cframe_job_batch* batch;
  // Does not own the block. The batch does, and the submission's reference to the batch keeps it
  // allocated.
  cmem_gpu_block_handle geometry_heap;  // The batch's, when work of the command was given it; else empty.
  RefPtr<cmar_event> event;
  cmem_array<cframe_kept_object> kept;
};

void complete_submission(cmar_event*, EventStatus status, void* opaque) {
  auto* submission = static_cast<Submission*>(opaque);
  cframe_job_batch* batch = submission->batch;
  submission->kept.clear();
  // Marked before the slot's event completes, so that whoever waited for the slot finds the batch's failure.
  const cmem_gpu_block_handle& heap = submission->geometry_heap;
  if (!is_error(status) && heap && cframe_geometry_heap_overflowed(heap)) {
    batch->dropped_work.store(true);
    batch->geometry_heap_overflows.fetch_add(1);
  }
  if (submission->event) cmar_event_signal(*submission->event, status);
  // Deleted before the batch is released, because that release may be the last thing keeping the
  // module's heap alive.
  cmem_delete(submission);
  release_batch(batch);
}

// The GPU is done with the batch's job memory. It goes back to the pools before the batch's event is signalled, so that
// a thread woken by the event finds it there for its next frame, not only once this callback also ends.
void give_back_memory(cframe_job_batch& batch) {
  // Each pointer is nulled as it is taken, so the destructor's later call cannot give the same
  // memory back twice.
  for (cmem_batch_set*& memory : batch.retired_memory) cmem_gpu_batch_release(std::exchange(memory, nullptr));
}

void complete_batch(cmar_event*, EventStatus status, void* opaque) {
  auto* batch = static_cast<cframe_job_batch*>(opaque);
  cframe_job_context& jobs = *batch->jobs;
  // This is where objects kept in the Batch slot are let go; those of the other slots went with
  // their submissions or at the close.
  for (cframe_job_slot& slot : batch->slots) slot.kept.clear();
  if (batch->chunk_set) cframe_chunk_set_give_back(*batch->chunk_set);
  give_back_memory(*batch);
  if (batch->is_throttled) cframe_batch_throttle_release(jobs.context, has_geometry_heap(*batch));
  jobs.batches_in_flight.fetch_sub(1);
  // Lost draws turn a success into OutOfGpuMemory, but an error that the GPU work itself reported
  // is passed on unchanged.
  if (batch->dropped_work.exchange(false) && !is_error(status)) status = EventStatus::OutOfGpuMemory;
  cmar_event_signal(*batch->slot(JobSlot::Batch).event, status);
  // Drops the reference that the batch was created with, which stood for its time as the open
  // batch and in flight.
  release_batch(batch);
}

// Hands the slot's list of imported memory, when it has one, to the slot's next command, in the queue's payload memory.
Result cframe_frame_publish_ranges(cframe_job_context& jobs, JobSlot which) {
  cframe_job_slot& slot = jobs.open_batch->slot(which);
  size_t count = slot.external_resources.size();
  if (count == 0) return Result::Ok;
  cmar_metadata* metadata = cframe_job_slot_metadata(jobs, which);
  // One header and 8 bytes for each entry, so three entries take 24 bytes after the header. The
  // command reads this copy, which lets the slot's own list be cleared right after the enqueue.
  void* memory = cmar_queue_alloc_payload(*jobs.queue, sizeof(gpu::ExternalResourceList) + count * sizeof(uint64_t));
  if (!metadata || !memory) return Result::OutOfMemory;
  auto* list = new (memory) gpu::ExternalResourceList{count};
  std::ranges::copy(slot.external_resources, list->entries());
  metadata->external_resources = list;
  return Result::Ok;
}

Result enqueue(cframe_job_context& jobs, JobSlot which, cmar_job_chain chain, RefPtr<cmar_event>& command) {
  cframe_job_batch& batch = *jobs.open_batch;
  cframe_job_slot& slot = batch.slot(which);
  cmar_eventlist* waits = cframe_job_slot_eventlist(jobs, which);
  if (!waits) return Result::OutOfMemory;
  // The queue is out of order, so this wait is what makes the commands of a batch run one after
  // the other.
  TRY(cmar_eventlist_add(*waits, batch.last_submission.get(), WaitKind::Data));
  TRY(cmar_eventlist_add(*waits, unless_over(jobs.last_wait.get()), WaitKind::Data));
  // The earlier batch that used the same chunk set must be done with the memory before this one
  // writes its own lists there.
  TRY(cmar_eventlist_add(*waits, unless_over(batch.previous_chunk_user.get()), WaitKind::Order));
  TRY(cframe_frame_publish_ranges(jobs, which));
  // Job memory written by the CPU has to reach the GPU before a command that reads it is enqueued.
  for (cmem_gpu_batch& pool : jobs.pools) cmem_gpu_batch_sync_to_gpu(pool);
  return cmar_enqueue_commands(*jobs.queue, jobs.context.gl_executor, &chain, waits, nullptr, &slot.metadata, &command);
}

// Run after each enqueue, failed or not, and at the slot's close, so that the next command does
// not inherit waits, imported memory or metadata from this one.
void clear_command_inputs(cframe_job_slot& slot) {
  slot.waits.reset();
  slot.external_resources.clear();
  cmar_metadata_clear(slot.metadata);
}

Result set_up(cframe_job_context& jobs) {
  cctx_context& context = jobs.context;
  Flags<MemFlag> cached = MemFlag::ReadWrite | MemFlag::CpuCached;
  Flags<MemFlag> general = cached;
  // Only the general pool asks for system coherency, and only where the GPU offers some mode of
  // it; the flag for GPU-written memory stays the same everywhere.
  if (context.gpu_properties.coherency_mode != gpu::CoherencyMode::None) {
    general |= MemFlag::CoherentSystem | MemFlag::CoherentSystemRequired;
  }
  TRY(cmem_gpu_batch_init(jobs.pool(GpuPool::General), context, kGeneralChunkSizeLog2,
                          {MemChannel::FramePool, general}));
  TRY(cmem_gpu_batch_init(jobs.pool(GpuPool::GpuWritten), context, kGpuWrittenChunkSizeLog2,
                          {MemChannel::FramePool, cached | MemFlag::CoherentLocal}));
  TRY(cmem_gpu_block_init(jobs.geometry_heaps, context,
                          {MemChannel::CframeTessellationGeometry, MemFlag::ReadWrite | MemFlag::CoherentLocal}));
  TRY(cframe_tiler_heap_context_init(jobs.heap_context, context));
  jobs.queue = cmar_create_queue(context, QueueFlag::OutOfOrder, &context);
  return jobs.queue ? Result::Ok : Result::OutOfMemory;
}

}  // namespace

cframe_job_batch::cframe_job_batch(cframe_job_context& owner) : jobs(&owner) {
  for (cframe_job_slot& slot : slots) {
    slot.kept = cmem_array<cframe_kept_object>(cframe_module_heap(owner.context));
    slot.external_resources = cmem_array<uint64_t>(cframe_module_heap(owner.context));
  }
  full_geometry_heaps = cmem_array<cframe_geometry_heap>(cframe_module_heap(owner.context));
}

// Covers a batch that is deleted without having gone through its completion.
cframe_job_batch::~cframe_job_batch() { give_back_memory(*this); }

void ref_retain(cframe_job_context* jobs) { jobs->references.retain(); }

void ref_release(cframe_job_context* jobs) {
  if (!jobs->references.release()) return;
  // Read before the delete, as the release below still needs it. That release comes last because
  // it may let the module's term free the heap the job context lay on.
  cctx_context& context = jobs->context;
  cframe_tiler_heap_context_term(jobs->heap_context);
  cmem_delete(jobs);
  cframe_frame_pool_release(context);
}

RefPtr<cframe_job_context> cframe_job_context_create(cctx_context& context, unsigned chunk_set_count,
                                                     bool is_internal) {
  auto jobs = RefPtr<cframe_job_context>::adopt(cmem_new<cframe_job_context>(cframe_module_heap(context), context));
  if (!jobs) return nullptr;
  // Taken as soon as the object exists, since every return from here on ends in ref_release, which
  // gives it back. A failed allocation returns earlier and has nothing to give back.
  cframe_frame_pool_acquire(context);
  jobs->is_internal = is_internal;
  // The id fills the upper half and each batch close adds one below it: the context with id 3
  // starts at 0x300000000 and has 0x300000002 after two closes.
  jobs->pool_context = {&jobs->pool(GpuPool::General), &jobs->pool(GpuPool::GpuWritten),
                        uint64_t{cframe_next_id(context)} << 32};
  // At least one, because the rotation in cframe_chunk_set_acquire divides by this count.
  jobs->chunk_set_count = std::clamp(chunk_set_count, 1u, cframe_job_context::kMaxChunkSets);
  return failed(set_up(*jobs)) ? nullptr : jobs;
}

// Counts only the sets the pools fill now, not memory retired to batches that are still in flight.
uint64_t cframe_job_context_memory_size(const cframe_job_context& jobs) {
  uint64_t size = 0;
  for (const cmem_gpu_batch& pool : jobs.pools) size += cmem_gpu_batch_get_size(*pool.current);
  return size;
}

// The caller's reference ends with this call, but a batch in flight holds its own, so the job
// context lives until the last batch has completed.
void cframe_job_context_release(RefPtr<cframe_job_context> jobs, cmar_event* predecessor) {
  // Nothing is submitted after the close, so nothing needs the last wait any more.
  jobs->last_wait.reset();
  cframe_job_batch_close(*jobs, predecessor);
}

Result cframe_job_context_wait_event(cframe_job_context& jobs, cmar_event& event) {
  if (jobs.last_wait && is_final(cmar_event_get_status(*jobs.last_wait))) jobs.last_wait.reset();
  // The new event goes behind the previous wait as well, so a submit has to wait only for the
  // latest one. If the enqueue fails, the old wait stays in place.
  cmar_event* waits[] = {&event, jobs.last_wait.get()};
  RefPtr<cmar_event> behind_both;
  TRY(cmar_enqueue_command_array(*jobs.queue, jobs.context.gl_executor, std::span(waits).first(jobs.last_wait ? 2 : 1),
                                 nullptr, &behind_both, WaitKind::Data));
  jobs.last_wait = std::move(behind_both);
  return cframe_job_flush_queue(jobs);
}

cframe_job_batch* cframe_job_batch_start(cframe_job_context& jobs) {
  if (jobs.open_batch) return jobs.open_batch;
  cmem_ptr<cframe_job_batch> batch = cmem_make<cframe_job_batch>(cframe_module_heap(jobs.context), jobs);
  if (!batch) return nullptr;
  // Made up front, so that the close always has an event to return and cannot run out of memory
  // for it.
  batch->slot(JobSlot::Batch).event = cmar_event_create(jobs.context);
  return batch->slot(JobSlot::Batch).event ? jobs.open_batch = batch.release() : nullptr;
}

cmar_event* cframe_job_slot_event_create(cframe_job_context& jobs, JobSlot slot) {
  if (!cframe_job_batch_open(jobs)) return nullptr;
  RefPtr<cmar_event>& event = jobs.open_batch->slot(slot).event;
  // Repeated calls share one event until a submit takes it out of the slot; the next call then
  // makes a fresh one for the next command.
  if (!event) event = cmar_event_create(jobs.context);
  return event.get();
}

cmar_eventlist* cframe_job_slot_eventlist(cframe_job_context& jobs, JobSlot slot) {
  if (!cframe_job_batch_open(jobs)) return nullptr;
  cmar_eventlist_ptr& waits = jobs.open_batch->slot(slot).waits;
  if (!waits) waits = cmar_eventlist_get(jobs.context);
  return waits.get();
}

namespace {

// Whether the list has just taken the object. Draw after draw keeps the same few objects, and so long passes stay
// small.
bool cframe_objlist_holds_recent(const cmem_array<cframe_kept_object>& list, const void* object) {
  // An object missed by this short search is merely kept twice, which costs an entry and a
  // reference but does no harm.
  constexpr size_t kLookBack = 8;
  // The latest first: that is where a repeated draw finds its objects.
  const cframe_kept_object* oldest = list.end() - std::min(list.size(), kLookBack);
  for (const cframe_kept_object* kept = list.end(); kept != oldest;) {
    if ((--kept)->get() == object) return true;
  }
  return false;
}

// Moves the object into the list, unless the list has just taken it.
Result cframe_objlist_add(cmem_array<cframe_kept_object>& list, cframe_kept_object& object) {
  // A null object counts as success. One that was found in the list stays with the caller, since
  // nothing has been moved.
  if (!object.get() || cframe_objlist_holds_recent(list, object.get())) return Result::Ok;
  return list.push_back(std::move(object));
}

Result cframe_objlist_add_array(cmem_array<cframe_kept_object>& list, std::span<cframe_kept_object> objects) {
  // Stops at the first failure; the objects before it have then already moved into the list.
  for (cframe_kept_object& object : objects) TRY(cframe_objlist_add(list, object));
  return Result::Ok;
}

}  // namespace

cmar_metadata* cframe_job_slot_metadata(cframe_job_context& jobs, JobSlot slot) {
  if (!cframe_job_batch_open(jobs)) return nullptr;
  return &jobs.open_batch->slot(slot).metadata;
}

Result cframe_job_slot_add_object(cframe_job_context& jobs, cframe_kept_object object, JobSlot slot) {
  if (!cframe_job_batch_open(jobs)) return Result::OutOfMemory;
  return cframe_objlist_add(jobs.open_batch->slot(slot).kept, object);
}

Result cframe_job_slot_add_instance(cframe_job_context& jobs, cobj_instance& instance, JobSlot slot) {
  if (!cframe_job_batch_open(jobs)) return Result::OutOfMemory;
  cmem_array<cframe_kept_object>& kept = jobs.open_batch->slot(slot).kept;
  // Only a new one is worth a reference.
  if (cframe_objlist_holds_recent(kept, &instance)) return Result::Ok;
  return kept.push_back(cframe_kept_object(RefPtr(&instance)));
}

Result cframe_job_slot_add_objects(cframe_job_context& jobs, std::span<cframe_kept_object> objects, JobSlot slot) {
  if (objects.empty()) return Result::Ok;
  if (!cframe_job_batch_open(jobs)) return Result::OutOfMemory;
  return cframe_objlist_add_array(jobs.open_batch->slot(slot).kept, objects);
}

Result cframe_job_slot_add_dependency(cframe_job_context& jobs, JobSlot slot, cmar_event* event) {
  // An event that is missing or over succeeds without a list being fetched.
  if (!unless_over(event)) return Result::Ok;
  cmar_eventlist* waits = cframe_job_slot_eventlist(jobs, slot);
  return waits ? cmar_eventlist_add(*waits, event, WaitKind::Order) : Result::OutOfMemory;
}

Result cframe_frame_add_ranges(cframe_job_context& jobs, JobSlot slot, const cobj_instance& instance, bool write) {
  if (instance.import_count == 0) return Result::Ok;
  if (!cframe_job_batch_open(jobs)) return Result::OutOfMemory;
  // Most imported memory is a plane or two, whose handles need no heap.
  constexpr size_t kInlineHandles = 4;
  std::array<uint64_t, kInlineHandles> inline_handles;
  cmem_array<uint64_t> more_handles(cframe_module_heap(jobs.context));
  std::span<uint64_t> handles = inline_handles;
  // Three planes fit the inline array; five need the heap array, and the span then points there
  // instead.
  if (instance.import_count > kInlineHandles) {
    TRY(more_handles.resize(instance.import_count));
    handles = {more_handles.data(), more_handles.size()};
  }
  handles = handles.first(instance.get_import_handles(handles));

  cmem_array<uint64_t>& listed = jobs.open_batch->slot(slot).external_resources;
  for (uint64_t handle : handles) {
    // Entries are whole pages, which leaves the low bits free for the write flag. The flag must
    // therefore be smaller than a page.
    uint64_t address = align_down(handle, kPageSize);
    // Compares without the low bits, so an entry already marked as written still matches its plain
    // address.
    auto names_it = [&](uint64_t entry) { return align_down(entry, kPageSize) == address; };
    if (std::ranges::none_of(listed, names_it)) TRY(listed.push_back(address));
    // The search cannot fail, as the line above has just made sure of the entry. A mark once set
    // stays, even when the same memory is later added for reading.
    if (write) *std::ranges::find_if(listed, names_it) |= gpu::kExternalResourceWritten;
  }
  return Result::Ok;
}

Result cframe_job_submit(cframe_job_context& jobs, JobSlot which, const cmar_job_chain& chain) {
  cframe_job_batch* batch = cframe_job_batch_open(jobs);
  if (!batch) return Result::OutOfMemory;
  cframe_job_slot& slot = batch->slot(which);
  auto* submission = cmem_new<Submission>(cframe_module_heap(jobs.context));
  if (!submission) return Result::OutOfMemory;
  // For the submission, whose completion releases it. The batch can thus be closed and completed
  // while this command's callback is still to come.
  batch->references.retain();
  // Only work that was given the heap can have outgrown it; the rest of the pass keeps its result.
  cmem_gpu_block_handle heap =
      std::exchange(batch->geometry_heap_given, false) ? batch->geometry_heap.block : cmem_gpu_block_handle{};
  *submission = {batch, heap, std::exchange(slot.event, nullptr),
                 std::exchange(slot.kept, cmem_array<cframe_kept_object>(cframe_module_heap(jobs.context)))};

  RefPtr<cmar_event> command;
  Result result = enqueue(jobs, which, chain, command);
  // Not earlier, because the enqueue reads the slot's waits and metadata.
  clear_command_inputs(slot);
  if (failed(result)) {
    // Takes the same path as a finished command: it lets go of the objects, signals the slot's
    // event as failed and drops the batch reference, so that nobody waits for work that never
    // started.
    complete_submission(nullptr, EventStatus::Failed, submission);
    return result;
  }
  // Must precede the registration below, which may signal the final status and delete the
  // submission at once.
  if (submission->event) hand_over(*submission->event, command.get());
  on_completion(jobs, command.get(), complete_submission, submission);
  batch->last_submission = std::move(command);
  return Result::Ok;
}

Result cframe_job_flush_queue(cframe_job_context& jobs) { return cmar_queue_flush(*jobs.queue); }

cmar_event* cframe_job_last_event(const cframe_job_context& jobs) {
  return jobs.open_batch ? jobs.open_batch->last_submission.get() : nullptr;
}

// Settles a slot for which no further command will come. Its event follows the predecessor and
// takes over its status; without a predecessor it completes at once.
void cframe_job_slot_close(cframe_job_context& jobs, JobSlot which, cmar_event* predecessor) {
  if (!jobs.open_batch) return;
  cframe_job_slot& slot = jobs.open_batch->slot(which);
  slot.kept.clear();
  clear_command_inputs(slot);
  if (!slot.event) return;
  hand_over(*slot.event, predecessor);
  // The leaked reference belongs to the callback from here on, and on_completion runs that on each
  // of its paths.
  on_completion(jobs, predecessor, signal_follower, slot.event.leak());
}

RefPtr<cmar_event> cframe_job_batch_close(cframe_job_context& jobs, cmar_event* predecessor) {
  cframe_job_batch* batch = jobs.open_batch;
  // With nothing open there is nothing to close, and the caller's predecessor is already the right
  // event to wait for.
  if (!batch) return RefPtr(predecessor);
  RefPtr<cmar_event> last = join(jobs, batch->last_submission.get(), predecessor);
  for (JobSlot slot : {JobSlot::Geometry, JobSlot::Fragment, JobSlot::Both})
    cframe_job_slot_close(jobs, slot, last.get());
  // The next batch to get this set reads it as its previous chunk user. A batch that submitted
  // nothing leaves the older entry, which still has to be waited for.
  if (batch->chunk_set && batch->last_submission) batch->chunk_set->last_user = batch->last_submission;
  cframe_job_flush_queue(jobs);

  // Should a pool fail to begin afresh, its memory simply stays with the next batch.
  for (unsigned i = 0; i < kGpuPoolCount; ++i) {
    cmem_batch_set* used = jobs.pools[i].current;
    if (cmem_gpu_batch_begin(jobs.pools[i])) batch->retired_memory[i] = used;
  }
  ++jobs.pool_context.identity;
  jobs.open_batch = nullptr;
  // The record was uploaded for the batch that ends here, so the next batch has to write its own.
  cframe_tiler_mark_stale(jobs.heap_context);

  // A reference of its own, since the completion registered below may already have deleted the
  // batch by the return.
  RefPtr<cmar_event> completion = batch->slot(JobSlot::Batch).event;
  hand_over(*completion, last.get());
  batch->is_throttled = !jobs.is_internal && batch->last_submission;
  // May block until an older batch completes. The flush above has already sent this batch's
  // commands off, so the wait does not hold them back.
  if (batch->is_throttled) cframe_batch_throttle_acquire(jobs.context, has_geometry_heap(*batch));
  // Raised before the registration, because the completion lowers it and may run straight away.
  jobs.batches_in_flight.fetch_add(1);
  on_completion(jobs, last.get(), complete_batch, batch);
  return completion;
}

RefPtr<cframe_chunk_set> cframe_chunk_set_acquire(cframe_job_context& jobs, uint64_t virtual_pages) {
  RefPtr<cframe_chunk_set>& set = jobs.chunk_sets[jobs.next_chunk_set];
  // A set that is larger than asked is taken as it is; only a smaller one is replaced. The new set
  // has no last user, so its first batch waits for nobody.
  if (!set || set->virtual_pages < virtual_pages) {
    // Batches that still use the old set keep it until they give it back.
    set = RefPtr<cframe_chunk_set>::adopt(cmem_new<cframe_chunk_set>(cframe_module_heap(jobs.context)));
    if (!set) return nullptr;
    set->virtual_pages = virtual_pages;
  }
  if (!cframe_chunk_set_use(*set, jobs.context)) return nullptr;
  // Moves on only after a success. With two sets, successive batches get sets 0, 1, 0, so a batch
  // waits for the one before the last rather than for its direct predecessor.
  jobs.next_chunk_set = (jobs.next_chunk_set + 1) % jobs.chunk_set_count;
  return set;
}

std::optional<gpu::TilerHeap> cframe_job_tiler_range(cframe_job_context& jobs, uint64_t virtual_pages) {
  cframe_job_batch* batch = cframe_job_batch_open(jobs);
  // One chunk set for each batch, since its completion gives back exactly one. A second request in
  // the same batch gets nothing.
  if (!batch || batch->chunk_set) return std::nullopt;
  RefPtr<cframe_chunk_set> set = cframe_chunk_set_acquire(jobs, virtual_pages);
  if (!set) return std::nullopt;
  // Copied now, because the close puts this batch's own last command in that place.
  batch->previous_chunk_user = set->last_user;
  batch->chunk_set = std::move(set);

  cframe_chunk_set& used = *batch->chunk_set;
  // Guards against a give-back on another thread. The chunk itself cannot vanish, as this batch is
  // already counted among its users.
  std::scoped_lock lock(used.mutex);
  gpu::Address start = used.chunk->memory.address();
  // Taken from the chunk, not from the request, because the set may be larger. The byte size has
  // to fit 32 bits.
  uint32_t size = used.chunk->virtual_pages * kPageSize;
  return gpu::TilerHeap{.size = size, .start = start, .next_free = start, .end = start + size};
}

cframe_geometry_heap& cframe_geometry_heap::operator=(cframe_geometry_heap&& other) noexcept {
  // Without this check, assigning a heap to itself would free the block it is about to keep.
  if (this != &other) {
    if (block) cmem_gpu_block_free(block);
    block = std::exchange(other.block, {});
  }
  return *this;
}

cframe_geometry_heap::~cframe_geometry_heap() {
  if (block) cmem_gpu_block_free(block);
}

cframe_geometry_heap cframe_geometry_heap_create(cmem_gpu_block_allocator& allocator) {
  cframe_geometry_heap heap;
  // Each early return leaves an empty heap to the caller; a block that was already allocated is
  // freed by the local's destructor.
  if (failed(cmem_gpu_block_alloc(allocator, heap.block, kGeometryHeapSize, kGeometryHeapHeaderSize))) return {};
  cmem_mapping mapping;
  if (failed(cmem_gpu_block_map(heap.block, mapping, 0, kGeometryHeapHeaderSize))) return {};
  // The used count starts at 64 rather than 0, so that the first allocation lands behind the
  // header.
  store_unaligned(mapping.data,
                  cframe_geometry_heap_header{heap.block.address, kGeometryHeapSize, kGeometryHeapHeaderSize});
  cmem_mapping_sync_to_gpu(mapping);
  return heap;
}

// When the header cannot be read, the heap counts as overflowed, so possibly lost work is reported
// instead of passing as complete.
bool cframe_geometry_heap_overflowed(const cmem_gpu_block_handle& block) {
  cmem_mapping mapping;
  if (failed(cmem_gpu_block_map(block, mapping, 0, kGeometryHeapHeaderSize))) return true;
  cmem_mapping_sync_to_cpu(mapping);
  // The count runs on past the end when an allocation does not fit. Exactly 512 MiB is a heap
  // filled to the brim, with nothing lost.
  return load_unaligned<cframe_geometry_heap_header>(mapping.data).used > kGeometryHeapSize;
}

namespace {

// Whether work that has ended found the current heap full. Only the thread that draws replaces the heap.
bool is_full(cframe_job_batch& batch) {
  uint32_t overflows = batch.geometry_heap_overflows.load();
  // Without a new overflow, the header need not be mapped for each draw. A new one may still
  // concern a heap already replaced: if two submissions overflow the same heap, the second report
  // finds the fresh heap with room, hence the check below.
  if (std::exchange(batch.geometry_heap_overflows_seen, overflows) == overflows) return false;
  return cframe_geometry_heap_overflowed(batch.geometry_heap.block);
}

gpu::Address give_heap(cframe_job_batch& batch) {
  // Makes the next submission carry this heap, so that its completion checks it for overflow.
  batch.geometry_heap_given = true;
  return batch.geometry_heap.block.address;
}

}  // namespace

// Gives the address of a heap with room as far as is known by now, or 0 for an internal context or
// when memory ran out. Overflow shows only once work has completed, so draws submitted before that
// may still get the full heap.
gpu::Address cframe_job_geometry_heap(cframe_job_context& jobs) {
  if (jobs.is_internal || !cframe_job_batch_open(jobs)) return 0;
  cframe_job_batch& batch = *jobs.open_batch;
  cframe_geometry_heap& heap = batch.geometry_heap;
  if (heap && is_full(batch)) {
    // Without memory to set the full heap aside, later draws fail with it, as those already submitted do.
    cmem_array<cframe_geometry_heap>& full = batch.full_geometry_heaps;
    if (failed(full.reserve(full.size() + 1))) return give_heap(batch);
    (void)full.push_back(std::move(heap));
    // Draws given it since the last submission fail on the GPU, and their submission now carries the new heap.
    if (batch.geometry_heap_given) batch.dropped_work.store(true);
  }
  // Reached by a batch's first request and after a full heap was moved away, which leaves this one
  // empty.
  if (!heap) heap = cframe_geometry_heap_create(jobs.geometry_heaps);
  return heap ? give_heap(batch) : 0;
}

Result cframe_tiler_heap_context_init(cframe_tiler_heap_context& heap, cctx_context& context) {
  // Starts with a buffer for no particular need; cframe_scratch_ensure swaps it when a job asks
  // for more.
  heap.scratch = cframe_scratch_get(context, 0, 0);
  return heap.scratch ? Result::Ok : Result::OutOfMemory;
}

void cframe_tiler_heap_context_term(cframe_tiler_heap_context& heap) { heap = {}; }

void cframe_tiler_mark_stale(cframe_tiler_heap_context& heap) { heap.needs_new_record = true; }

Result cframe_scratch_keep(cframe_job_context& jobs) {
  // The Batch slot, because the record is shared by all jobs of the batch and the buffer must
  // outlast the last of them.
  return cframe_job_slot_add_object(jobs, jobs.heap_context.scratch, JobSlot::Batch);
}

gpu::Address cframe_thread_storage_write(cframe_job_context& jobs) {
  cframe_tiler_heap_context& heap = jobs.heap_context;
  // The buffer is kept before its record is uploaded, so no job can be given a record whose buffer
  // might go away.
  if (!heap.scratch || failed(cframe_scratch_keep(jobs))) return 0;
  gpu::ThreadStorage* record = cframe_job_upload(jobs, heap.scratch->record);
  if (!record) return 0;
  heap.needs_new_record = false;
  return heap.record = gpu_address_of(record);
}

gpu::Address cframe_scratch_ensure(cframe_job_context& jobs, gles_job_storage storage) {
  if (!cframe_job_batch_open(jobs)) return 0;
  cframe_tiler_heap_context& heap = jobs.heap_context;
  // Rounds up to a power of two in stack units: a need of five units gives exponent 3, which is
  // room for eight.
  unsigned stack_exponent = ceil_log2(div_round_up<uint64_t>(storage.stack_bytes, gpu::ThreadStorage::kStackUnit));
  // The stack need does not fall again, so a small job after a large one causes no swap.
  stack_exponent = std::max(stack_exponent, heap.highest_stack_exponent);
  if (!heap.scratch || !heap.scratch->covers(stack_exponent, storage.workgroup_bytes)) {
    RefPtr<cframe_scratch> larger = cframe_scratch_get(jobs.context, stack_exponent, storage.workgroup_bytes);
    if (!larger) return 0;
    // Jobs of the open batch may still point at the old buffer's record; the batch keeps what the record names.
    heap.scratch = std::move(larger);
    cframe_tiler_mark_stale(heap);
  }
  // Stored only once a buffer covers it, so a failed request does not raise the need of later
  // jobs.
  heap.highest_stack_exponent = stack_exponent;
  // Jobs of the same batch share one record until a swap or the batch's close makes it stale.
  return heap.needs_new_record ? cframe_thread_storage_write(jobs) : heap.record;
}

Result cframe_job_keep_blend_shaders(cframe_job_context& jobs, const gles_job_list& list) {
  for (cblend_shader* shader : std::span(list.blend_shaders).first(list.blend_shader_count)) {
    // Kept by the batch, not by a single command's slot, so the shaders stay until the whole batch
    // has completed.
    TRY(cframe_job_slot_add_object(jobs, RefPtr(shader), JobSlot::Batch));
  }
  return Result::Ok;
}

}  // namespace quor
