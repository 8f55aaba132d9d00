// Orders an access behind those that it conflicts with: by flushing their frames, then by depending or by waiting.
#include "cframe/frame.h"
#include "cframe/tracker/tracker_module.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

using Walk = Result (*)(cdeps_tracker&, cdeps_visit_fn);

// A flush changes records, so it never runs inside a walk: each round finds one frame, and the most that any of its
// entries asks for.
Result flush_other_frames(cdeps_tracker& record, Walk conflicts, const cframe_frame* own) {
  if (record.busy) return Result::Ok;
  record.busy = true;
  ScopeGuard done([&] { record.busy = false; });
  for (;;) {
    cframe_frame* found = nullptr;
    AccessValue needed = AccessValue::Geometry;
    conflicts(record, [&](const cdeps_entry& entry) {
      cframe_frame* frame = entry.frame();
      if (!frame || frame == own || entry.value == AccessValue::NoFrame || !entry.is_queued()) return Result::Ok;
      if (!found) found = frame;
      if (frame == found) needed = std::max(needed, entry.value);
      return Result::Ok;
    });
    if (!found) return Result::Ok;
    TRY(cframe_frame_flush_for_access(*found, needed));
  }
}

bool is_own_unsubmitted(const cdeps_entry& entry, const cframe_frame* own) {
  return own && entry.frame() == own && entry.is_queued();
}

Result flush_and_depend(cdeps_tracker& record, Walk conflicts, cmar_eventlist& waits, const cmar_event* event,
                        const cframe_frame* own) {
  TRY(flush_other_frames(record, conflicts, own));
  return conflicts(record, [&](const cdeps_entry& entry) {
    if (entry.event == event || is_own_unsubmitted(entry, own)) return Result::Ok;
    return cmar_eventlist_add(waits, entry.event.get(), WaitKind::Order);
  });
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
  return flush_and_depend(record, cdeps_tracker_visit_writers, waits, nullptr, nullptr);
}

Result cdeps_tracker_copy_commit(cdeps_tracker& record, cmar_event& event) {
  cdeps_tracker_drop_all(record);
  return cdeps_tracker_add_writer(record, event);
}

}  // namespace quor
