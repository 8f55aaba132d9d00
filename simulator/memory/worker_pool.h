// Host threads that a simulated GPU keeps for the jobs that it runs, so that a job does not pay for starting threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quor::sim {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Joins the threads. No call may be running.
  ~WorkerPool();

  // Calls `work(0)` on the calling thread, and `work(n)` for n from 1 to `wanted` - 1 on threads of the pool, which it
  // starts on first need. A thread that has not begun by the time `work(0)` returns is not called, so a late one
  // costs the caller nothing; the call returns once every thread that began has returned. `work` must not throw.
  // A call made while another runs, from its work, gets no threads.
  void run(unsigned wanted, const std::function<void(unsigned worker)>& work);

 private:
  void serve(unsigned worker);

  std::mutex mutex_;  // Guards the members below it.
  std::condition_variable posted_;
  std::condition_variable ended_;
  const std::function<void(unsigned)>* work_ = nullptr;  // While a call takes threads.
  unsigned wanted_ = 0;
  uint64_t generation_ = 0;  // Of calls.
  unsigned running_ = 0;     // Threads inside `work`.
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // Thread n serves worker n + 1.
};

}  // namespace quor::sim
