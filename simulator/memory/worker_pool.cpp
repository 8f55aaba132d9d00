#include "simulator/memory/worker_pool.h"

#include <sys/prctl.h>

#include <system_error>

namespace quor::sim {
namespace {

// The pool that the calling thread belongs to, if any.
thread_local const WorkerPool* own_pool = nullptr;

}  // namespace

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::run(unsigned wanted, const std::function<void(unsigned worker)>& work) {
  {
    std::unique_lock lock(mutex_);
    // A call from inside another's work has the threads busy: its caller does all of it. A thread of the pool is inside
    // a call's work even once the call's own thread has ended its share.
    if (work_ || own_pool == this) {
      lock.unlock();
      work(0);
      return;
    }
    try {
      while (threads_.size() + 1 < wanted) threads_.emplace_back(&WorkerPool::serve, this, threads_.size() + 1);
    } catch (const std::system_error&) {
      // The threads that did start share the work.
    }
    work_ = &work;
    wanted_ = wanted;
    ++generation_;
  }
  posted_.notify_all();
  work(0);
  std::unique_lock lock(mutex_);
  work_ = nullptr;
  ended_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::serve(unsigned worker) {
  prctl(PR_SET_NAME, "quor-sim-worker");
  own_pool = this;
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    posted_.wait(lock, [&] { return stopping_ || (work_ && generation_ != seen); });
    if (stopping_) return;
    seen = generation_;
    if (worker >= wanted_) continue;
    const std::function<void(unsigned)>& work = *work_;
    ++running_;
    lock.unlock();
    work(worker);
    lock.lock();
    if (--running_ == 0) ended_.notify_all();
  }
}

}  // namespace quor::sim
