// The purge thread. While the driver keeps asking for regions it trims only the excess; once the driver has been idle
// for a few rounds it gives back a quarter of what is left in each.

#include <algorithm>

#include "cmem/src/hoard.h"

namespace quor {
namespace {

constexpr uint64_t kRoundNanoseconds = 100'000'000;
constexpr uint8_t kRoundsUntilIdle = 3;
constexpr uint64_t kIdleShare = 4;

void purge_thread(cmem_hoard& hoard) {
  osup_thread_setname("quor-mem-purge");
  while (true) {
    hoard.purge_wanted.wait();
    if (hoard.purge_stopped.wait_for(kRoundNanoseconds)) return;
    cmem_purge_round(hoard);
    if (auto report = hoard.context->on_memory_change.load()) report(*hoard.context);
  }
}

}  // namespace

void cmem_purge_round(cmem_hoard& hoard) {
  HoardLock lock(hoard);
  hoard.purge_posted = false;
  ++hoard.purge_rounds;
  if (hoard.idle_rounds < kRoundsUntilIdle) {
    ++hoard.idle_rounds;
    return cmem_hoard_trim_excess(hoard);
  }
  cmem_hoard_shrink(hoard, std::max(hoard.reclaimable_bytes / kIdleShare, kPageSize));
  cmem_hoard_drop_mappings(hoard, std::max(hoard.idle_window_bytes / kIdleShare, kPageSize));
}

bool cmem_purge_thread_start(cmem_hoard& hoard) {
  HoardLock lock(hoard);
  if (hoard.purge_running) return false;
  hoard.purge_stopped.clear();
  if (!hoard.purge_thread.start<purge_thread>(hoard)) return false;
  hoard.purge_running = hoard.purge_posted = true;
  hoard.purge_wanted.post();
  return true;
}

void cmem_purge_thread_stop(cmem_hoard& hoard) {
  hoard.purge_stopped.set();
  hoard.purge_wanted.post();
  hoard.purge_thread.join();
  HoardLock lock(hoard);
  hoard.purge_running = false;
}

}  // namespace quor
