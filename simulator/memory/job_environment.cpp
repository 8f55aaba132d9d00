#include "simulator/memory/job_environment.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "simulator/memory/worker_pool.h"

namespace quor::sim {

void JobEnvironment::run_on_workers(unsigned wanted, const std::function<void(unsigned worker)>& work) const {
  std::mutex mutex;
  std::exception_ptr first_fault;
  auto run = [&](unsigned worker) {
    try {
      work(worker);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!first_fault) first_fault = std::current_exception();
    }
  };

  // Without a pool of the machine's, the threads live for this call alone.
  WorkerPool own;
  (workers ? *workers : own).run(std::min(wanted, thread_count), run);
  if (first_fault) std::rethrow_exception(first_fault);
}

}  // namespace quor::sim
