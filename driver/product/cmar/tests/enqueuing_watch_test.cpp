#include <gtest/gtest.h>

#include "cmar/src/runtime.h"

namespace quor {
namespace {

// The back end's idle times in turn: how many batches were ever opened when it fell idle, and while it is idle, how
// many are then open, and whether it takes a client to be enqueuing.
TEST(EnqueuingWatch, ABatchThatStaysOpenIsNoSignOfEnqueuingOnceAnIdleTimeHasPassed) {
  struct Idle {
    uint64_t opened_at_start;
    uint64_t opened;
    uint32_t open;
    bool is_enqueuing;
  };
  constexpr Idle kIdleTimes[] = {
      {0, 0, 0, false},  // Nothing open.
      {1, 1, 1, true},   // Opened while the back end worked: its client may still be enqueuing.
      {1, 1, 1, false},  // Still open, and nothing opened since: its client may never flush it.
      {1, 2, 2, true},   // Another opened while the back end is idle.
      {2, 2, 2, true},   // That one was opened after the idle time before.
      {2, 2, 2, false},  // Nothing opened since either.
      {2, 2, 0, false},  // Both flushed.
      {3, 3, 1, true},   // A new one.
  };
  cmar_enqueuing_watch watch;
  for (const Idle& idle : kIdleTimes) {
    watch.fall_idle(idle.opened_at_start);
    EXPECT_EQ(watch.is_enqueuing(idle.open, idle.opened), idle.is_enqueuing)
        << "opened " << idle.opened_at_start << " then " << idle.opened << ", open " << idle.open;
  }
}

}  // namespace
}  // namespace quor
