// The gate that a finish waits on, and that the owner of the count may free as soon as the wait returns.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "gles/context/sync/work_gate.h"

namespace quor {
namespace {

// The end that brings the count to 0 gives the gate back afterwards. A waiter that took the count alone for the sign
// would free the gate while that end still touches it: the relaxed flag tells the waiter only that the end has run,
// without ordering the two, so that the thread sanitizer sees exactly what the wait itself orders.
TEST(WorkGate, AWaiterMayFreeTheGateOnceItsWaitReturns) {
  constexpr int kRounds = 64;
  for (int round = 0; round < kRounds; ++round) {
    auto gate = std::make_unique<gles_work_gate>();
    gate->started();
    std::atomic<bool> ended = false;
    std::thread completes([&gate = *gate, &ended] {
      gate.ended();
      ended.store(true, std::memory_order_relaxed);
    });
    while (!ended.load(std::memory_order_relaxed)) std::this_thread::yield();
    gate->wait_idle();
    EXPECT_EQ(gate->count(), 0);
    gate.reset();
    completes.join();
  }
}

TEST(WorkGate, WaitersPassOneAfterAnotherWhenNothingIsUnderWay) {
  gles_work_gate gate;
  gate.wait_idle();
  gate.wait_idle();
  gate.started();
  gate.started();
  gate.ended();
  EXPECT_EQ(gate.count(), 1);
  std::thread completes([&gate] { gate.ended(); });
  gate.wait_idle();
  EXPECT_EQ(gate.count(), 0);
  completes.join();
  gate.wait_idle();
}

}  // namespace
}  // namespace quor
