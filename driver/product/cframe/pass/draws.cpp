// Takes the resources and the jobs of a draw into the pass.
#include "cframe/pass/frame_record.h"

namespace quor {
namespace {

// A pass whose descriptors and varyings have grown to this is flushed.
constexpr uint64_t kPassMemoryLimit = 120 * kMiB;

// Where an access by some jobs is recorded.
struct AccessRoute {
  JobSlot first;  // The slot that must wait,
  JobSlot last;   // and the one after which the access is over.
  AccessValue value;
};

// Tells which slot has to wait and which one ends the access. For an access by the whole batch,
// geometry must wait for earlier writers, while later users wait until the batch is over.
AccessRoute route_of(const cframe_frame& frame, JobSlot access) {
  // A frame without targets gets no fragment jobs, so even an access declared for the fragment
  // slot is recorded against geometry.
  if (access == JobSlot::Geometry || cframe_frame_is_targetless(frame)) {
    return {JobSlot::Geometry, JobSlot::Geometry, AccessValue::Geometry};
  }
  if (access == JobSlot::Fragment) return {JobSlot::Fragment, JobSlot::Fragment, AccessValue::Fragment};
  return {JobSlot::Geometry, JobSlot::Batch, AccessValue::Batch};
}

// A resource that has never been written while tracked needs no entries for its reads.
bool read_stays_untracked(cdeps_tracker& record) {
  // Writers in the record or in its subtree still have to be waited for, so such a read takes the
  // full path.
  if (record.state == TrackerState::Tracked || record.writers.count || record.writers.subtree_count) return false;
  // The new state remembers that reads went by without entries.
  if (record.state == TrackerState::Untouched) cdeps_tracker_set_state(record, TrackerState::ReadUntracked);
  return true;
}

// Draw after draw reads the same resources, and once a batch has read one in order, reading it again changes nothing.
bool repeats_read(const cdeps_tracker& record, const AccessRoute& route, const cmar_event& first_event,
                  const cmar_event& event) {
  // The geometry stage keeps a record of its own, which must name this batch's event and must not
  // be a write. A route that starts at the fragment slot has no such record to compare.
  bool repeats_stage0 =
      route.first != JobSlot::Geometry || (record.stage0_access.event.get() == &first_event && !record.stage0_wrote);
  return repeats_stage0 && cdeps_tracker_repeats_ordered_read(record, event);
}

Result cframe_job_slot_track_resource(cframe_frame& frame, cdeps_tracker& record, const AccessRoute& route,
                                      bool write) {
  if (!write && read_stays_untracked(record)) return Result::Ok;
  // From the first write on the resource is tracked, and read_stays_untracked no longer lets its
  // reads pass.
  if (write && record.state != TrackerState::Tracked) cdeps_tracker_set_state(record, TrackerState::Tracked);

  cmar_event* first_event = cframe_job_slot_event(*frame.jobs, route.first);
  cmar_event* event = cframe_job_slot_event(*frame.jobs, route.last);
  if (!first_event || !event) return Result::OutOfMemory;
  if (!write && repeats_read(record, route, *first_event, *event)) return Result::Ok;
  // The waits go to the first slot of the route, so that the earliest stage holds back, while the
  // event recorded for others is that of the last slot, when the access is really over.
  cmar_eventlist* waits = cframe_job_slot_eventlist(*frame.jobs, route.first);
  if (!waits) return Result::OutOfMemory;
  // This must come after the repeats_read test: set earlier, the record would name this very event
  // and the test would compare the access with itself.
  if (route.first == JobSlot::Geometry) cdeps_tracker_set_stage0_access(record, frame, *first_event, write);
  if (write) return cdeps_tracker_add_writer_deps(record, *waits, *event, &frame, route.value);
  return cdeps_tracker_add_reader_deps(record, *waits, *event, &frame, route.value);
}

// Gives the address of the layer's tiler context, uploading a blank one on first use. Draws point
// at it long before it is filled: cframe_layer_tiler_context writes its fields at the flush, when
// the vertex count is known.
Result tiler_context_of(cframe_frame& frame, unsigned layer, gpu::Address& address) {
  if (layer >= frame.targets.size.depth) return Result::BadInput;
  // A reference to the pointer, so that the new context is stored in the layer's entry and shared
  // by its later draws.
  gpu::TilerContext*& context = frame.layers.entries[layer].tiler.context;
  if (!context) context = cframe_job_upload(*frame.jobs, gpu::TilerContext());
  address = gpu_address_of(context);
  return context ? Result::Ok : Result::OutOfMemory;
}

Result patch_job(cframe_frame& frame, gpu::JobHeader& job, unsigned layer, gpu::Address thread_storage) {
  constexpr auto kThreadStorage = gpu::DrawDescriptor::kThreadStorage;
  switch (job.get(gpu::JobHeader::kType)) {
    case gpu::JobType::Compute:
    case gpu::JobType::Vertex:
      reinterpret_cast<gpu::ComputeJob&>(job).draw.set(kThreadStorage, thread_storage);
      return Result::Ok;
    // This job carries two draws. The first is set here, and falling through sets the second
    // together with the tiler context, which relies on the job sharing the layout of a TilerJob up
    // to those fields.
    case gpu::JobType::IndexedVertex:
      reinterpret_cast<gpu::IndexedVertexJob&>(job).vertex_draw.set(kThreadStorage, thread_storage);
      [[fallthrough]];
    case gpu::JobType::Tiler:
      reinterpret_cast<gpu::TilerJob&>(job).draw.set(kThreadStorage, thread_storage);
      return tiler_context_of(frame, layer, reinterpret_cast<gpu::TilerJob&>(job).tiler_context);
    default: return Result::Ok;
  }
}

Result cframe_frame_patch_draw(cframe_frame& frame, const gles_job_list& draw) {
  TRY(cframe_job_keep_blend_shaders(*frame.jobs, draw));
  gpu::Address thread_storage = cframe_scratch_ensure(*frame.jobs, draw.storage);
  if (!thread_storage) return Result::OutOfMemory;
  for (const gles_job_entry& entry : draw.jobs()) {
    // One job for each layer: first_layer 2 with layer_count 3 patches layers 2, 3 and 4. In a
    // frame of depth 4 the last of these makes tiler_context_of return BadInput.
    for (unsigned i = 0; i < entry.layer_count; ++i) {
      TRY(patch_job(frame, cframe_job_of_layer(entry, i), entry.first_layer + i, thread_storage));
    }
  }
  return Result::Ok;
}

Result cframe_frame_prepare_draw(cframe_frame& frame, BufferMask read, BufferMask written) {
  cframe_pass& pass = frame.pass;
  cframe_rt_state& state = frame.targets;
  // Done before the early return, since even a draw that repeats earlier masks can end the
  // uniformity of what it writes.
  pass.uniform &= ~cframe_targets_meeting(written);
  // The first draw to a buffer takes the long way; a second one with the same masks stops here,
  // unless the buffer was invalidated in between.
  bool changes_nothing =
      !((read | written) & ~pass.read) && !(written & ~pass.written) && !(written & state.invalidated);
  if (changes_nothing) return Result::Ok;

  TRY(cframe_frame_attachment_deps(frame, read, written));
  // Written buffers are started like read ones, because a draw may cover only part of them and the
  // rest must survive.
  cframe_frame_start_targets(frame, read | written);
  cframe_rt_mark_written(frame, written);
  state.invalidated &= ~cframe_targets_meeting(written);
  return Result::Ok;
}

// The mask does not say which layers the draw reached, so the invalidation is lifted in all of
// them.
void forget_layer_invalidation(cframe_frame& frame, BufferMask written) {
  for (cframe_layer_record& layer : frame.layer_records) layer.invalidated &= ~cframe_targets_meeting(written);
}

// An axis at kUnbounded is not checked.
bool lies_outside(const gles_job_list::Box& box, cobj_extent size) {
  constexpr uint32_t kUnbounded = gles_job_list::kUnbounded;
  return (box.max_x != kUnbounded && box.max_x > size.width) || (box.max_y != kUnbounded && box.max_y > size.height);
}

// Waiting for the previous incremental flush leaves at most one of them unfinished. The pass ends
// without discarding, so that the draws still to come find its contents.
Result render_incrementally(cframe_frame& frame) {
  if (frame.incremental_flush) cmar_event_wait(*frame.incremental_flush);
  return cframe_frame_flush(frame, &frame.incremental_flush, true, false);
}

}  // namespace

Result cframe_frame_track_resource(cframe_frame& frame, const cframe_resource& resource, bool write) {
  AccessRoute route = route_of(frame, resource.access);
  // The record and the instance are independent: without a record no ordering is added, and
  // without an instance there is no memory to hold.
  if (resource.record) TRY(cframe_job_slot_track_resource(frame, *resource.record, route, write));
  if (!resource.instance) return Result::Ok;
  if (write) cobj_instance_begin_write(*resource.instance, nullptr, nullptr);
  // Only imported memory has ranges to list, and draw after draw reads memory of the driver's own.
  if (resource.instance->import_count) {
    TRY(cframe_frame_add_ranges(*frame.jobs, route.first, *resource.instance, write));
    // A batch access touches the memory from both commands, so the fragment slot lists the ranges
    // too.
    if (route.last != route.first)
      TRY(cframe_frame_add_ranges(*frame.jobs, JobSlot::Fragment, *resource.instance, write));
  }
  return cframe_job_slot_add_instance(*frame.jobs, *resource.instance, route.last);
}

// A failure stops the walk, and the resources before it stay tracked.
Result cframe_frame_track_resources(cframe_frame& frame, std::span<const cframe_resource> written) {
  for (const cframe_resource& resource : written) TRY(cframe_frame_track_resource(frame, resource, true));
  return Result::Ok;
}

Result cframe_frame_track_inputs(cframe_frame& frame, std::span<const cframe_resource> read) {
  for (const cframe_resource& resource : read) TRY(cframe_frame_track_resource(frame, resource, false));
  return Result::Ok;
}

Result cframe_frame_add_resource(cframe_frame& frame, cframe_kept_object object) {
  return cframe_job_slot_add_object(*frame.jobs, std::move(object), JobSlot::Batch);
}

Result cframe_frame_add_resources(cframe_frame& frame, std::span<cframe_kept_object> objects) {
  return cframe_job_slot_add_objects(*frame.jobs, objects, JobSlot::Batch);
}

void cframe_frame_start_targets(cframe_frame& frame, BufferMask buffers) {
  BufferMask targets = cframe_targets_meeting(buffers) & frame.targets.attached;
  // Kept contents turn into loaded ones once: with kept 0b11 and targets 0b01, loaded gains 0b01
  // and kept becomes 0b10. The order matters, as clearing kept first would lose the load.
  frame.pass.loaded |= targets & frame.targets.kept;
  frame.targets.kept &= ~targets;
  cframe_rt_mark_read(frame, targets);
}

Result cframe_frame_admit(cframe_frame& frame, const gles_job_list& draw) {
  cframe_pass& pass = frame.pass;
  BufferMask attached = frame.targets.attached;
  // The steps that can fail come before the draw enters the lists, so a refused draw leaves no
  // jobs behind. Buffers the frame lacks are masked off.
  TRY(cframe_frame_prepare_draw(frame, draw.read & attached, draw.written & attached));
  TRY(cframe_frame_patch_draw(frame, draw));
  if (frame.targets.size.depth > 1) forget_layer_invalidation(frame, draw.written);

  cframe_job_lists_add_draw(frame.lists, draw);
  pass.has_jobs = true;
  pass.draw_flags |= draw.flags;
  // These totals steer the flush: the vertex count sets the tiler hierarchy and heap size, and one
  // unknown count makes the flush assume the largest.
  pass.vertex_count += draw.vertex_count;
  pass.has_unknown_counts |= draw.uses_second_pool;
  pass.local_storage_size = std::max(pass.local_storage_size, draw.local_storage_size);
  if (draw.flags.has(JobListFlag::UsesLocalStorage)) {
    pass.writes_local_storage = true;
    // A draw that uses local storage again cancels an earlier decision to drop it.
    pass.drops_local_storage = false;
  }
  // The draw's box includes its last pixel and a cframe_box ends one past it, so a max_x of 99
  // becomes 100.
  cframe_box box{draw.box.min_x, draw.box.min_y, draw.box.max_x + 1, draw.box.max_y + 1};
  pass.touched = pass.touched.united(box.intersected(frame.targets.whole()));
  return Result::Ok;
}

void cframe_frame_touch_all(cframe_frame& frame) { frame.pass.touched = frame.targets.whole(); }

void cframe_frame_touch_if_changed(cframe_frame& frame, unsigned number, unsigned layer) {
  const cmem_array<cframe_rt_entry>& entries = frame.targets.targets[number].entries;
  if (layer >= entries.size()) return;
  const cframe_rt_entry& entry = entries[layer];
  // The contents lie somewhere other than where the pass renders, so the whole target counts as
  // touched and not just what the draws cover.
  if (entry.source != entry.render || entry.source_slice != entry.slice) cframe_frame_touch_all(frame);
}

Result cframe_frame_add_draw(cframe_frame& frame, const gles_job_list& draw) {
  cobj_extent size = frame.targets.size;
  if (cobj_extent_is_zero(size) || (!cframe_frame_is_targetless(frame) && lies_outside(draw.box, size)))
    return Result::BadInput;
  // Draws go on top of an earlier clear, so the clear has to be drawn first.
  if (frame.pass.pending_clear) TRY(cframe_frame_draw_pending_clear(frame));
  TRY(cframe_frame_admit(frame, draw));
  // Checked after the draw is in: one that takes the pass from 119 to 121 MiB is still part of it
  // and is submitted along with it.
  return cframe_job_context_memory_size(*frame.jobs) < kPassMemoryLimit ? Result::Ok : render_incrementally(frame);
}

// The flags of the pass gather by OR, so one such draw makes this true until they are reset.
bool cframe_frame_has_barrier_draws(const cframe_frame& frame) {
  return frame.pass.draw_flags.has(JobListFlag::FragmentSideEffects);
}

}  // namespace quor
