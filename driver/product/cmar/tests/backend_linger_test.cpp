#include <gtest/gtest.h>

#include "cmar/src/runtime.h"

namespace quor {
namespace {

constexpr int64_t kMicrosecond = 1'000;
constexpr int64_t kMillisecond = 1'000 * kMicrosecond;

TEST(BackendLinger, AnOpenBatchKeepsTheBackEndAwakeOnlyForAWhileAfterItsOpening) {
  struct Case {
    int64_t idle;
    uint32_t open_batches;
    int64_t since_last_opening;
    bool stays_awake;
  };
  constexpr Case kCases[] = {
      {100 * kMicrosecond, 0, 0, true},                     // Just fallen idle.
      {500 * kMicrosecond, 0, 0, false},                    // No client enqueues.
      {500 * kMicrosecond, 1, 400 * kMicrosecond, true},    // Opened as the back end fell idle.
      {1500 * kMicrosecond, 1, 1900 * kMicrosecond, true},  // Opened while the back end still worked.
      {1500 * kMicrosecond, 1, -20 * kMicrosecond, true},   // Opened after the back end read the clock.
      {1000 * kMicrosecond, 1, 5 * kMillisecond, false},    // Left open, perhaps never to be flushed.
      {1000 * kMicrosecond, 3, 10 * kMillisecond, false},   // All the open ones too.
      {2500 * kMicrosecond, 1, 100 * kMicrosecond, false},  // However lately, not for ever.
  };
  for (const Case& row : kCases) {
    EXPECT_EQ(cmar_backend_stays_awake(row.idle, row.open_batches, row.since_last_opening), row.stays_awake)
        << "idle " << row.idle << " ns, " << row.open_batches << " open, the last opened " << row.since_last_opening
        << " ns ago";
  }
}

}  // namespace
}  // namespace quor
