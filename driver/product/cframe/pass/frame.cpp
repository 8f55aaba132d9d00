// A frame's lifetime, options and events.
#include "cframe/pass/frame_record.h"
#include "cframe/programs/internal_draws.h"

namespace quor {

// Builds and tears down a frame, and gives other code access to its options, damage, draw records
// and events. Creation constructs the frame, then attaches its handle and job context, then sets
// up the layer builder and job lists, which need that context; the handle points back to the frame
// only once all of this has succeeded. The setters store state for later passes, while the queue,
// batch and slot functions go through `jobs`. Teardown clears the handle's back pointer first, so
// whoever still holds the handle finds null instead of a dead frame.
cframe_frame::cframe_frame(cctx_context& context, Flags<FrameFlag> flags)
    : context(context),
      flags(flags),
      replaced_targets(cframe_module_heap(context)),
      damage(cframe_module_heap(context)),
      layer_records(cframe_module_heap(context)),
      timers(cframe_module_heap(context)) {
  cframe_rt_state_init(targets, cframe_module_heap(context));
}

// Also runs for a frame whose creation stopped half-way, hence the tests of `handle` and `jobs`.
// The draw records go before the layers, whose `programs` they were made with, and the job context
// goes last, along with the completion event of the ended passes.
cframe_frame::~cframe_frame() {
  if (handle) handle->frame = nullptr;
  internal_draws.reset();
  clear_draws.reset();
  cframe_layer_records_free(cframe_module_heap(context), layer_records);
  cframe_layer_builder_term(layers);
  cframe_rt_state_term(targets);
  if (jobs) cframe_job_context_release(std::move(jobs), completion.get());
}

cframe_frame_ptr cframe_frame_new(cctx_context& context, Flags<FrameFlag> flags, unsigned slots) {
  cframe_frame_ptr frame(cmem_new<cframe_frame>(cframe_module_heap(context), context, flags));
  if (!frame) return nullptr;
  frame->handle = RefPtr<cframe_handle>::adopt(cmem_pool_new<cframe_handle>(context.cframe->handles));
  frame->jobs = cframe_job_context_create(context, slots, flags.has(FrameFlag::Internal));
  if (!frame->handle || !frame->jobs) return nullptr;
  cframe_layer_builder_init(frame->layers, *frame->jobs);
  if (failed(cframe_job_lists_init(frame->lists, *frame->jobs, cframe_module_heap(context)))) return nullptr;
  frame->handle->frame = frame.get();
  return frame;
}

void cframe_frame_delete(cframe_frame* frame) {
  if (!frame) return;
  // The job context keeps the module, on whose heap the frame lies.
  RefPtr<cframe_job_context> jobs = frame->jobs;
  // The destructor gives up the frame's own reference to the job context, so the local one has to
  // last until the memory is returned.
  cmem_delete(frame);
}

namespace {

// The frame's record of internal draws of one kind, made on its first use; null when there is no memory for it.
template <typename Record>
Record* draw_record(cframe_frame& frame, cmem_ptr<Record>& record) {
  if (!record) record = cmem_make<Record>(cframe_module_heap(frame.context), *frame.jobs, frame.layers.programs);
  return record.get();
}

}  // namespace

cframe_internal_draw_state* cframe_frame_internal_draws(cframe_frame& frame) {
  return draw_record(frame, frame.internal_draws);
}

cframe_clear_state* cframe_frame_clear_draws(cframe_frame& frame) { return draw_record(frame, frame.clear_draws); }

void cframe_frame_set_priority(cframe_frame& frame, QueuePriority priority) {
  cmar_queue_set_priority(*frame.jobs->queue, priority);
}

void cframe_frame_set_prebuilt_programs(cframe_frame& frame, bool enabled,
                                        std::span<const cframe_prebuilt_shader> list) {
  std::span<const cframe_prebuilt_shader>& prebuilt = frame.layers.programs.prebuilt;
  // Emptied first, so that disabling, or a list that is too short, leaves no earlier programs in
  // use.
  prebuilt = {};
  auto first = std::ranges::find(list, kFirstReadbackShaderId, &cframe_prebuilt_shader::id);
  // Only the first id is looked up, so the others must follow it directly in the list. If it is
  // missing, the distance to the end is 0 and the span stays empty. The span points into the
  // caller's list, which must outlive its use here.
  if (enabled && list.end() - first >= kReadbackShaderCount) prebuilt = {first, kReadbackShaderCount};
}

bool cframe_frame_is_targetless(const cframe_frame& frame) { return frame.flags.has(FrameFlag::Targetless); }
void cframe_frame_set_option_pair(cframe_frame& frame, uint32_t kind, uint32_t name) { frame.options = {kind, name}; }
std::array<uint32_t, 2> cframe_frame_get_option(const cframe_frame& frame) { return frame.options; }

void cframe_frame_set_flags(cframe_frame& frame, bool dither, bool tile_signatures) {
  frame.targets.dither = dither;
  frame.targets.tile_signatures = tile_signatures;
}

void cframe_frame_set_partial_updates(cframe_frame& frame, bool partial) { frame.partial_updates = partial; }

void cframe_frame_set_orientation(cframe_frame& frame, unsigned rotation, bool flipped) {
  // The rotation wraps below kFlippedOrientation and the flip adds that constant on top: a
  // rotation of kFlippedOrientation + 1 becomes 1, or kFlippedOrientation + 1 when flipped.
  frame.targets.orientation = rotation % kFlippedOrientation + (flipped ? kFlippedOrientation : 0);
}

Result cframe_frame_set_damage(cframe_frame& frame, std::span<const cframe_box> boxes) {
  // If this fails, `has_damage` keeps its earlier value.
  TRY(frame.damage.resize(boxes.size()));
  std::ranges::copy(boxes, frame.damage.begin());
  // Set for an empty list too: no boxes with the flag set is not the same state as after a reset,
  // where the flag is false.
  frame.has_damage = true;
  return Result::Ok;
}

void cframe_frame_reset_damage(cframe_frame& frame) {
  frame.damage.clear();
  frame.has_damage = false;
}

gles_pool_context& cframe_frame_get_pool_context(cframe_frame& frame) { return frame.jobs->pool_context; }
uint64_t cframe_frame_get_geometry_heap(cframe_frame& frame) { return cframe_job_geometry_heap(*frame.jobs); }

bool cframe_frame_take_dropped_work(cframe_frame& frame) {
  // The exchange reads and clears the mark in one step, so each drop is reported to one caller
  // only. With no open batch the answer is false.
  return frame.jobs->open_batch && frame.jobs->open_batch->dropped_work.exchange(false);
}
bool cframe_frame_has_open_batch(const cframe_frame& frame) { return frame.jobs->open_batch != nullptr; }

RefPtr<cmar_event> cframe_frame_get_slot_object(cframe_frame& frame, JobSlot slot) {
  return RefPtr(cframe_job_slot_event(*frame.jobs, slot));
}

RefPtr<cmar_event> cframe_frame_get_completion_event(const cframe_frame& frame) { return frame.completion; }

void cframe_frame_depend_on(cframe_frame& frame, const cframe_frame* other) {
  // Replaces any earlier dependency. A null `other`, or one without a completion event, leaves the
  // next pass with none.
  frame.dependency = other ? other->completion : nullptr;
}

Result cframe_frame_add_wait_event(cframe_frame& frame, cmar_event& event) {
  return cframe_job_context_wait_event(*frame.jobs, event);
}

RefPtr<cmar_event> cframe_frame_enqueue_marker(cframe_frame& frame) {
  RefPtr<cmar_event> marker;
  if (failed(cmar_enqueue_barrier(*frame.jobs->queue, {}, nullptr, &marker))) return nullptr;
  // The marker is returned only if the flush succeeds; after a failed flush the caller gets null
  // although the barrier is already in the queue.
  return failed(cframe_job_flush_queue(*frame.jobs)) ? nullptr : marker;
}

RefPtr<cframe_handle> cframe_frame_get_handle(cframe_frame* frame) { return RefPtr(cframe_frame_peek_handle(frame)); }
cframe_handle* cframe_frame_peek_handle(const cframe_frame* frame) { return frame ? frame->handle.get() : nullptr; }
void cframe_frame_mark_self_dependency(cframe_frame& frame) { frame.lists.self_dependency = true; }

}  // namespace quor
