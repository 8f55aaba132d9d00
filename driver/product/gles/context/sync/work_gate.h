// A count of work under way, and a gate that is shut while any is: what a finish waits on.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore>

namespace quor {

// Any thread may start and end work. The gate is taken by the start that finds the count at 0 and given back by the end
// that brings it to 0 again, in whichever order the two run.
class gles_work_gate {
 public:
  void started() {
    if (count_.fetch_add(1, std::memory_order_acq_rel) == 0) gate_.acquire();
  }
  void ended() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) gate_.release();
  }
  int32_t count() const { return count_.load(std::memory_order_acquire); }
  // Returns once no work is under way, at once when none is. The gate is taken even when the count is 0 already: the
  // end that brought it there may not have given the gate back yet, and the gate's owner may free it as soon as this
  // returns. It is given back at once, so that several waiters pass one after another.
  void wait_idle() {
    gate_.acquire();
    gate_.release();
  }

 private:
  std::atomic<int32_t> count_ = 0;
  std::counting_semaphore<> gate_{1};
};

}  // namespace quor
