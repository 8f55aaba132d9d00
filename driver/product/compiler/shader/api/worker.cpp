// The one thread of the process that generates the code of a program's second shader.
#include "compiler/shader/api/worker.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "compiler/shader/support/float_environment.h"
#include "osu/sync.h"

namespace quor {

namespace {

class Worker {
 public:
  Worker() {
    try {
      thread_ = std::thread(&Worker::serve, this);
    } catch (const std::system_error&) {
      // The callers do all the work.
    }
  }

  // The child of a fork has this record, but not the thread.
  bool is_running() const { return thread_.joinable() && !owner_.is_inherited(); }

  void stop() {
    if (!is_running()) return;
    const std::scoped_lock turn(turn_mutex_);
    {
      const std::scoped_lock lock(worker_mutex_);
      stop_requested_ = true;
    }
    work_posted_.notify_one();
    thread_.join();
  }

  bool try_run(const std::function<void()>& here, const std::function<void()>& there) {
    const std::unique_lock turn(turn_mutex_, std::try_to_lock);
    if (!turn || !is_running()) return false;
    {
      const std::scoped_lock lock(worker_mutex_);
      job_ = &there;
    }
    work_posted_.notify_one();
    here();
    std::unique_lock lock(worker_mutex_);
    work_done_.wait(lock, [&] { return !job_; });
    return true;
  }

 private:
  void serve() {
    const DefaultFloatEnvironment float_environment;
    std::unique_lock lock(worker_mutex_);
    for (;;) {
      work_posted_.wait(lock, [&] { return job_ || stop_requested_; });
      if (!job_) return;
      (*job_)();
      job_ = nullptr;
      work_done_.notify_one();
    }
  }

  std::mutex turn_mutex_;    // Held by the call that has the worker; taken first.
  std::mutex worker_mutex_;  // Guards the job and the stop request.
  std::condition_variable work_posted_;
  std::condition_variable work_done_;
  const std::function<void()>* job_ = nullptr;
  bool stop_requested_ = false;
  const OwnerProcess owner_;
  std::thread thread_;
};

// Stops the worker at exit, or when the library is unloaded. The record itself stays, for calls that come later still.
struct WorkerHolder {
  ~WorkerHolder() { worker->stop(); }

  alignas(Worker) std::byte storage[sizeof(Worker)];
  Worker* const worker = new (storage) Worker;
};

}  // namespace

void run_with_worker(const std::function<void()>& here, const std::function<void()>& there) {
  static WorkerHolder holder;
  if (holder.worker->try_run(here, there)) return;
  here();
  there();
}

}  // namespace quor
