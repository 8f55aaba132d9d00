// The dependency tracker. Every resource embeds a record of the accesses to it that may still be outstanding.
//
// A read conflicts with earlier writes, a write with earlier reads and writes. Records form trees (a texture and its
// images); the chain of a record is its ancestors, itself and its descendants, and an access conflicts with the whole
// chain. Nothing here locks: the records of one tree are used by one thread at a time.
#pragma once

#include <array>

#include "cmar/queue.h"
#include "cobj/surface.h"
#include "cutils/list.h"

namespace quor {

struct cframe_frame;
struct cdeps_prepared_flushes;

// Names a frame, and outlives it.
struct cframe_handle {
  RefCount references;
  cframe_frame* frame = nullptr;  // Null once the frame has been deleted.
};
inline void ref_retain(cframe_handle* handle) { handle->references.retain(); }
void ref_release(cframe_handle* handle);

// Who made an access, and so how much of its frame must be flushed before the access can complete.
enum class AccessValue : uint8_t {
  Geometry = 16,  // The vertex and compute jobs.
  Fragment = 17,  // The pass.
  Batch = 18,     // The pass, with all that it keeps.
  NoFrame = 19,   // A command on a queue, which needs no flush.
};

enum class TrackerState : uint8_t {
  Untouched = 0,
  ReadUntracked = 1,  // Frames have read it without leaving entries, so it can never be written in place again.
  Tracked = 2,
};

struct cdeps_entry {
  RefPtr<cmar_event> event;
  RefPtr<cframe_handle> handle;
  AccessValue value = AccessValue::NoFrame;

  cframe_frame* frame() const { return handle ? handle->frame : nullptr; }
  // Recorded, but not yet submitted.
  bool is_queued() const { return cmar_event_get_status(*event) == EventStatus::Queued; }
};

struct cdeps_chunk {
  static constexpr unsigned kEntryCount = 16;

  cdeps_chunk* next = nullptr;
  uint16_t used = 0;  // One bit for each entry.
  std::array<cdeps_entry, kEntryCount> entries;
};

struct cdeps_list {
  cdeps_chunk first;  // Further chunks come from the module's pool.
  uint32_t count = 0;
  uint32_t subtree_count = 0;  // The entries of the same list of all descendants.
};

// It must not move once it is initialised. Its destructor resets it.
struct cdeps_tracker {
  static constexpr uint32_t kReaderLimitStep = 100;

  cdeps_tracker() = default;
  cdeps_tracker(const cdeps_tracker&) = delete;
  ~cdeps_tracker();

  cctx_context* context = nullptr;
  TrackerState state = TrackerState::Untouched;
  bool busy = false;  // A flush that was started from this record is under way.
  // Of a copy into a new instance, from its prepare to its commit or abandon.
  cdeps_prepared_flushes* prepared_flushes = nullptr;
  cdeps_list readers;
  cdeps_list writers;
  uint32_t reader_limit = kReaderLimitStep;  // The count at which finished readers are retired.
  // The last read, to spot a repeated one: its event, the frame's handle (compared, never followed) and its value.
  const cmar_event* last_reader = nullptr;
  const cframe_handle* last_reader_handle = nullptr;
  AccessValue last_reader_value = AccessValue::NoFrame;
  uint64_t ordered_read_generation = 0;  // The writer generation when `last_reader` was last ordered.

  cdeps_entry stage0_access;  // The last access by vertex or compute jobs.
  bool stage0_wrote = false;

  cdeps_tracker* parent = nullptr;
  cdeps_tracker* first_child = nullptr;
  cdeps_tracker* sibling = nullptr;
};

// ---- Lifetime

void cdeps_tracker_init(cdeps_tracker& record, cctx_context& context);
void cdeps_tracker_add_child(cdeps_tracker& parent, cdeps_tracker& child);
// Drops the entries of the record and its descendants, and unlinks it from its parent and its children.
void cdeps_tracker_reset(cdeps_tracker& record);
// For the whole chain.
void cdeps_tracker_set_state(cdeps_tracker& record, TrackerState state);

// ---- Recording. `frame` is the caller's own frame, or null.

Result cdeps_tracker_add_reader(cdeps_tracker& record, cmar_event& event, cframe_frame* frame = nullptr,
                                AccessValue value = AccessValue::NoFrame);
Result cdeps_tracker_add_writer(cdeps_tracker& record, cmar_event& event, cframe_frame* frame = nullptr,
                                AccessValue value = AccessValue::NoFrame);
// These two first flush the other frames with conflicting accesses, and add the events of all such accesses to `waits`.
Result cdeps_tracker_add_reader_deps(cdeps_tracker& record, cmar_eventlist& waits, cmar_event& event,
                                     cframe_frame* frame = nullptr, AccessValue value = AccessValue::NoFrame);
Result cdeps_tracker_add_writer_deps(cdeps_tracker& record, cmar_eventlist& waits, cmar_event& event,
                                     cframe_frame* frame = nullptr, AccessValue value = AccessValue::NoFrame);
// Says whether `event` has read the record with its dependencies, and no writer has been recorded on any record since:
// reading again then flushes nothing and adds no wait.
bool cdeps_tracker_repeats_ordered_read(const cdeps_tracker& record, const cmar_event& event);
// Makes the frame order its own vertex and compute jobs when they both write and use the resource.
void cdeps_tracker_set_stage0_access(cdeps_tracker& record, cframe_frame& frame, cmar_event& event, bool write);

// ---- Flushing and waiting

// Flushes the other frames that have unsubmitted reads or writes in the chain.
Result cdeps_tracker_flush_for_write(cdeps_tracker& record, cframe_frame* frame = nullptr);
// The same for writes only.
Result cdeps_tracker_flush_chain_writers(cdeps_tracker& record, cframe_frame* frame = nullptr);
// Both give BadInput when what they waited for failed. Flush first. `frame`'s unsubmitted writes are not waited for.
Result cdeps_tracker_wait_writers(cdeps_tracker& record, cframe_frame* frame = nullptr);
Result cdeps_tracker_wait_all(cdeps_tracker& record);

// ---- Walking the pending entries of the chain. A result other than Ok ends the walk, and is returned.

// Refers to any callable `Result(const cdeps_entry&)`.
class cdeps_visit_fn {
 public:
  template <typename Function>
  cdeps_visit_fn(const Function& function)
      : function_(&function), call_([](const void* opaque, const cdeps_entry& entry) {
          return (*static_cast<const Function*>(opaque))(entry);
        }) {}
  Result operator()(const cdeps_entry& entry) const { return call_(function_, entry); }

 private:
  const void* function_;
  Result (*call_)(const void*, const cdeps_entry&);
};

Result cdeps_tracker_visit_writers(cdeps_tracker& record, cdeps_visit_fn visit);
Result cdeps_tracker_visit_readers(cdeps_tracker& record, cdeps_visit_fn visit);
Result cdeps_tracker_visit_all(cdeps_tracker& record, cdeps_visit_fn visit);
bool cdeps_tracker_readers_idle(cdeps_tracker& record);
bool cdeps_tracker_writers_idle(cdeps_tracker& record);

// ---- Forgetting

// The record's own reader or writer entries; those of its descendants stay.
void cdeps_tracker_clear_readers(cdeps_tracker& record);
void cdeps_tracker_clear_writers(cdeps_tracker& record);
// The entries of the record and its descendants.
void cdeps_tracker_drop_all(cdeps_tracker& record);
// The same, after the ancestors have handed their readers down, so that those no longer apply to this record.
Result cdeps_tracker_push_down_and_drop(cdeps_tracker& record);

// ---- Setting entries aside

// The record's own entries, taken out when its surface got a new instance for a write, so that a write that fails
// before it is submitted can give the surface its old instance back together with the accesses to that one. What is
// still set aside when it goes is dropped.
struct cdeps_set_aside {
  cdeps_set_aside() = default;
  cdeps_set_aside(const cdeps_set_aside&) = delete;
  ~cdeps_set_aside();

  cdeps_tracker* record = nullptr;  // Null while nothing is set aside.
  RefPtr<cobj_surface> surface;
  RefPtr<cobj_instance> previous;
  TrackerState state = TrackerState::Untouched;
  cdeps_list readers;
  cdeps_list writers;
};

// Drops what the record has gathered since, gives it back its entries and its surface its old instance.
void cdeps_tracker_restore_set_aside(cdeps_set_aside& saved);
// Drops what is set aside, once the write that took the new instance can no longer be given up.
void cdeps_tracker_drop_set_aside(cdeps_set_aside& saved);

// ---- Instances to write to. A surface that cannot replace its storage always gives its current instance, and the
// caller must then wait or depend. After a failure the surface is as it was.

// For a frame to render into: a new one, of undefined contents, when other frames have unsubmitted reads. With
// `saved`, a new instance sets the record's entries and the old instance aside there rather than dropping them.
Result cdeps_tracker_prepare_gpu_write(cdeps_tracker& record, cobj_surface& surface, RefPtr<cobj_instance>& instance,
                                       bool* is_new, cframe_frame* frame, cdeps_set_aside* saved = nullptr);
// For the CPU to overwrite at once: a new one when the current one is in use.
Result cdeps_tracker_prepare_cpu_overwrite(cdeps_tracker& record, cobj_surface& surface,
                                           RefPtr<cobj_instance>& instance);
// A new one when the current one is being read. A copy of the old contents, but for the `skipped` bytes of a buffer, is
// queued as its writer. Pending writers are the caller's business.
Result cdeps_tracker_prepare_cpu_write(cdeps_tracker& record, cobj_surface& surface, RefPtr<cobj_instance>& instance,
                                       const cobj_byte_range* skipped = nullptr);

// Copies on a utility worker, behind the writers of `record`, whose only writer the copy then is. `queue`, `record`
// and `skipped` may be null.
Result cdeps_queue_instance_copy(cctx_context& context, cobj_instance& source, cobj_instance& destination,
                                 cmar_queue* queue, cdeps_tracker* record, const cobj_byte_range* skipped);
cmar_queue& cdeps_get_queue(cctx_context& context);

}  // namespace quor
