#pragma once

#include <atomic>

#include "cframe/tracker.h"
#include "osu/sync.h"

namespace quor {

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

bool cdeps_queue_init(cctx_context& context);
void cdeps_queue_term(cdeps_module& module);

// Adds the events of the chain's pending writers to `waits`, after flushing their frames.
Result cdeps_tracker_copy_prepare(cdeps_tracker& record, cmar_eventlist& waits);
// Makes the copy's event the record's only entry.
Result cdeps_tracker_copy_commit(cdeps_tracker& record, cmar_event& event);

// Of the context of the record.
uint64_t cdeps_tracker_writer_generation(const cdeps_tracker& record);

// The frame manager's side of a flush that the tracker asks for.
Result cframe_frame_flush_for_access(cframe_frame& frame, AccessValue value);

}  // namespace quor
