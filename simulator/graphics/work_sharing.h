#pragma once

#include <atomic>

#include "cutils/scope_guard.h"
#include "simulator/memory/fault.h"
#include "simulator/memory/job_environment.h"

namespace quor::sim {

// Shares the items 0 to count - 1 among the environment's threads, of which each should get at least `worthwhile` of
// them. A thread calls `make_worker(number)` once, and then the result with each item that it takes.
template <typename MakeWorker>
void share_work(const JobEnvironment& environment, uint64_t count, uint64_t worthwhile, MakeWorker make_worker) {
  std::atomic<uint64_t> next = 0;
  unsigned wanted = std::clamp<uint64_t>(count / worthwhile, 1, environment.thread_count);
  environment.run_on_workers(wanted, [&](unsigned number) {
    if (next >= count) return;
    // After a fault the others stop too.
    ScopeGuard leave_nothing([&] { next = count; });
    auto worker = make_worker(number);
    for (uint64_t item = next++; item < count; item = next++) {
      if (environment.is_cancelled()) raise_fault(gpu::EventCode::JobCancelled, "the context was closed");
      worker(item);
    }
  });
}

}  // namespace quor::sim
