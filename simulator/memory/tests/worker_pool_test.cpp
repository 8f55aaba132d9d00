#include "simulator/memory/worker_pool.h"

#include <gmock/gmock.h>

#include <array>
#include <atomic>

namespace quor::sim {
namespace {

constexpr unsigned kWanted = 4;

// Each call runs worker 0 on the caller and every other worker at most once, and returns only after those that began
// have ended: a worker that touched the call's state later would be seen.
TEST(WorkerPoolTest, ACallRunsEachWorkerAtMostOnceAndOutlivesThem) {
  WorkerPool pool;
  const std::thread::id caller = std::this_thread::get_id();
  for (int call = 0; call < 200; ++call) {
    std::array<std::atomic<int>, kWanted> runs = {};
    std::atomic<bool> ended = false;
    std::atomic<int> after_end = 0;
    pool.run(kWanted, [&](unsigned worker) {
      ASSERT_LT(worker, kWanted);
      if (worker == 0) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
      }
      ++runs[worker];
      after_end += ended.load();
    });
    ended = true;
    EXPECT_EQ(runs[0], 1);
    for (unsigned worker = 1; worker < kWanted; ++worker) EXPECT_LE(runs[worker], 1) << worker;
    EXPECT_EQ(after_end, 0);
  }
}

// The first call that wants threads starts them; later calls that want more start the rest.
TEST(WorkerPoolTest, ThreadsServeLaterCallsAndAreJoinedWithThePool) {
  std::atomic<int> others = 0;
  {
    WorkerPool pool;
    pool.run(1, [&](unsigned worker) { others += worker != 0; });
    EXPECT_EQ(others, 0);
    for (int call = 0; call < 50; ++call) {
      std::atomic<int> left = kWanted;
      // Worker 0 waits until the others have begun, so that they all take part.
      pool.run(kWanted, [&](unsigned worker) {
        others += worker != 0;
        --left;
        while (worker == 0 && left) std::this_thread::yield();
      });
    }
  }
  EXPECT_EQ(others, 50 * (kWanted - 1));
}

// A call made from a worker's work gets no threads of its own: its caller does all of it.
TEST(WorkerPoolTest, ACallFromInsideWorkRunsOnlyOnItsCaller) {
  WorkerPool pool;
  std::atomic<int> inner = 0;
  pool.run(kWanted, [&](unsigned worker) {
    if (worker != 0) return;
    pool.run(kWanted, [&](unsigned nested) {
      EXPECT_EQ(nested, 0u);
      ++inner;
    });
  });
  EXPECT_EQ(inner, 1);
}

// The same holds for a call from another worker's work after worker 0 has ended its share, while the first call waits.
TEST(WorkerPoolTest, ACallFromAnotherWorkerAfterTheFirstHasEndedRunsOnlyOnItsCaller) {
  WorkerPool pool;
  for (int call = 0; call < 100; ++call) {
    std::atomic<bool> begun = false;
    std::atomic<bool> first_ended = false;
    std::atomic<int> inner = 0;
    pool.run(2, [&](unsigned worker) {
      if (worker == 0) {
        while (!begun) std::this_thread::yield();
        first_ended = true;
        return;
      }
      begun = true;
      while (!first_ended) std::this_thread::yield();
      pool.run(kWanted, [&](unsigned nested) {
        EXPECT_EQ(nested, 0u);
        ++inner;
      });
    });
    EXPECT_EQ(inner, 1);
  }
}

}  // namespace
}  // namespace quor::sim
