#pragma once

#include <atomic>

#include "cframe/tracker.h"
#include "osu/sync.h"

namespace quor {

struct cframe_flush_context;

struct cdeps_module {
  cmem_pool chunks;
  cmem_heap heap;
  std::atomic<uint32_t> copies_in_flight{1};  // The module holds one unit until its term.
  // Moves whenever a writer entry is added to any record, so that a record can tell that the writers it was ordered
  // behind are still all there are. It starts above the generation of a record that was never ordered.
  std::atomic<uint64_t> writer_generation{1};
  SyncObject copies_done;
  cmar_executor_queue* copy_executor = nullptr;
  RefPtr<cmar_queue> copy_queue;
};

// The flushes that one access has prepared, in the order in which their frames were found.
struct cdeps_prepared_flushes {
  explicit cdeps_prepared_flushes(cmem_heap& heap) : flushes(heap) {}
  cmem_array<cframe_flush_context*> flushes;
};

bool cdeps_queue_init(cctx_context& context);
void cdeps_queue_term(cdeps_module& module);

// A copy into a new instance, around the enqueue of its command:
//   cdeps_tracker_copy_prepare, enqueue, then cdeps_tracker_copy_commit, or cdeps_tracker_copy_abandon when the enqueue
//   failed.
// Prepares the flushes of the frames that write the chain and adds the events of its pending writers to `waits`. The
// record keeps the prepared flushes until the commit or the abandon finishes them.
Result cdeps_tracker_copy_prepare(cdeps_tracker& record, cmar_eventlist& waits);
// Makes the copy's event the record's only entry, and finishes the prepared flushes.
Result cdeps_tracker_copy_commit(cdeps_tracker& record, cmar_event& event);
// Finishes the prepared flushes and lets go of them, after a failed enqueue: their frames' work went out with the
// prepare, and a pass left open after it would go out a second time.
void cdeps_tracker_copy_abandon(cdeps_tracker& record);

// As `cdeps_tracker_push_down_and_drop`, but moves the record's own entries into `saved`, which must hold none.
Result cdeps_tracker_push_down_and_set_aside(cdeps_tracker& record, cdeps_set_aside& saved);

// Of the context of the record.
uint64_t cdeps_tracker_writer_generation(const cdeps_tracker& record);

// ---- The frame manager's side of the flushes that the tracker asks for. An access that conflicts with several frames
// prepares all their flushes, each of which submits what its frame has recorded, then finishes them, each ending its
// frame's pass or flushing its queue.

// A flush of the frame that does as much as the access needs, on the frame manager's heap. Null when memory ran out.
cframe_flush_context* cframe_flush_context_alloc(cframe_frame& frame, AccessValue value);
void cframe_flush_context_free(cframe_flush_context* flush);
// Submits what the frame has recorded. After a failure the frame has forgotten it, and the flush needs no finish.
Result cframe_flush_prepare(cframe_flush_context& flush);
// Ends the pass, or closes what went out without it, and gives the completion so far. `event` may be null.
Result cframe_flush_finish(const cframe_flush_context& flush, RefPtr<cmar_event>* event);

}  // namespace quor
