#include "cutils/mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace quor {
namespace {

// More threads than the machine may have cores, so that some of them sleep on the lock and must be woken.
TEST(LightMutex, KeepsOneThreadInsideAndWakesTheOthers) {
  constexpr int kThreads = 8, kRounds = 20'000;
  cutils_light_mutex lock;
  uint64_t count = 0;
  {
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          std::lock_guard guard(lock);
          uint64_t seen = count;
          if (round % 64 == 0) std::this_thread::yield();
          count = seen + 1;
        }
      });
    }
  }
  EXPECT_EQ(count, uint64_t{kThreads} * kRounds);
}

}  // namespace
}  // namespace quor
