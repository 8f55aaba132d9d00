/*
 * Runs one function on several threads, from the pool if there is one and otherwise started for
 * this call, and rethrows the first exception caught once all workers have ended.
 */
#include "simulator/memory/job_environment.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

  if (workers) {
    workers->run(std::min(wanted, thread_count), run);
    if (first_fault) std::rethrow_exception(first_fault);
    return;
  }
  std::vector<std::jthread> others;
  try {
    for (unsigned worker = 1; worker < std::min(wanted, thread_count); ++worker) others.emplace_back(run, worker);
  } catch (const std::system_error&) {
    // The workers that did start share the work.
  }
  run(0);
  // Destroying a jthread joins it, so `first_fault` can be read below without the mutex.
  others.clear();
  if (first_fault) std::rethrow_exception(first_fault);
}

}  // namespace quor::sim
