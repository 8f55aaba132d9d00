// Submits a pass: its geometry jobs as one command, and when it ends, its fragment jobs as another.
#include <thread>

#include "cframe/jobs/tiling.h"
#include "cframe/pass/frame_record.h"
#include "cframe/tracker/tracker_module.h"

namespace quor {

// One flush as it passes through cframe_flush_prepare and then cframe_flush_finish. Both must get
// the same object, since the first notes in it what the second needs to know. It refers to the
// frame without owning it, so the frame must outlive it.
struct cframe_flush_context {
  cframe_frame& frame;
  // When false, only geometry jobs are submitted and the pass stays open for more draws.
  bool end_of_pass;
  bool discard_after;
  // Set once the fragment chain has been submitted; end_pass then hands on no earlier completion.
  bool fragment_submitted = false;
};

namespace {

using gpu::CoreRequirement;
using gpu::TilerContext;

constexpr uint32_t kMaxPassesInFlight = 12;
constexpr uint32_t kMaxLightPassesInFlight = 59;  // Of internal frames, and those without targets.
constexpr std::chrono::microseconds kThrottleSleep{500};

uint16_t hierarchy_of(const cframe_frame& frame) {
  if (frame.flags.has(FrameFlag::Internal)) return kCoarsestHierarchy;
  cobj_extent size = frame.targets.size;
  // An unknown count is taken as the largest possible one.
  uint64_t vertices = frame.pass.has_unknown_counts ? UINT64_MAX : frame.pass.vertex_count;
  // Widened before multiplying: 65536 by 65536 pixels is 2 to the power of 32, which would wrap to
  // 0 in 32 bits.
  return cframe_frame_select_hierarchy(frame.context.gpu_properties, vertices,
                                       uint64_t{size.width} * size.height * size.depth);
}

Result make_tiler_heap(cframe_frame& frame, uint16_t hierarchy, bool end_of_pass) {
  cobj_extent size = frame.targets.size;
  // The heap serves the pass to its end. While more draws may follow, or counts are unknown, its
  // need cannot be worked out, so the largest size stands.
  uint64_t pages = kLargestTilerHeapPages;
  if (end_of_pass && !frame.pass.has_unknown_counts) {
    // The layers share one heap, so the bins of a single layer are multiplied by their number.
    uint32_t bins = cframe_bin_count(hierarchy, size.width, size.height) * size.depth;
    pages = cframe_tiler_heap_pages(frame.context.gpu_properties, bins, frame.pass.vertex_count);
  }
  std::optional<gpu::TilerHeap> heap = cframe_job_tiler_range(*frame.jobs, pages);
  // An address of 0 means that the pass has no heap, both here and in cframe_layer_tiler_context.
  frame.pass.tiler_heap = heap ? gpu_address_of(cframe_job_upload(*frame.jobs, *heap)) : 0;
  return frame.pass.tiler_heap ? Result::Ok : Result::OutOfMemory;
}

// Fills the tiler context that the layer's draws point at, with the pass's tiler heap, made when the pass has none.
Result cframe_layer_tiler_context(cframe_frame& frame, cframe_layer_tiler& layer, uint16_t hierarchy,
                                  bool end_of_pass) {
  if (!frame.pass.tiler_heap) TRY(make_tiler_heap(frame, hierarchy, end_of_pass));
  // Written in place, because jobs already hold this address; it must therefore happen before the
  // geometry chain is submitted.
  TilerContext& context = *layer.context;
  context.set(TilerContext::kHierarchyMask, hierarchy).set(TilerContext::kSamplePattern, frame.targets.pattern);
  // Sizes are stored less one, so 1920 becomes 1919. A size of 0 would wrap, but
  // cframe_frame_add_draw refuses such frames.
  context.set(TilerContext::kWidthMinus1, frame.targets.size.width - 1);
  context.set(TilerContext::kHeightMinus1, frame.targets.size.height - 1)
      .set(TilerContext::kHeap, frame.pass.tiler_heap);
  return Result::Ok;
}

Result cframe_frame_setup_tiling(cframe_frame& frame, bool end_of_pass) {
  uint16_t hierarchy = hierarchy_of(frame);
  for (cframe_layer_entry& layer : frame.layers.entries) {
    // Layers without a context had no draws. The exchange also passes over a layer set up by an
    // earlier flush of the same pass, whose context submitted jobs may be using, while a layer
    // first drawn to since then is still filled.
    if (!layer.tiler.context || std::exchange(layer.tiler.is_set_up, true)) continue;
    TRY(cframe_layer_tiler_context(frame, layer.tiler, hierarchy, end_of_pass));
  }
  return Result::Ok;
}

Result cframe_frame_submit_job_lists(cframe_frame& frame, bool end_of_pass) {
  cframe_job_lists& lists = frame.lists;
  TRY(cframe_frame_end_open_timers(frame));
  cframe_job_lists_flush_pending(lists);
  cframe_job_lists_merge(lists);
  TRY(cframe_frame_setup_tiling(frame, end_of_pass));
  // Otherwise it is the fragment chain that waits for earlier work. Without targets there is none,
  // so the geometry command takes that dependency.
  if (cframe_frame_is_targetless(frame)) {
    TRY(cframe_job_slot_add_dependency(*frame.jobs, JobSlot::Geometry, frame.completion.get()));
  }
  TRY(cframe_job_lists_pad(lists));
  // The record is taken before the reset empties the lists it is built from.
  cmar_job_chain chain = cframe_job_lists_chain_record(lists, lists.chain_c.first);
  cframe_job_lists_reset(lists);
  return cframe_job_submit(*frame.jobs, JobSlot::Geometry, chain);
}

bool needs_fragment_jobs(const cframe_flush_context& flush) {
  const cframe_frame& frame = flush.frame;
  if (cframe_frame_is_targetless(frame) || cobj_extent_is_zero(frame.targets.size)) return false;
  // Buffers written and then invalidated need no rendering: written 0b11 with invalidated 0b01
  // leaves 0b10 and runs the jobs, whereas invalidated 0b11 leaves nothing. Side effects,
  // occlusion counts and saved local storage call for fragment jobs even then.
  return (frame.pass.written & ~frame.targets.invalidated) ||
         frame.pass.draw_flags.has_any(JobListFlag::FragmentSideEffects | JobListFlag::CountsOcclusion) ||
         cframe_frame_saves_local_storage(frame, !flush.discard_after);
}

// Puts in front of the pass's fragment jobs what must run on the fragment slot before them: the second chain of the job
// lists and, when the layers are rendered after fragment pilots ran in the pass, an empty pass, for which the layers'
// jobs wait.
Result cframe_empty_pass_job(cframe_frame& frame, cframe_fragment_chain& chain, bool renders_layers) {
  cframe_job_lists& lists = frame.lists;
  if (cframe_job_lists_next_index(lists) != 0) {
    // This assigns the chain and does not append to it, so it has to come before anything else is
    // added.
    chain.jobs = lists.chain_b;
    chain.requirements |= cframe_job_lists_chain_record(lists, cframe_job_lists_first_b(lists)).requirements;
    cframe_job_lists_reset_b(lists);
  }
  // The count is cleared by the left operand, which is always evaluated, so pilots of this pass
  // are forgotten even when no layers are rendered.
  if (std::exchange(lists.fragment_pilot_count, 0) == 0 || !renders_layers) return Result::Ok;
  // Tile bounds include their last tile, hence the edge less one.
  constexpr uint16_t kLastTile = cframe_empty_pass_template::kEmptyPassTileEdge - 1;
  gpu::FragmentJob job;
  job.bounds.set(gpu::TileBounds::kMaxX, kLastTile).set(gpu::TileBounds::kMaxY, kLastTile);
  TRY(cframe_fbd_empty_pass_descriptor(frame.layers, job.framebuffer));
  gpu::FragmentJob* empty = cframe_job_upload(*frame.jobs, job);
  if (!empty) return Result::OutOfMemory;
  chain.jobs.append_in_order(empty->header);
  chain.requirements |= CoreRequirement::Fragment;
  return Result::Ok;
}

Result submit_fragment_jobs(cframe_flush_context& flush) {
  cframe_frame& frame = flush.frame;
  cframe_fragment_chain chain;
  if (frame.timers.empty()) cframe_frame_skip_known_clears(frame);
  bool renders_layers = needs_fragment_jobs(flush);
  TRY(cframe_empty_pass_job(frame, chain, renders_layers));
  if (renders_layers) {
    // The two timing calls enclose the layers' jobs and so leave out what cframe_empty_pass_job
    // put in front.
    TRY(cframe_frame_time_fragment_chain(frame, chain.jobs, true));
    TRY(cframe_frame_render_layers(frame, !flush.discard_after, chain));
    TRY(cframe_frame_time_fragment_chain(frame, chain.jobs, false));
    if (!frame.timers.empty()) chain.requirements |= CoreRequirement::Fragment | CoreRequirement::Permanent;
  }
  // With no jobs nothing is submitted and fragment_submitted stays false, so end_pass carries the
  // earlier completion over to the next pass.
  if (!chain.jobs.first) return Result::Ok;
  TRY(cframe_frame_submit_chain(frame, chain));
  flush.fragment_submitted = true;
  return Result::Ok;
}

Result submit(cframe_flush_context& flush) {
  cframe_frame& frame = flush.frame;
  // Comes before the look at the lists, so that jobs the clear adds go out too. In a flush that
  // leaves the pass open the clear stays pending.
  if (flush.end_of_pass && frame.pass.pending_clear) TRY(cframe_frame_draw_pending_clear(frame));
  if (!frame.lists.empty()) TRY(cframe_frame_submit_job_lists(frame, flush.end_of_pass));
  return flush.end_of_pass ? submit_fragment_jobs(flush) : Result::Ok;
}

void wait_for_room(const cframe_frame& frame) {
  bool is_light = frame.flags.has_any(FrameFlag::Internal | FrameFlag::Targetless);
  // With 13 batches in flight an ordinary frame sleeps in steps of 500 microseconds until 12 are
  // left; a light one goes on until there are 60.
  while (frame.jobs->batches_in_flight > (is_light ? kMaxLightPassesInFlight : kMaxPassesInFlight)) {
    std::this_thread::sleep_for(kThrottleSleep);
  }
}

void end_pass(const cframe_flush_context& flush) {
  cframe_frame& frame = flush.frame;
  // The fragment command has the earlier passes behind it already, as far as that is wanted.
  RefPtr<cmar_event> earlier_passes = flush.fragment_submitted ? nullptr : frame.completion;
  cframe_frame_reset_pass(frame, earlier_passes.get());
  // Once the contents are declared worthless, the next pass has no reason to load them.
  if (flush.discard_after) cframe_frame_invalidate_mask(frame, kAllBuffers | kPixelLocalStorage);
  wait_for_room(frame);
}

RefPtr<cmar_event> completion_so_far(cframe_frame& frame, bool pass_ended) {
  // The open pass has no completion of its own yet, so a marker stands for the work submitted up
  // to here.
  if (!pass_ended) return cframe_frame_enqueue_marker(frame);
  if (frame.completion) return frame.completion;
  // Nothing was ever submitted, so the caller gets an event that is already complete and a wait on
  // it returns at once.
  RefPtr<cmar_event> done = cmar_event_create(frame.context);
  if (done) cmar_event_signal(*done, EventStatus::Complete);
  return done;
}

// Once a slot is closed, nothing that waits for it can wait for ever.
void close_slot_behind_submissions(cframe_frame& frame, JobSlot slot) {
  if (!frame.jobs->open_batch) return;
  cmar_event* last = cframe_job_last_event(*frame.jobs);
  cframe_job_slot_close(*frame.jobs, slot, last ? last : frame.completion.get());
}

// The accesses to a replaced instance were dropped as it was replaced, so that what still reads it is unknown: it is
// never written in place again. What the record gathered since concerned only the fresh instance.
void give_back_replaced_targets(cframe_frame& frame) {
  cmem_array<cframe_replaced_target>& replaced = frame.replaced_targets;
  // Walked from the end because a surface can be replaced twice, A by B and then B by C. Undoing
  // the last replacement brings back B, which is what the first entry expects to find before it
  // restores A. Walked forwards, the first entry would see C and be skipped.
  for (size_t index = replaced.size(); index-- > 0;) {
    cframe_replaced_target& target = replaced[index];
    // The surface has moved on to another instance, so this entry no longer describes it and is
    // left alone.
    if (cobj_surface_get_instance(*target.surface) != target.fresh) continue;
    cdeps_tracker_drop_all(*target.record);
    cdeps_tracker_set_state(*target.record, TrackerState::ReadUntracked);
    cobj_surface_restore_storage(*target.surface, std::move(target.previous));
  }
  replaced.clear();
}

cframe_flush_context cframe_flush_context_init(cframe_frame& frame, bool end_of_pass, bool discard_after) {
  // Work without targets is all submitted at once.
  end_of_pass = end_of_pass || cframe_frame_is_targetless(frame);
  return {frame, end_of_pass, discard_after};
}

}  // namespace

Result cframe_flush_prepare(cframe_flush_context& flush) {
  cframe_frame& frame = flush.frame;
  Result result = submit(flush);
  if (!failed(result)) return result;
  // Only while no fragment command has been submitted, since such a command would write to the
  // fresh instances.
  if (!flush.fragment_submitted) give_back_replaced_targets(frame);
  cframe_frame_reset_content(frame);
  return result;
}

// Meant to follow a cframe_flush_prepare that succeeded; after a failed one the frame has already
// been reset.
Result cframe_flush_finish(const cframe_flush_context& flush, RefPtr<cmar_event>* event) {
  cframe_frame& frame = flush.frame;
  if (flush.end_of_pass) {
    end_pass(flush);
  } else {
    close_slot_behind_submissions(frame, JobSlot::Geometry);
    TRY(cframe_job_flush_queue(*frame.jobs));
  }
  if (event) *event = completion_so_far(frame, flush.end_of_pass);
  // A caller who asked for an event and got none is told OutOfMemory, although the work itself has
  // been submitted.
  return !event || *event ? Result::Ok : Result::OutOfMemory;
}

namespace {

Result run(cframe_flush_context flush, RefPtr<cmar_event>* event) {
  // Emptied first, so that a failed flush does not leave an older event in the caller's hands.
  if (event) event->reset();
  TRY(cframe_flush_prepare(flush));
  return cframe_flush_finish(flush, event);
}

}  // namespace

// A waiter on geometry alone needs only the geometry jobs submitted, so the pass may stay open;
// any other access value ends it. The contents are kept in both cases.
cframe_flush_context* cframe_flush_context_alloc(cframe_frame& frame, AccessValue value) {
  return cmem_new<cframe_flush_context>(cframe_module_heap(frame.context),
                                        cframe_flush_context_init(frame, value != AccessValue::Geometry, false));
}

void cframe_flush_context_free(cframe_flush_context* flush) { cmem_delete(flush); }

// Shared by the end of a pass and by the read-back in cframe_frame_resolve_target. Its
// dependencies are added before the submission they are to hold back.
Result cframe_frame_submit_chain(cframe_frame& frame, cframe_fragment_chain& chain) {
  cframe_job_context& jobs = *frame.jobs;
  TRY(cframe_layer_flush_pending(frame.layers));
  for (cframe_layer_record& layer : frame.layer_records) cframe_frame_shader_release_views(layer.held);
  if (!frame.flags.has(FrameFlag::Unordered))
    TRY(cframe_job_slot_add_dependency(jobs, JobSlot::Fragment, frame.completion.get()));
  // Used once: the exchange clears it, so the next chain does not wait for it again.
  TRY(cframe_job_slot_add_dependency(jobs, JobSlot::Fragment, std::exchange(frame.dependency, nullptr).get()));
  TRY(cframe_job_submit(jobs, JobSlot::Fragment, cframe_fragment_chain_record(chain.jobs, chain.requirements)));
  // Noted after the submission, so that a chain that failed leaves no record of writes that never
  // happened.
  if (chain.stored) cframe_frame_note_writes(frame, *chain.stored);
  cframe_layer_records_take_saves(frame.layer_records, chain.saves);
  return Result::Ok;
}

Result cframe_frame_flush(cframe_frame& frame, RefPtr<cmar_event>* event, bool end_of_pass, bool discard_after) {
  return run(cframe_flush_context_init(frame, end_of_pass, discard_after), event);
}

// Written buffers count even without jobs, because a copy that replaces the target leaves only its
// masks behind.
bool cframe_frame_has_pending_draws(const cframe_frame& frame) {
  return frame.pass.has_jobs || frame.pass.written || frame.pass.pending_clear;
}

bool cframe_frame_needs_flush(const cframe_frame& frame) {
  return cframe_frame_has_pending_draws(frame) || !frame.timers.empty();
}

// Takes effect only when no work is waiting; a frame with draws, a pending clear or timers is left
// as it is.
void cframe_frame_discard(cframe_frame& frame) {
  if (!cframe_frame_needs_flush(frame)) cframe_frame_reset_content(frame);
}

void cframe_frame_close_slot(cframe_frame& frame, JobSlot slot) {
  // The geometry slot is judged by the job lists alone. For the others, enabled targets are enough
  // to count as work, even before the first draw.
  bool holds_work = slot == JobSlot::Geometry ? !frame.lists.empty()
                                              : cframe_frame_needs_flush(frame) || cframe_rt_enabled(frame.targets);
  // A slot that still holds work stays open, and slots beyond Fragment are ignored.
  if (!holds_work && slot <= JobSlot::Fragment) close_slot_behind_submissions(frame, slot);
}

}  // namespace quor
