// Orders an access behind those that it conflicts with: by flushing their frames, then by depending or by waiting.
#include "cframe/frame.h"
#include "cframe/tracker/tracker_module.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

using Walk = Result (*)(cdeps_tracker&, cdeps_visit_fn);

// A frame that an access conflicts with, and the most that any of its entries asks of its flush.
struct Conflict {
  cframe_frame* frame;
  AccessValue needed;
};

// Flushes change records, so none runs inside the walk.
Result collect_conflicts(cdeps_tracker& record, Walk conflicts, const cframe_frame* own, cmem_array<Conflict>& found) {
  return conflicts(record, [&](const cdeps_entry& entry) {
    cframe_frame* frame = entry.frame();
    if (!frame || frame == own || entry.value == AccessValue::NoFrame || !entry.is_queued()) return Result::Ok;
    auto known = std::ranges::find(found, frame, &Conflict::frame);
    if (known == found.end()) return found.push_back({frame, entry.value});
    known->needed = std::max(known->needed, entry.value);
    return Result::Ok;
  });
}

// Submits the work of every other frame that the walk finds queued. The flushes that were prepared are in `prepared`
// even when a later one fails, and must still be finished.
Result prepare_flushes(cdeps_tracker& record, Walk conflicts, const cframe_frame* own,
                       cdeps_prepared_flushes& prepared) {
  if (record.busy) return Result::Ok;
  record.busy = true;
  ScopeGuard done([&] { record.busy = false; });
  cmem_array<Conflict> found(record.context->cdeps->heap);
  TRY(collect_conflicts(record, conflicts, own, found));
  TRY(prepared.flushes.reserve(found.size()));
  for (const Conflict& conflict : found) {
    cframe_flush_context* flush = cframe_flush_context_alloc(*conflict.frame, conflict.needed);
    if (!flush) return Result::OutOfMemory;
    Result result = cframe_flush_prepare(*flush);
    if (failed(result)) {
      cframe_flush_context_free(flush);
      return result;
    }
    (void)prepared.flushes.push_back(flush);
  }
  return Result::Ok;
}

// Every flush is finished, whatever the others give. Gives the last failure.
Result finish_flushes(cdeps_prepared_flushes& prepared) {
  Result result = Result::Ok;
  for (cframe_flush_context* flush : prepared.flushes) {
    Result finished = cframe_flush_finish(*flush, nullptr);
    if (failed(finished)) result = finished;
    cframe_flush_context_free(flush);
  }
  prepared.flushes.clear();
  return result;
}

Result flush_other_frames(cdeps_tracker& record, Walk conflicts, const cframe_frame* own) {
  cdeps_prepared_flushes prepared(record.context->cdeps->heap);
  Result result = prepare_flushes(record, conflicts, own, prepared);
  Result finished = finish_flushes(prepared);
  return failed(result) ? result : finished;
}

bool is_own_unsubmitted(const cdeps_entry& entry, const cframe_frame* own) {
  return own && entry.handle.get() == cframe_frame_peek_handle(own) && entry.is_queued();
}

Result add_order_waits(cdeps_tracker& record, Walk conflicts, cmar_eventlist& waits, const cmar_event* event,
                       const cframe_frame* own) {
  return conflicts(record, [&](const cdeps_entry& entry) {
    if (entry.event == event || is_own_unsubmitted(entry, own)) return Result::Ok;
    return cmar_eventlist_add(waits, entry.event.get(), WaitKind::Order);
  });
}

Result flush_and_depend(cdeps_tracker& record, Walk conflicts, cmar_eventlist& waits, const cmar_event* event,
                        const cframe_frame* own) {
  TRY(flush_other_frames(record, conflicts, own));
  return add_order_waits(record, conflicts, waits, event, own);
}

Result wait_for(cdeps_tracker& record, Walk conflicts, const cframe_frame* own) {
  return conflicts(record, [&](const cdeps_entry& entry) {
    if (is_own_unsubmitted(entry, own)) return Result::Ok;
    return is_error(cmar_event_wait(*entry.event)) ? Result::BadInput : Result::Ok;
  });
}

}  // namespace

Result cdeps_tracker_add_reader_deps(cdeps_tracker& record, cmar_eventlist& waits, cmar_event& event,
                                     cframe_frame* frame, AccessValue value) {
  uint64_t generation = cdeps_tracker_writer_generation(record);
  TRY(flush_and_depend(record, cdeps_tracker_visit_writers, waits, &event, frame));
  TRY(cdeps_tracker_add_reader(record, event, frame, value));
  if (record.last_reader == &event) record.ordered_read_generation = generation;
  return Result::Ok;
}

Result cdeps_tracker_add_writer_deps(cdeps_tracker& record, cmar_eventlist& waits, cmar_event& event,
                                     cframe_frame* frame, AccessValue value) {
  TRY(flush_and_depend(record, cdeps_tracker_visit_all, waits, &event, frame));
  return cdeps_tracker_add_writer(record, event, frame, value);
}

void cdeps_tracker_set_stage0_access(cdeps_tracker& record, cframe_frame& frame, cmar_event& event, bool write) {
  cdeps_entry& last = record.stage0_access;
  bool conflicts = last.event && (write || record.stage0_wrote) && is_own_unsubmitted(last, &frame);
  if (conflicts) cframe_frame_mark_self_dependency(frame);
  if (last.event != &event) last = {RefPtr(&event), cframe_frame_get_handle(&frame), AccessValue::Geometry};
  record.stage0_wrote = write;
}

Result cdeps_tracker_flush_for_write(cdeps_tracker& record, cframe_frame* frame) {
  return flush_other_frames(record, cdeps_tracker_visit_all, frame);
}

Result cdeps_tracker_flush_chain_writers(cdeps_tracker& record, cframe_frame* frame) {
  return flush_other_frames(record, cdeps_tracker_visit_writers, frame);
}

Result cdeps_tracker_wait_writers(cdeps_tracker& record, cframe_frame* frame) {
  return wait_for(record, cdeps_tracker_visit_writers, frame);
}

Result cdeps_tracker_wait_all(cdeps_tracker& record) { return wait_for(record, cdeps_tracker_visit_all, nullptr); }

Result cdeps_tracker_copy_prepare(cdeps_tracker& record, cmar_eventlist& waits) {
  cmem_heap& heap = record.context->cdeps->heap;
  cdeps_prepared_flushes* prepared = cmem_new<cdeps_prepared_flushes>(heap, heap);
  if (!prepared) return Result::OutOfMemory;
  // A flush prepared here may copy into a new instance of this very record, and that copy is committed before the
  // flush returns; so the record takes these flushes only once they are all prepared.
  Result result = prepare_flushes(record, cdeps_tracker_visit_writers, nullptr, *prepared);
  if (!failed(result)) result = add_order_waits(record, cdeps_tracker_visit_writers, waits, nullptr, nullptr);
  record.prepared_flushes = prepared;
  if (failed(result)) cdeps_tracker_copy_abandon(record);
  return result;
}

Result cdeps_tracker_copy_commit(cdeps_tracker& record, cmar_event& event) {
  cdeps_tracker_drop_all(record);
  Result added = cdeps_tracker_add_writer(record, event);
  cdeps_prepared_flushes* prepared = std::exchange(record.prepared_flushes, nullptr);
  Result finished = prepared ? finish_flushes(*prepared) : Result::Ok;
  cmem_delete(prepared);
  return failed(added) ? added : finished;
}

void cdeps_tracker_copy_abandon(cdeps_tracker& record) {
  cdeps_prepared_flushes* prepared = std::exchange(record.prepared_flushes, nullptr);
  if (!prepared) return;
  (void)finish_flushes(*prepared);
  cmem_delete(prepared);
}

}  // namespace quor
