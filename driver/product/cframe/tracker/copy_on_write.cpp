// Gives a writer a fresh instance when waiting for the users of the current one can be avoided.
#include "cframe/frame.h"
#include "cframe/tracker.h"
#include "cframe/tracker/tracker_module.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

// Reads that left no entries may still be under way.
bool has_untracked_readers(const cdeps_tracker& record) { return record.state == TrackerState::ReadUntracked; }

// The visitor ends the walk with Busy at the first match, so a failed walk means that one was
// found. Entries of `own`, of a deleted frame or of work already submitted do not count.
bool has_unsubmitted_readers(cdeps_tracker& record, const cframe_frame* own) {
  return failed(cdeps_tracker_visit_readers(record, [&](const cdeps_entry& entry) {
    bool is_other = entry.frame() && entry.handle.get() != cframe_frame_peek_handle(own);
    return is_other && entry.is_queued() ? Result::Busy : Result::Ok;
  }));
}

// `take_over(old, fresh)` settles the record once the surface has its new instance.
template <typename TakeOver>
Result replace(cdeps_tracker& record, cobj_surface& surface, RefPtr<cobj_instance>& instance, TakeOver take_over) {
  // `old` keeps the previous instance alive while the surface no longer refers to it, for
  // `take_over` to read and for the guard to put back.
  RefPtr<cobj_instance> old = std::exchange(instance, nullptr);
  RefPtr<cobj_instance> fresh;
  TRY(cobj_surface_replace_storage(surface, &fresh));
  // Armed only once the storage has been replaced: if `take_over` then fails, the surface gets its
  // old instance back.
  ScopeGuard restore([&] { cobj_surface_restore_storage(surface, old); });
  TRY(take_over(*old, *fresh));
  restore.dismiss();
  // The untracked reads were of the old instance, so the chain may leave ReadUntracked. Done only
  // after `take_over` succeeded, since after a failure the old instance is current again and its
  // state must stand.
  if (has_untracked_readers(record)) cdeps_tracker_set_state(record, TrackerState::Tracked);
  instance = std::move(fresh);
  return Result::Ok;
}

Result replace_without_contents(cdeps_tracker& record, cobj_surface& surface, RefPtr<cobj_instance>& instance) {
  return replace(record, surface, instance,
                 [&](cobj_instance&, cobj_instance&) { return cdeps_tracker_push_down_and_drop(record); });
}

Result replace_setting_aside(cdeps_tracker& record, cobj_surface& surface, RefPtr<cobj_instance>& instance,
                             cdeps_set_aside& saved) {
  // Read before the replacement, which may turn ReadUntracked into Tracked. If the replacement
  // fails, `saved.record` stays null and this value is ignored.
  saved.state = record.state;
  return replace(record, surface, instance, [&](cobj_instance& old, cobj_instance&) {
    TRY(cdeps_tracker_push_down_and_set_aside(record, saved));
    saved.surface = RefPtr(&surface);
    saved.previous = RefPtr(&old);
    return Result::Ok;
  });
}

}  // namespace

Result cdeps_tracker_prepare_gpu_write(cdeps_tracker& record, cobj_surface& surface, RefPtr<cobj_instance>& instance,
                                       bool* is_new, cframe_frame* frame, cdeps_set_aside* saved) {
  if (is_new) *is_new = false;
  instance = cobj_surface_get_instance(surface);
  if (!surface.make_storage) return Result::Ok;
  // Submitted readers do not force a new instance, as the caller can depend on their events.
  // Untracked readers have no entry to depend on, so they do.
  if (!has_untracked_readers(record) && !has_unsubmitted_readers(record, frame)) return Result::Ok;
  TRY(saved ? replace_setting_aside(record, surface, instance, *saved)
            : replace_without_contents(record, surface, instance));
  if (is_new) *is_new = true;
  return Result::Ok;
}

Result cdeps_tracker_prepare_cpu_overwrite(cdeps_tracker& record, cobj_surface& surface,
                                           RefPtr<cobj_instance>& instance) {
  instance = cobj_surface_get_instance(surface);
  if (!surface.make_storage) return Result::Ok;
  // Here submitted work counts as well, and so do writers, because the CPU writes without waiting
  // for any event.
  bool idle = cdeps_tracker_readers_idle(record) && cdeps_tracker_writers_idle(record);
  if (idle && !has_untracked_readers(record)) return Result::Ok;
  return replace_without_contents(record, surface, instance);
}

Result cdeps_tracker_prepare_cpu_write(cdeps_tracker& record, cobj_surface& surface, RefPtr<cobj_instance>& instance,
                                       const cobj_byte_range* skipped) {
  instance = cobj_surface_get_instance(surface);
  if (!surface.make_storage) return Result::Ok;
  // Pending writers alone do not lead to a new instance. When readers do, the copy is queued
  // behind those writers and so carries their results.
  if (cdeps_tracker_readers_idle(record) && !has_untracked_readers(record)) return Result::Ok;
  return replace(record, surface, instance, [&](cobj_instance& old, cobj_instance& fresh) {
    return cdeps_queue_instance_copy(*record.context, old, fresh, nullptr, &record, skipped);
  });
}

}  // namespace quor
